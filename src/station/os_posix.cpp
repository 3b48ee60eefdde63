// What the station asks of the system on POSIX: whether standard error is a
// terminal and its size, and the host's name for the record.
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "interrupt.h"

#include "os.h"

namespace station {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

TerminalSize stderr_terminal_size() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return {};
    return {ws.ws_col, ws.ws_row};
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

struct FolderChanges::Watch {
    int fd = -1;
    bool watching = false;
    ~Watch() {
        if (fd >= 0) close(fd);
    }
};

FolderChanges::FolderChanges(std::string dir) : dir_(std::move(dir)), watch_(std::make_unique<Watch>()) {
    watch_->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

FolderChanges::~FolderChanges() = default;

std::vector<std::string> FolderChanges::wait(int timeout_ms) {
    // The by-id folder exists only while a device is there: watch it once it does.
    if (watch_->fd >= 0 && !watch_->watching)
        watch_->watching = inotify_add_watch(watch_->fd, dir_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                                                            IN_MOVED_TO | IN_DELETE_SELF) >= 0;
    pollfd fds[2] = {{watch_->watching ? watch_->fd : -1, POLLIN, 0}, {interrupt_wait_fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return {};
    std::vector<std::string> gone;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; watch_->watching && (n = read(watch_->fd, buf, sizeof buf)) > 0;) {
        for (char *p = buf; p < buf + n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(p);
            if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) && e->len > 0) gone.emplace_back(e->name);
            if (e->mask & (IN_DELETE_SELF | IN_IGNORED)) watch_->watching = false;  // watched again when it is back
            p += sizeof(inotify_event) + e->len;
        }
    }
    return gone;
}

}  // namespace station
