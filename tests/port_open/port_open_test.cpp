// A port that does not open: the one line on standard error that says why
// and what to do, beside log lines that stay exactly as they were.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "open_failure.h"
#include "test_support.h"
#include "win_comm.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
const std::string SETPRIV = "/usr/bin/setpriv";

// The group the tests give a device: dialout where it exists.
gid_t device_gid() {
    const group *g = getgrnam("dialout");
    return g ? g->gr_gid : 4242;
}
std::string device_group() {
    const group *g = getgrgid(device_gid());
    return g ? g->gr_name : std::to_string(device_gid());
}

std::string join_advice(const std::string &group) {
    return "; the device belongs to group " + group + ": join it with `sudo usermod -aG " + group +
           " $USER`, then log out and in again";
}

// ---------------------------------------------------------------------------
// The hint's texts
// ---------------------------------------------------------------------------

TEST(PortOpenHint, MissingPortListsTheSerialDevicesThere) {
    qt::TempDir none, some, many;
    const std::string s = some.path().string();
    qt::fs::create_directories(s + "/serial/by-id");
    qt::fs::create_symlink("../../ttyUSB2", s + "/serial/by-id/usb-Maker_Cable_A1-if00-port0");
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyUSB", "ttyUSBx", "ttyACM1a"})
        qt::write_file(s + "/" + name, "");
    const std::string m = many.path().string();
    for (int i = 0; i < 10; ++i) qt::write_file(m + "/ttyACM" + std::to_string(i), "");

    const std::string n = none.path().string();
    const std::string missing = "Quillo: cannot open /dev/ttyUSB3: No such file or directory";
    const struct {
        const char *name;
        const char *port;
        std::string root;
        std::string hint;
    } cases[] = {
        {"no candidates", "/dev/ttyUSB3", n,
         missing + "; no serial device is present (" + n + "/serial/by-id/*, " + n + "/ttyUSB*, " + n +
             "/ttyACM*): is the adapter plugged in?"},
        {"stable names first, numbers in order", "/dev/ttyUSB3", s,
         missing + "; serial devices present: " + s + "/serial/by-id/usb-Maker_Cable_A1-if00-port0, " + s +
             "/ttyUSB2, " + s + "/ttyUSB10, " + s + "/ttyACM0"},
        {"a long list is cut", "/dev/ttyUSB3", m,
         missing + "; serial devices present: " + m + "/ttyACM0, " + m + "/ttyACM1, " + m + "/ttyACM2, " + m +
             "/ttyACM3, " + m + "/ttyACM4, " + m + "/ttyACM5, " + m + "/ttyACM6, " + m + "/ttyACM7 and 2 more"},
        {"COMn names its device", "COM5", n,
         "Quillo: cannot open COM5 (/dev/ttyS4): No such file or directory; no serial device is present (" + n +
             "/serial/by-id/*, " + n + "/ttyUSB*, " + n + "/ttyACM*): is the adapter plugged in?"},
    };
    for (const auto &c : cases) EXPECT_EQ(port_open_hint(c.port, ENOENT, c.root), c.hint) << c.name;
}

