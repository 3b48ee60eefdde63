// A port that does not open: the one line on standard error that says why
// and what to do, beside log lines that stay exactly as they were.
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "open_failure.h"
#include "stopped_run.h"
#include "test_support.h"
#include "host_port.h"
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

const std::string HELD = "; another program holds the port: close it and try again";

// `word`: the port as the shell command names it.
std::string clear_advice(const std::string &word) {
    return "unplug and replug the adapter, or clear the flag as root with `sudo python3 -c 'import fcntl, os, sys, "
           "termios; fcntl.ioctl(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK), termios.TIOCNXCL)' " +
           word + "`";
}
std::string killed_run_advice(const std::string &word) {
    return "; the port is still marked exclusive by a run that was killed, and no process holds it: " +
           clear_advice(word);
}
std::string unseen_holder_advice(const std::string &word) {
    return "; no process visible to this user holds the port: a program of another user may hold it; if none "
           "does, the port is still marked exclusive by a run that was killed: " +
           clear_advice(word);
}
const std::string BUSY = ": Device or resource busy";

// The command between the hint's last pair of backquotes, without its sudo.
std::string command_of(const std::string &hint) {
    const auto end = hint.rfind('`');
    const auto begin = hint.rfind('`', end - 1);
    const std::string cmd = hint.substr(begin + 1, end - begin - 1);
    return cmd.rfind("sudo ", 0) == 0 ? cmd.substr(5) : cmd;
}

bool can_switch_user() { return geteuid() == 0; }

// Runs `fn` in a child process, as nobody when `asUser`; its exit status.
template <class Fn>
int in_child(bool asUser, Fn fn) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (asUser && (setgroups(0, nullptr) != 0 || setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 ||
                       setresuid(NOBODY, NOBODY, NOBODY) != 0))
            _exit(120);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// errno of an unprivileged plain open of `path` (0: it opened).
int user_open_errno(const std::string &path) {
    return in_child(true, [&] {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 ? 0 : errno;
    });
}

// A pty whose exclusive flag outlived the descriptor that set it, as a run
// killed with SIGKILL leaves a tty: the master (the device) stays open, and
// only root may open the slave now.
class StalePty {
public:
    StalePty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name))
            throw std::runtime_error("no pty");
        slave_ = name;
        const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || ioctl(fd, TIOCEXCL) != 0 || chmod(name, 0666) != 0) throw std::runtime_error("no flag");
        close(fd);
    }
    ~StalePty() { close(master_); }
    StalePty(const StalePty &) = delete;
    StalePty &operator=(const StalePty &) = delete;
    const std::string &slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// The hint for a busy `port` as a process sees it: as root or as nobody,
// holding the slave itself or not. `parentFd` (-1: none) stays the parent's.
std::string busy_hint_seen(const std::string &port, const std::string &slave, bool asUser, bool holdsIt,
                           int parentFd, const std::string &procRoot) {
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    const int status = in_child(false, [&] {
        close(p[0]);
        if (parentFd >= 0) close(parentFd);
        if (holdsIt && open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) return 121;
        if (asUser && (setgroups(0, nullptr) != 0 || setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 ||
                       setresuid(NOBODY, NOBODY, NOBODY) != 0))
            return 120;
        const std::string hint = port_open_hint(port.c_str(), EBUSY, "/dev", procRoot);
        return write(p[1], hint.data(), hint.size()) == static_cast<ssize_t>(hint.size()) ? 0 : 122;
    });
    close(p[1]);
    std::string hint;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) hint.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    return status == 0 ? hint : "child failed: " + std::to_string(status);
}

// ---------------------------------------------------------------------------
// The hint's texts
// ---------------------------------------------------------------------------

// A name that is no port keeps its log line; standard error says which
// names are ports, and names the device path a bare device name meant.
TEST(PortOpenHint, ANameThatIsNoPortSaysWhatAPortIs) {
    qt::TempDir dir;
    const std::string cfg = dir.file("cfg.ini");
    qt::write_file(cfg, "[config]\n");
    const std::string generic = " is not a port: a device path begins with /dev/ (e.g. /dev/ttyUSB0), or name a port COMn";
    const struct {
        std::string port, logged, hint;
    } rows[] = {
        {"ttyUSB77", "TTYUSB77", "Quillo: ttyUSB77" + generic},
        {"ptmx", "PTMX", "Quillo: ptmx is not a port: a device path begins with /dev/: did you mean /dev/ptmx?"},
        {"a\x1b[2Jb", "A\\x1b[2JB", "Quillo: a\\x1b[2Jb" + generic},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.port);
        const auto r = qt::run_quillo({"-p", row.port, "-c", cfg, "-b", "AP"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(qt::log_messages(r.out, "ERROR"), std::vector<std::string>{"invalid port: " + row.logged});
        EXPECT_EQ(r.err, row.hint + "\n");
    }
}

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
        {"control characters in the name", "/dev/tty\x1b[2J\r\nQuillo: ok\x7f", EIO,
         "Quillo: cannot open /dev/tty\\x1b[2J\\r\\nQuillo: ok\\x7f: Input/output error"},
    };
    for (const auto &c : cases) {
        if (!root && c.err == EACCES) continue;  // the device files need an owner of their own
        EXPECT_EQ(port_open_hint(c.port.c_str(), c.err), c.hint) << c.name;
    }
}

