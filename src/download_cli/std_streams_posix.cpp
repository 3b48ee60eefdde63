// The standard streams on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "std_streams.h"

void guard_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, which is this one.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
    // A closed pipe makes a write fail with EPIPE instead of killing the
    // process mid-burn; the log's results are not looked at.
    signal(SIGPIPE, SIG_IGN);
}