TEST(PortOpenHint, EachReasonHasItsAdvice) {
    qt::TempDir dir;
    const std::string grouped = dir.file("ttyUSB0");
    const std::string rootOnly = dir.file("ttyUSB1");
    qt::write_file(grouped, "");
    qt::write_file(rootOnly, "");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(grouped.c_str(), 0, device_gid()), 0);
        ASSERT_EQ(chown(rootOnly.c_str(), 0, 0), 0);
    }
    const struct {
        const char *name;
        std::string port;
        int err;
        std::string hint;
    } cases[] = {
        {"opened, or failed for no OS reason", "/dev/ttyUSB0", 0, ""},
        {"not in the device's group", grouped, EACCES,
         "Quillo: cannot open " + grouped + ": Permission denied" + join_advice(device_group())},
        {"a device of root's", rootOnly, EACCES,
         "Quillo: cannot open " + rootOnly +
             ": Permission denied; the device belongs to group root: run Quillo as root, or give the device a "
             "group of its own with a udev rule"},
        {"held by another program", "/dev/ttyACM0", EBUSY,
         "Quillo: cannot open /dev/ttyACM0: Device or resource busy; another program holds the port: close it "
         "and try again"},
        {"not a tty", grouped, ENOTTY,
         "Quillo: cannot open " + grouped + ": Inappropriate ioctl for device; it is not a serial port"},
        {"any other reason", "COM1", EIO, "Quillo: cannot open COM1 (/dev/ttyS0): Input/output error"},
    };
    for (const auto &c : cases) {
        if (!root && c.err == EACCES) continue;  // the device files need an owner of their own
        EXPECT_EQ(port_open_hint(c.port.c_str(), c.err), c.hint) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The real Quillo
// ---------------------------------------------------------------------------

struct Row {
    std::string name;
    std::function<std::string()> prepare;  // sets the scene; the port to name
    std::vector<std::string> runAs;        // setpriv options; empty: as the test
    std::string hint;                      // "" for port_open_hint(port, ENOENT)
    bool skipAgent = false;                // -s -e: the agent-stage port's opening
};

class QuilloPortOpen : public testing::Test {
protected:
    void SetUp() override {
        // Quillo may run as nobody: the configuration must be readable.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        cfg_ = dir_.file("cfg.ini");
        qt::write_file(cfg_, "[config]\ndlbaud = 115200\nagbaud = 921600\n");
    }
    void TearDown() override { close_port(); }

    qt::SimDevice &sim() {
        if (!sim_) {
            const std::string folder = dir_.file("sim");
            qt::fs::create_directories(folder);
            sim_ = std::make_unique<qt::SimDevice>(folder);
        }
        return *sim_;
    }

    void check(const Row &row) {
        SCOPED_TRACE(row.name);
        const std::string port = row.prepare();
        const std::vector<std::string> action =
            row.skipAgent ? std::vector<std::string>{"-s", "-e", "0 1000"} : std::vector<std::string>{"-b", "AP"};
        std::vector<std::string> args = {"-p", port, "-c", cfg_};
        args.insert(args.end(), action.begin(), action.end());
        qt::RunResult r;
        if (row.runAs.empty()) {
            r = qt::run_quillo(args);
        } else {
            std::vector<std::string> all = row.runAs;
            all.push_back(QUILLO_BIN);
            all.insert(all.end(), args.begin(), args.end());
            r = qt::run_program(SETPRIV, all);
        }
        close_port();

        const std::string hint = row.hint.empty() ? port_open_hint(port.c_str(), ENOENT) : row.hint;
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, hint + "\n");
        // Standard output holds the log lines it always held, and nothing else.
        const std::vector<std::string> logged =
            row.skipAgent ? std::vector<std::string>{"Erase action start", "Skip agentboot download",
                                                     "Open com port fail, port = " + port}
                          : std::vector<std::string>{"Burn action start, type = AP", "Open com port fail, port = " + port};
        EXPECT_EQ(qt::log_messages(r.out), logged) << r.out;
        EXPECT_EQ(qt::lines_of(r.out).size(), logged.size()) << r.out;
    }

    // The simulator's pty with this owner and mode.
    std::string device_owned_by(uid_t uid, gid_t gid, mode_t mode) {
        const std::string port = sim().port();
        EXPECT_EQ(chown(port.c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(port.c_str(), mode), 0);
        return port;
    }

    // Another Quillo's hold on the simulator's pty: the same opening.
    std::string held_port() {
        const std::string port = sim().port();
        EXPECT_EQ(open_port(port.c_str(), 115200, 100), 0);
        return port;
    }

    qt::TempDir dir_;
    std::string cfg_;
    std::unique_ptr<qt::SimDevice> sim_;
};

TEST_F(QuilloPortOpen, SaysWhyOnStderrAndKeepsItsLogLines) {
    const std::string missing = dir_.file("ttyUSB9");
    const std::string busy = "Device or resource busy; another program holds the port: close it and try again";
    std::vector<Row> rows = {
        {"missing path", [&] { return missing; }, {}, ""},
        {"missing path, agent-stage port", [&] { return missing; }, {}, "", true},
        {"missing COMn", [] { return std::string("COM77"); }, {}, ""},
        {"held by another Quillo", [&] { return held_port(); }, {}, "Quillo: cannot open " + sim().port() + ": " + busy},
    };
    const std::vector<Row> unprivileged = {
        {"not in the device's group", [&] { return device_owned_by(0, device_gid(), 0660); },
         {"--reuid=65534", "--regid=65534", "--clear-groups"},
         "Quillo: cannot open " + sim().port() + ": Permission denied" + join_advice(device_group())},
        {"in the group, which the mode shuts out", [&] { return device_owned_by(0, device_gid(), 0600); },
         {"--reuid=65534", "--regid=65534", "--groups=" + std::to_string(device_gid())},
         "Quillo: cannot open " + sim().port() + ": Permission denied; you are in its group " + device_group() +
             ", but the device's mode 0600 does not let that group read and write it"},
        {"held by another Quillo, as a user", [&] {
             device_owned_by(NOBODY, NOGROUP, 0600);
             return held_port();
         },
         {"--reuid=65534", "--regid=65534", "--clear-groups"}, "Quillo: cannot open " + sim().port() + ": " + busy},
    };
    if (geteuid() == 0 && access(SETPRIV.c_str(), X_OK) == 0)
        rows.insert(rows.end(), unprivileged.begin(), unprivileged.end());
    else
        std::printf("the rows run as another user need root and %s\n", SETPRIV.c_str());
    for (const auto &row : rows) check(row);
}

}  // namespace