// Busy: another opener's lock, or the tty's exclusive flag, which outlives a
// run that was killed. What holds the port is looked for in a /proc of the
// test's own making, so that every process in it can be seen or hidden.
TEST(PortOpenHint, BusyPortSaysWhetherAnyoneHoldsIt) {
    StalePty pty;
    qt::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string &s = pty.slave();
    const std::string oddName = dir.file("tty\x1b[2J\nQuillo: ok");
    ASSERT_EQ(symlink(s.c_str(), oddName.c_str()), 0);
    const std::string oddWord = "'" + dir.file("tty\\x1b[2J\\nQuillo: ok") + "'";

    using Fds = std::vector<std::pair<std::string, std::string>>;  // PID/fd/N -> what it is open on
    const struct {
        const char *name;
        std::string port;
        Fds fds;
        std::vector<std::string> hidden;  // PIDs whose descriptors nobody may see
        bool asUser;
        std::string shown, advice;
    } cases[] = {
        {"no process holds it, every one seen", s, {{"100/fd/0", "/dev/null"}, {"200/fd/5", "/dev/zero"}}, {}, false,
         s, killed_run_advice(s)},
        {"a process holds it", s, {{"100/fd/0", "/dev/null"}, {"200/fd/5", s}}, {}, false, s, HELD},
        {"a process holds it by another name", s, {{"300/fd/9", oddName}}, {}, false, s, HELD},
        {"a process ended while we looked", s, {{"100/fd/0", "/dev/null"}, {"400", ""}}, {}, false, s,
         killed_run_advice(s)},
        {"a process's descriptors are hidden", s, {{"100/fd/0", "/dev/null"}, {"500/fd", ""}}, {"500"}, true, s,
         unseen_holder_advice(s)},
        {"a visible holder beside hidden ones", s, {{"200/fd/5", s}, {"500/fd", ""}}, {"500"}, true, s, HELD},
        {"control characters in the name", oddName, {{"100/fd/0", "/dev/null"}}, {}, false,
         dir.file("tty\\x1b[2J\\nQuillo: ok"), killed_run_advice(oddWord)},
    };
    for (const auto &c : cases) {
        if (c.asUser && !can_switch_user()) continue;
        SCOPED_TRACE(c.name);
        qt::TempDir proc;
        ASSERT_EQ(chmod(proc.path().c_str(), 0755), 0);
        qt::fs::create_directories(proc.file("self/fd"));  // not a process: skipped
        for (const auto &[entry, target] : c.fds) {
            const qt::fs::path at = proc.file(entry);
            if (target.empty()) {
                qt::fs::create_directories(at);
                continue;
            }
            qt::fs::create_directories(at.parent_path());
            ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
        }
        for (const auto &pid : c.hidden) ASSERT_EQ(chmod(proc.file(pid + "/fd").c_str(), 0700), 0);
        EXPECT_EQ(busy_hint_seen(c.port, s, c.asUser, false, -1, proc.path().string()),
                  "Quillo: cannot open " + c.shown + BUSY + c.advice);
    }
}

