// Low-latency mode on open and its undoing on close. No pty has the setting,
// so this program stands in for a USB-serial driver: its own ioctl() answers
// TIOCGSERIAL and TIOCSSERIAL for one pty and hands every other call on to
// the C library. The serial module, linked in statically, calls this one.
#include <fcntl.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <stdexcept>
#include <string>
#include <utility>

#include "driven_pty.h"
#include "host_port.h"
#include "win_comm.h"

namespace {

// What the stand-in driver holds and how it behaves.
struct Driver {
    dev_t rdev = 0;          // the tty it drives; 0: none
    bool hasSetting = true;  // false: TIOCGSERIAL is not known (ENOTTY)
    bool refusesSet = false; // TIOCSSERIAL fails with EPERM
    int flags = 0;
    int sets = 0;            // accepted TIOCSSERIAL calls
};
Driver g_driver;

int driver_ioctl(unsigned long request, void *arg) {
    auto *ss = static_cast<serial_struct *>(arg);
    if (!g_driver.hasSetting) {
        errno = ENOTTY;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        *ss = serial_struct{};
        ss->flags = g_driver.flags;
        return 0;
    }
    if (g_driver.refusesSet) {
        errno = EPERM;
        return -1;
    }
    g_driver.flags = ss->flags;
    ++g_driver.sets;
    return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && driven(g_driver, fd))
        return driver_ioctl(request, arg);
    return next_ioctl(fd, request, arg);
}

namespace {

// Flags as a common adapter reports them: low latency off, others set.
constexpr int OTHER_FLAGS = 0x11000040;

TEST(LowLatency, HeldWhileOpenAndUndoneOnClose) {
    const struct {
        const char *name;
        bool hasSetting;
        bool refusesSet;
        int before;
        uint32_t baud;     // 0: the open fails after the port was opened
        int whileOpen;
        int sets;          // by the open and the close together
    } cases[] = {
        {"adapter with the setting", true, false, OTHER_FLAGS, 921600, OTHER_FLAGS | ASYNC_LOW_LATENCY, 2},
        {"already in low latency", true, false, OTHER_FLAGS | ASYNC_LOW_LATENCY, 921600,
         OTHER_FLAGS | ASYNC_LOW_LATENCY, 0},
        {"driver refuses the change", true, true, OTHER_FLAGS, 921600, OTHER_FLAGS, 0},
        {"driver without the setting", false, false, OTHER_FLAGS, 921600, OTHER_FLAGS, 0},
        {"failed open", true, false, OTHER_FLAGS, 0, OTHER_FLAGS, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrivenPty pty(g_driver);
        g_driver.hasSetting = c.hasSetting;
        g_driver.refusesSet = c.refusesSet;
        g_driver.flags = c.before;

        const int32_t opened = host_port().open_port(pty.slave(), c.baud, 100);
        EXPECT_EQ(opened, c.baud == 0 ? -1 : 0);
        EXPECT_EQ(g_driver.flags, c.whileOpen);
        if (opened == 0) {
            // The port works as any other.
            const uint8_t byte = 0x5a;
            EXPECT_EQ(host_port().write_data(&byte, 1), 0);
            uint8_t got = 0;
            EXPECT_EQ(read(pty.master(), &got, 1), 1);
            EXPECT_EQ(got, byte);
        }
        EXPECT_EQ(host_port().close_port(), opened == 0 ? 1 : 0);  // 0: no port was open
        EXPECT_EQ(g_driver.flags, c.before);
        EXPECT_EQ(g_driver.sets, c.sets);
    }
}

// The actions reopen the port between stages: each opening asks again, and
// an open of another port gives the replaced one its mode back.
TEST(LowLatency, EveryOpeningAsksAndAReplacedPortIsRestored) {
    DrivenPty pty(g_driver);
    g_driver.flags = OTHER_FLAGS;
    for (const uint32_t baud : {115200u, 921600u}) {
        ASSERT_EQ(host_port().open_port(pty.slave(), baud, 100), 0);
        EXPECT_EQ(g_driver.flags, OTHER_FLAGS | ASYNC_LOW_LATENCY);
        EXPECT_EQ(host_port().close_port(), 1);
        EXPECT_EQ(g_driver.flags, OTHER_FLAGS);
    }

    const int plain = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    char name[128];
    ASSERT_TRUE(grantpt(plain) == 0 && unlockpt(plain) == 0 && ptsname_r(plain, name, sizeof name) == 0);
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    ASSERT_EQ(host_port().open_port(name, 115200, 100), 0);
    EXPECT_EQ(g_driver.flags, OTHER_FLAGS);
    EXPECT_EQ(g_driver.sets, 6);
    EXPECT_EQ(host_port().close_port(), 1);
    close(plain);
}

}  // namespace
