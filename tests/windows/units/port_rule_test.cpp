// The port names of the Windows build: only COM names pass the request check
// (no device paths), and the device path keeps names of up to 4 characters
// and puts longer ones behind the device-namespace prefix.
#include <gtest/gtest.h>

#include <string>

#include "action.h"
#include "host_port.h"
#include "test_context.h"
#include "test_support.h"
#include "utils.h"
#include "win_comm.h"

namespace {

TEST(WindowsPortNames, OnlyComNamesPassTheRequestCheck) {
    const struct {
        const char *port;
        bool ok;
        const char *after;
    } cases[] = {
        {"com7", true, "COM7"},
        {"\\\\.\\COM12", true, "\\\\.\\COM12"},
        {"/dev/pts/3", false, "/DEV/PTS/3"},  // a device path is no name here
        {"USB0", false, "USB0"},
    };
    for (const auto &c : cases) {
        char port[PORT_NAME_LEN];
        copy_text(port, c.port);
        testing::internal::CaptureStdout();
        EXPECT_EQ(chekc_port(quillo_ctx(), port), c.ok) << c.port;
        const auto errors = qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
        EXPECT_STREQ(port, c.after);
        if (!c.ok) {
            ASSERT_EQ(errors.size(), 1u) << c.port;
            EXPECT_EQ(errors[0], std::string("invalid port: ") + c.after);
        }
    }
}

TEST(WindowsPortNames, DevicePathOfAPortName) {
    EXPECT_EQ(port_device_path("COM9"), "COM9");
    EXPECT_EQ(port_device_path("COM1"), "COM1");
    EXPECT_EQ(port_device_path("COM10"), "\\\\.\\COM10");
    EXPECT_EQ(port_device_path("COM256"), "\\\\.\\COM256");
    // 4 + 15 characters fill the 20-character path buffer with its terminator.
    EXPECT_EQ(port_device_path("ABCDEFGHIJKLMNO"), "\\\\.\\ABCDEFGHIJKLMNO");
    EXPECT_EQ(port_device_path("ABCDEFGHIJKLMNOP"), "");
    EXPECT_EQ(port_device_path(""), "");
    EXPECT_EQ(port_device_path(nullptr), "");
}

TEST(WindowsPortNames, OperationsWithoutAnOpenPortFailQuietly) {
    set_debug(1);
    uint8_t byte = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_port().read_data(&byte, 1), -1);
    EXPECT_EQ(host_port().write_data(&byte, 1), -1);
    EXPECT_EQ(host_port().close_port(), 0);
    EXPECT_EQ(host_port().close_port(), 0);
    EXPECT_EQ(host_port().open_port("COM250", 115200, 100), -1);  // no such device
    const auto debug = qt::log_messages(testing::internal::GetCapturedStdout(), "DEBUG");
    set_debug(0);
    EXPECT_EQ(debug, (std::vector<std::string>{"Read, invalid handle", "Write, invalid handle", "OpenPort fail"}));
}

}  // namespace
