// Closing gives the port its line settings back only once our last bytes
// have left the driver, but never waits out a held line. No pty reports
// queued output, so this program stands in for a serial driver: its own
// ioctl() answers TIOCOUTQ for one pty, notes when the settings are put back
// and hands every call on to the C library. The serial module, linked in
// statically, calls this one.
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <stdexcept>
#include <string>

#include "driven_pty.h"
#include "host_port.h"
#include "win_comm.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The driver's output queue, and when the line settings were last written.
struct Driver {
    dev_t rdev = 0;  // the tty it drives; 0: none
    int queued = 0;  // bytes it reports until drainedAt
    Clock::time_point drainedAt{};
    bool held = false;  // the device holds the line: the queue never drains
    Clock::time_point lastLineSet{};
};
Driver g_driver;

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == TIOCOUTQ && driven(g_driver, fd)) {
        const bool drained = !g_driver.held && Clock::now() >= g_driver.drainedAt;
        *static_cast<int *>(arg) = drained ? 0 : g_driver.queued;
        return 0;
    }
    if (request == TCSETS2 && driven(g_driver, fd)) g_driver.lastLineSet = Clock::now();
    return next_ioctl(fd, request, arg);
}

namespace {

// The rate the pty's line holds now.
uint32_t rate_of(const DrivenPty<Driver> &pty) {
    termios2 t{};
    return ioctl(pty.master(), TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

TEST(CloseDrain, SettingsGoBackOnceTheLastBytesLeftButNoHeldLineIsWaitedOut) {
    const struct {
        const char *name;
        int queued;
        std::chrono::milliseconds drainsIn;
        bool held;
    } cases[] = {
        {"nothing queued", 0, 0ms, false},
        {"the last frame still queued", 2000, 100ms, false},  // 174 ms on the line at 115200
        {"a line the device holds", 2000, 0ms, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrivenPty pty(g_driver);
        const uint32_t found = rate_of(pty);
        ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
        ASSERT_EQ(rate_of(pty), 115200u);
        g_driver.queued = c.queued;
        g_driver.held = c.held;
        g_driver.drainedAt = Clock::now() + c.drainsIn;

        const auto start = Clock::now();
        EXPECT_NE(host_port().close_port(), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::printf("%s: closed in %lld ms\n", c.name, static_cast<long long>(took.count()));
        EXPECT_EQ(rate_of(pty), found);
        if (!c.held) {
            EXPECT_GE(g_driver.lastLineSet, g_driver.drainedAt);
        }
        EXPECT_LT(took, 5000ms);  // only a hang fails here
    }
}

}  // namespace
