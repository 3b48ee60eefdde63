// Support of the tests that stop a Quillo run from outside (a signal while it
// waits on the device) and then look at the port as the next program finds
// it: its line settings and its exclusive flag.
#pragma once

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "robustness_support.h"

namespace stopped {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True once the log in `outFile` holds a message beginning with `prefix`;
// false when `limit` passes first.
inline bool wait_for_message(const std::string &outFile, const std::string &prefix,
                             std::chrono::milliseconds limit = 30000ms) {
    const rb::FolderWatch watch(qt::fs::path(outFile).parent_path().string());
    return watch.wait_until(
        [&] {
            for (const auto &m : qt::log_messages(qt::read_text(outFile)))
                if (m.rfind(prefix, 0) == 0) return true;
            return false;
        },
        Clock::now() + limit);
}

// True when the process ended within `limit` (it is left to be reaped).
// The raw system call: bookworm's first glibc headers declare pidfd_open
// without C linkage, so the wrapper does not link from C++ there.
inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    rb::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) return false;
    pollfd p{pidfd.get(), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// The port's state, through a descriptor of the test's own: root opens a tty
// whatever its exclusive flag.
struct PortState {
    termios2 line{};
    int exclusive = -1;
};

inline PortState port_state(const std::string &path) {
    PortState s;
    rb::Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ioctl(fd.get(), TCGETS2, &s.line) != 0 || ioctl(fd.get(), TIOCGEXCL, &s.exclusive) != 0)
        throw std::runtime_error("cannot look at " + path);
    return s;
}

// Gives the port a recognisable line, cooked at 9600 as a terminal would
// have it, and returns the line as the kernel then keeps it.
inline termios2 cook(const std::string &path) {
    rb::Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios2 t{};
    if (fd.get() < 0 || ioctl(fd.get(), TCGETS2, &t) != 0) throw std::runtime_error("cannot open " + path);
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_cflag = (t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | B9600;
    t.c_ispeed = t.c_ospeed = 9600;
    t.c_cc[VMIN] = 1;
    if (ioctl(fd.get(), TCSETS2, &t) != 0 || ioctl(fd.get(), TCGETS2, &t) != 0)
        throw std::runtime_error("cannot set " + path);
    return t;
}

inline bool same_line(const termios2 &a, const termios2 &b) {
    bool same = a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
                a.c_lflag == b.c_lflag && a.c_line == b.c_line && a.c_ispeed == b.c_ispeed &&
                a.c_ospeed == b.c_ospeed;
    for (std::size_t i = 0; i < NCCS; ++i) same = same && a.c_cc[i] == b.c_cc[i];
    return same;
}

}  // namespace stopped
