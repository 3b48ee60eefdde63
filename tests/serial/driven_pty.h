// A pty whose slave a test program's stand-in driver drives: the program's own
// ioctl() recognises the slave by its device number and answers for it. The
// driver record has a `dev_t rdev` (0: it drives nothing) and starts afresh
// with each pty.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "host_port.h"
#include "win_comm.h"

// The C library's ioctl(), to which the program's own hands every call it
// does not answer itself.
inline int next_ioctl(int fd, unsigned long request, void *arg) {
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

// Whether `fd` is the tty that `driver` drives.
template <class Driver>
bool driven(const Driver &driver, int fd) {
    struct stat st {};
    return driver.rdev != 0 && fstat(fd, &st) == 0 && st.st_rdev == driver.rdev;
}

template <class Driver>
class DrivenPty {
public:
    explicit DrivenPty(Driver &driver) : driver_(driver) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
        slave_ = name;
        struct stat st {};
        if (stat(name, &st) != 0) throw std::runtime_error("no pty slave");
        driver_ = Driver{};
        driver_.rdev = st.st_rdev;
    }
    ~DrivenPty() {
        (void)host_port().close_port();
        driver_ = Driver{};
        close(master_);
    }
    DrivenPty(const DrivenPty &) = delete;
    DrivenPty &operator=(const DrivenPty &) = delete;
    const char *slave() const { return slave_.c_str(); }
    int master() const { return master_; }

private:
    Driver &driver_;
    int master_ = -1;
    std::string slave_;
};
