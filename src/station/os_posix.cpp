// What the station asks of the system on POSIX: whether standard error is a
// terminal, and the host's name for the record.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "os.h"

namespace station {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace station