// The same through the machine's own /proc, where only the rows whose
// outcome does not depend on what else runs there can be pinned.
TEST(PortOpenHint, BusyPortThroughTheMachinesProcesses) {
    if (!can_switch_user()) GTEST_SKIP() << "the rows seen as another user, or held by root, need root";
    StalePty pty;
    const std::string &s = pty.slave();
    const struct {
        const char *name;
        bool rootHolds;  // this test process (root) holds the slave
        bool asUser;     // seen as nobody, to whom the test process is hidden
        bool holdsIt;    // the seeing process holds the slave itself
        std::string advice;
    } cases[] = {
        {"root holds it, seen by root", true, false, false, HELD},
        {"a process of the user holds it", false, true, true, HELD},
        {"nobody holds it, as a user", false, true, false, unseen_holder_advice(s)},
        {"root holds it, as a user", true, true, false, unseen_holder_advice(s)},
    };
    for (const auto &c : cases) {
        const int held = c.rootHolds ? open(s.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;  // root may
        ASSERT_EQ(held >= 0, c.rootHolds) << c.name;
        EXPECT_EQ(busy_hint_seen(s, s, c.asUser, c.holdsIt, held, "/proc"),
                  "Quillo: cannot open " + s + BUSY + c.advice)
            << c.name;
        if (held >= 0) close(held);
    }
}

// The hint's command, run as it stands (we are root already), clears the flag
// for the next unprivileged opener; the path is one shell word however named.
TEST(PortOpenHint, ItsCommandClearsAFlagThatOutlivedItsRun) {
    if (!can_switch_user()) GTEST_SKIP() << "an unprivileged opener needs root to switch to";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    StalePty pty;
    qt::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string port = dir.file("my port's tty");
    ASSERT_EQ(symlink(pty.slave().c_str(), port.c_str()), 0);
    ASSERT_EQ(user_open_errno(port), EBUSY);

    qt::TempDir noProcesses;
    const std::string hint = port_open_hint(port.c_str(), EBUSY, "/dev", noProcesses.path().string());
    const std::string word = "'" + dir.file("my port'\\''s tty") + "'";
    ASSERT_EQ(hint, "Quillo: cannot open " + port + BUSY + killed_run_advice(word));
    const qt::RunResult r = qt::run_program("/bin/sh", {"-c", command_of(hint)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(user_open_errno(port), 0);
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
    void TearDown() override { (void)host_port().close_port(); }  // teardown: nothing to check

    qt::SimDevice &sim(const std::vector<std::string> &args = {}) {
        if (!sim_) {
            const std::string folder = dir_.file("sim");
            qt::fs::create_directories(folder);
            sim_ = std::make_unique<qt::SimDevice>(folder, args);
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
        (void)host_port().close_port();  // between cases: nothing to check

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
        EXPECT_EQ(host_port().open_port(port.c_str(), 115200, 100), 0);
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
        // The holders (this test and the device) are root's: hidden from nobody.
        {"held by another Quillo, as a user", [&] {
             device_owned_by(NOBODY, NOGROUP, 0600);
             return held_port();
         },
         {"--reuid=65534", "--regid=65534", "--clear-groups"},
         "Quillo: cannot open " + sim().port() + BUSY + unseen_holder_advice(sim().port())},
    };
    if (geteuid() == 0 && access(SETPRIV.c_str(), X_OK) == 0)
        rows.insert(rows.end(), unprivileged.begin(), unprivileged.end());
    else
        std::printf("the rows run as another user need root and %s\n", SETPRIV.c_str());
    for (const auto &row : rows) check(row);
}

// A run killed with SIGKILL cannot clear the tty's exclusive flag, and every
// unprivileged opener after it is refused though nobody holds the port. The
// hint says so, and its command clears the flag for the next run.
TEST_F(QuilloPortOpen, AKilledRunsFlagIsExplainedAndItsCommandClearsIt) {
    if (geteuid() != 0 || access(SETPRIV.c_str(), X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "runs as another user: needs root, " << SETPRIV << " and python3";
    const std::string port = sim({"--silent"}).port();
    ASSERT_EQ(chmod(port.c_str(), 0666), 0);
    const std::vector<std::string> asUser = {"--reuid=65534", "--regid=65534", "--clear-groups", QUILLO_BIN,
                                             "-p", port, "-c", cfg_, "-b", "AP"};
    auto background = [&](const std::string &name) {
        return std::make_unique<rb::Child>(SETPRIV, asUser, dir_.file(name), dir_.file(name + ".err"));
    };

    auto killed = background("killed.out");
    ASSERT_TRUE(stopped::wait_for_message(dir_.file("killed.out"), "Dl boot handshake"));
    ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
    killed->wait();
    ASSERT_EQ(stopped::port_state(port).exclusive, 1);

    // The device (root's) holds the slave open, hidden from nobody.
    const qt::RunResult refused = qt::run_program(SETPRIV, asUser);
    EXPECT_EQ(refused.status, 255);
    ASSERT_EQ(refused.err, "Quillo: cannot open " + port + BUSY + unseen_holder_advice(port) + "\n");

    const qt::RunResult cleared = qt::run_program("/bin/sh", {"-c", command_of(refused.err)});
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(stopped::port_state(port).exclusive, 0);

    // The next run opens the port, and an interrupted one leaves no flag.
    auto next = background("next.out");
    ASSERT_TRUE(stopped::wait_for_message(dir_.file("next.out"), "Dl boot handshake"));
    ASSERT_EQ(kill(next->pid(), SIGINT), 0);
    ASSERT_TRUE(stopped::ends_within(next->pid(), std::chrono::seconds(5)));
    EXPECT_EQ(next->wait(), 255);
    EXPECT_EQ(stopped::port_state(port).exclusive, 0);
}

}  // namespace
