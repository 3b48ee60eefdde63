// The serial port against a pseudo-terminal: the test plays the device on the
// master side, the module opens the slave.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "interrupt.h"
#include "test_support.h"
#include "utils.h"
#include "host_port.h"
#include "win_comm.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A pty pair; the slave path is what open_port gets.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
        slave_ = name;
    }
    ~Pty() { close_master(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const char *slave() const { return slave_.c_str(); }
    int master() const { return master_; }
    void close_master() {
        if (master_ >= 0) close(std::exchange(master_, -1));
    }

    void send(const Bytes &bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the host sent, up to `n` bytes, waiting at most `limit`.
    Bytes receive(std::size_t n, std::chrono::milliseconds limit = 2000ms) const {
        Bytes got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < n && Clock::now() < deadline) {
            pollfd pfd{master_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) break;
            uint8_t buf[4096];
            const ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    // The slave's line settings, read through the master.
    termios2 slave_settings() const {
        termios2 tio{};
        EXPECT_EQ(ioctl(master_, TCGETS2, &tio), 0);
        return tio;
    }
    void set_slave_settings(const termios2 &tio) const { ASSERT_EQ(ioctl(master_, TCSETS2, &tio), 0); }

private:
    int master_ = -1;
    std::string slave_;
};

// Everything written to standard output between construction and text().
class StdoutCapture {
public:
    StdoutCapture() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out.push_back(static_cast<char>(c));
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(std::exchange(saved_, -1));
    }
    FILE *file_;
    int saved_;
};

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class SerialTest : public ::testing::Test {
protected:
    void TearDown() override {
        (void)host_port().close_port();  // teardown: nothing to check
        set_debug(0);
    }
    Pty pty;
};

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

TEST(PortDevicePath, NamesMapToDevicePaths) {
    const std::string long_path = "/" + std::string(254, 'a');
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"/dev/pts/7", "/dev/pts/7"},
        {"/dev/serial/by-id/usb-X_Y-if00", "/dev/serial/by-id/usb-X_Y-if00"},
        {long_path.c_str(), long_path},
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"CoM007", "/dev/ttyS6"},
        {"COM0", ""},
        {"COM", ""},
        {"COMX", ""},
        {"COM1a", ""},
        {"COM-1", ""},
        {"COM99999999999999999999", ""},
        {"USB0", ""},
        {"ttyUSB0", ""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(port_device_path(c.name), c.path) << c.name;
    EXPECT_EQ(port_device_path(("/" + std::string(255, 'a')).c_str()), "");
    EXPECT_EQ(port_device_path(nullptr), "");
}

TEST_F(SerialTest, OpensRaw8N1AtAnyRateKeepingHardwareFlowControl) {
    for (const uint32_t baud : {115200u, 921600u, 3000000u, 250000u /* no B constant */}) {
        SCOPED_TRACE(baud);
        // The port reports flow control, parity, two stop bits and a cooked line.
        termios2 before = pty.slave_settings();
        before.c_iflag |= IXON | IXOFF | ICRNL;
        before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
        before.c_cflag = (before.c_cflag & ~CSIZE) | CS7;
        before.c_lflag |= ICANON | ECHO | ISIG;
        pty.set_slave_settings(before);

        ASSERT_EQ(host_port().open_port(pty.slave(), baud, 100), 0);
        const termios2 after = pty.slave_settings();
        EXPECT_EQ(after.c_ospeed, baud);
        EXPECT_EQ(after.c_ispeed, baud);
        EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(after.c_iflag & ICRNL, 0u);
        EXPECT_EQ(after.c_oflag & OPOST, 0u);
        EXPECT_EQ(after.c_cc[VMIN], 0);
        EXPECT_EQ(after.c_cc[VTIME], 0);
        // XON/XOFF would eat binary bytes; CTS flow control is the port's own.
        EXPECT_EQ(after.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(host_port().close_port(), 0);
    }
}

// Every field of two line settings, for a readable difference.
void expect_same_line(const termios2 &got, const termios2 &want) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(got.c_line, want.c_line);
    for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "c_cc[" << i << "]";
    EXPECT_EQ(got.c_ispeed, want.c_ispeed);
    EXPECT_EQ(got.c_ospeed, want.c_ospeed);
}

void set_rate_fields(termios2 &t, tcflag_t out, tcflag_t in, uint32_t ospeed, uint32_t ispeed) {
    t.c_cflag = (t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | out | (in << IBSHIFT);
    t.c_ospeed = ospeed;
    t.c_ispeed = ispeed;
}

// A rate without a B constant leaves BOTHER in the input rate field, which
// the C library's cfsetispeed() does not touch: an open at a standard rate
// that set only the constants then read back an input rate of its own.
TEST_F(SerialTest, RatesFollowOneAnotherWhateverRateFieldsThePortHolds) {
    const struct {
        const char *name;
        void (*apply)(termios2 &);  // nullptr: as our last close left it
    } starts[] = {
        {"as the last close left it", nullptr},
        {"input rate by number of its own",
         [](termios2 &t) { set_rate_fields(t, B38400, BOTHER, 38400, 250000); }},
        {"both rates by number", [](termios2 &t) { set_rate_fields(t, BOTHER, BOTHER, 1234567, 1234567); }},
        {"two constant rates", [](termios2 &t) { set_rate_fields(t, B9600, B115200, 9600, 115200); }},
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.name);
        for (const uint32_t baud : {250000u, 921600u, 250000u, 115200u, 3000000u, 460800u}) {
            SCOPED_TRACE(baud);
            if (start.apply) {
                termios2 t = pty.slave_settings();
                start.apply(t);
                pty.set_slave_settings(t);
            }
            ASSERT_EQ(host_port().open_port(pty.slave(), baud, 100), 0);
            const termios2 now = pty.slave_settings();
            EXPECT_EQ(now.c_ospeed, baud);
            EXPECT_EQ(now.c_ispeed, baud);
            EXPECT_NE(host_port().close_port(), 0);
        }
    }
}

// Quillo -p /dev/tty must not leave the user's terminal raw, and the next
// program on a serial port finds it as it was, custom rates included.
TEST_F(SerialTest, CloseGivesBackTheLineSettingsFoundAtOpen) {
    const struct {
        const char *name;
        void (*apply)(termios2 &);
    } found[] = {
        {"a cooked terminal at 9600",
         [](termios2 &t) {
             t.c_iflag = ICRNL | IXON | IXANY | BRKINT | IMAXBEL;
             t.c_oflag = OPOST | ONLCR;
             t.c_cflag = CS7 | PARENB | CSTOPB | CREAD | HUPCL;
             t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
             t.c_cc[VMIN] = 1;
             t.c_cc[VTIME] = 5;
             t.c_cc[VINTR] = 0x03;
             t.c_cc[VERASE] = 0x7f;
             set_rate_fields(t, B9600, 0, 9600, 9600);
         }},
        {"a rate by number", [](termios2 &t) { set_rate_fields(t, BOTHER, BOTHER, 250000, 250000); }},
        {"input and output rates apart", [](termios2 &t) { set_rate_fields(t, B9600, BOTHER, 9600, 31250); }},
    };
    for (const auto &f : found) {
        for (const uint32_t baud : {115200u, 250000u}) {
            SCOPED_TRACE(std::string(f.name) + " opened at " + std::to_string(baud));
            termios2 before = pty.slave_settings();
            f.apply(before);
            pty.set_slave_settings(before);
            before = pty.slave_settings();  // as the kernel keeps it
            ASSERT_EQ(host_port().open_port(pty.slave(), baud, 100), 0);
            ASSERT_EQ(pty.slave_settings().c_ospeed, baud);
            EXPECT_NE(host_port().close_port(), 0);
            expect_same_line(pty.slave_settings(), before);
        }
    }
}

TEST_F(SerialTest, FailedOpenLeavesNoPortOpen) {
    qt::TempDir dir;
    const std::string plain_file = dir.file("not-a-tty");
    qt::write_file(plain_file, "x");
    const struct {
        const char *name;
        uint32_t baud;
        const char *message;
    } cases[] = {
        {"/dev/quillo-no-such-tty", 115200, "OpenPort fail"},
        {"USB0", 115200, "OpenPort fail"},
        {plain_file.c_str(), 115200, "OpenPort fail"},
        {pty.slave(), 0, "SetDCB fail"},
    };
    set_debug(1);
    for (const auto &c : cases) {
        StdoutCapture out;
        const int32_t opened = host_port().open_port(c.name, c.baud, 100);
        const uint8_t byte = 0x55;
        const int32_t written = host_port().write_data(&byte, 1);
        const auto msgs = qt::log_messages(out.text(), "DEBUG");
        EXPECT_EQ(opened, -1) << c.name;
        EXPECT_EQ(written, -1) << c.name;
        EXPECT_EQ(msgs, (std::vector<std::string>{c.message, "Write, invalid handle"})) << c.name;
    }
}

TEST_F(SerialTest, SecondOpenerIsRefused) {
    // Another program holds the port.
    {
        const int other = open(pty.slave(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        set_debug(1);
        StdoutCapture out;
        const int32_t opened = host_port().open_port(pty.slave(), 115200, 100);
        const auto msgs = qt::log_messages(out.text(), "DEBUG");
        set_debug(0);
        EXPECT_EQ(opened, -1);
        EXPECT_EQ(msgs, std::vector<std::string>{"OpenPort fail"});
        EXPECT_EQ(host_port().close_port(), 0);
        close(other);
    }
    // We hold it: a second open is refused and the first port still works.
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    EXPECT_EQ(host_port().open_port(pty.slave(), 115200, 100), -1);
    const Bytes hello{'h', 'i'};
    ASSERT_EQ(host_port().write_data(hello.data(), hello.size()), 0);
    EXPECT_EQ(pty.receive(2), hello);
}

TEST_F(SerialTest, OpenWhileOpenReleasesTheOldPort) {
    Pty other;
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    ASSERT_EQ(host_port().open_port(other.slave(), 115200, 100), 0);
    // The first port is free again, and the traffic goes to the new one.
    const int probe = open(pty.slave(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    const Bytes b{0x42};
    ASSERT_EQ(host_port().write_data(b.data(), b.size()), 0);
    EXPECT_EQ(other.receive(1), b);
}

// The actions close and reopen the port between stages. For an unprivileged
// user the tty's exclusive flag refuses other openers, and must not outlive
// our close (on a pty it would, while the device keeps the master open).
TEST_F(SerialTest, UnprivilegedUserReopensAfterCloseAndExcludesOthers) {
    constexpr uid_t NOBODY = 65534;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(pty.slave(), NOBODY, NOBODY), 0);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(10);
        if (host_port().open_port(pty.slave(), 115200, 100) != 0) _exit(11);
        if (host_port().close_port() == 0) _exit(12);
        if (host_port().open_port(pty.slave(), 115200, 100) != 0) _exit(13);
        const int other = open(pty.slave(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // without a lock
        if (other >= 0 || errno != EBUSY) _exit(14);
        (void)host_port().close_port();  // the exit status is the verdict
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SerialTest, CloseTwice) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    EXPECT_NE(host_port().close_port(), 0);
    EXPECT_EQ(host_port().close_port(), 0);
    // Closed means closed: the port can be opened again at once.
    EXPECT_EQ(host_port().open_port(pty.slave(), 921600, 100), 0);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST_F(SerialTest, ExactCountArrivingInPiecesReturnsAtOnce) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 5000), 0);
    const Bytes data = qt::pattern_bytes(12);
    std::thread device([&] {
        for (std::size_t off = 0; off < data.size(); off += 4) {
            pty.send(Bytes(data.begin() + off, data.begin() + off + 4));
            std::this_thread::sleep_for(10ms);
        }
    });
    Bytes buf(data.size());
    const auto start = Clock::now();
    EXPECT_EQ(host_port().read_data(buf.data(), buf.size()), 0);
    // Complete long before the 5 s time-out of an attempt.
    EXPECT_LT(elapsed_ms(start), 2000);
    device.join();
    EXPECT_EQ(buf, data);
}

TEST_F(SerialTest, EveryByteValuePassesUnchanged) {
    // A freshly made tty cooks its line: CR/LF mapping, XON/XOFF, echo.
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(host_port().write_data(all.data(), all.size()), 0);
    EXPECT_EQ(pty.receive(all.size()), all);
    pty.send(all);
    Bytes buf(all.size());
    EXPECT_EQ(host_port().read_data(buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, all);
    EXPECT_TRUE(pty.receive(1, 50ms).empty());  // nothing echoed back
}

TEST_F(SerialTest, PiecesFurtherApartThanTheByteGapTakeOneAttemptEach) {
    // 80 ms between pieces outlasts the 50 ms gap: each piece ends an attempt.
    for (const auto &[pieces, expected] : {std::pair{8, 0}, std::pair{9, -1}}) {
        SCOPED_TRACE(pieces);
        ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 1000), 0);
        std::thread device([&, n = pieces] {
            for (int i = 0; i < n; ++i) {
                if (i) std::this_thread::sleep_for(80ms);
                pty.send({static_cast<uint8_t>(i)});
            }
        });
        Bytes buf(static_cast<std::size_t>(pieces));
        EXPECT_EQ(host_port().read_data(buf.data(), buf.size()), expected);
        device.join();
        (void)host_port().close_port();  // between cases: nothing to check
    }
}

TEST_F(SerialTest, SilenceUsesUpEightAttempts) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 20), 0);
    pty.send({1, 2});  // half an answer, then nothing
    Bytes buf(4);
    const auto start = Clock::now();
    EXPECT_EQ(host_port().read_data(buf.data(), buf.size()), -1);
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 7 * 20);  // the seven attempts after the first wait out their time-out
    EXPECT_LT(took, 2000);
}

TEST_F(SerialTest, ZeroTimeoutTakesOnlyWhatHasArrived) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 0), 0);
    pty.send({7, 8});
    uint8_t buf[2] = {};
    EXPECT_EQ(host_port().read_data(buf, 2), 0);
    EXPECT_EQ(buf[1], 8);
    const auto start = Clock::now();
    EXPECT_EQ(host_port().read_data(buf, 1), -1);  // no wait for a first byte that never comes
    EXPECT_LT(elapsed_ms(start), 500);
}

TEST_F(SerialTest, HangUpEndsTheReadAtOnce) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 2000), 0);
    std::thread device([&] {
        std::this_thread::sleep_for(30ms);
        pty.close_master();
    });
    Bytes buf(4);
    const auto start = Clock::now();
    EXPECT_EQ(host_port().read_data(buf.data(), buf.size()), -1);
    EXPECT_LT(elapsed_ms(start), 1500);  // not 8 x 2 s
    device.join();
    EXPECT_EQ(host_port().write_data(buf.data(), buf.size()), -1);
}

TEST_F(SerialTest, ClearReadBufferDiscardsUnreadInput) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    pty.send({'A', 'B', 'C'});
    uint8_t b = 0;
    ASSERT_EQ(host_port().read_data(&b, 1), 0);  // the bytes have arrived
    EXPECT_EQ(b, 'A');
    EXPECT_NE(host_port().clear_read_buffer(), 0);
    pty.send({'D'});
    ASSERT_EQ(host_port().read_data(&b, 1), 0);
    EXPECT_EQ(b, 'D');
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST_F(SerialTest, LargeWriteArrivesWhole) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 3000000, 100), 0);
    const Bytes data = qt::pattern_bytes(256 * 1024);
    Bytes got;
    std::thread device([&] { got = pty.receive(data.size(), 10000ms); });
    EXPECT_EQ(host_port().write_data(data.data(), data.size()), 0);
    device.join();
    EXPECT_EQ(got, data);
}

TEST_F(SerialTest, WriteThatMakesNoProgressFails) {
    ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
    const Bytes data(4 * 1024 * 1024, 0xa5);  // far more than the pty holds; nobody reads
    const auto start = Clock::now();
    EXPECT_EQ(host_port().write_data(data.data(), data.size()), -1);
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 5000);
}

// ---------------------------------------------------------------------------
// Interruption
// ---------------------------------------------------------------------------

// What an interrupted wait reports from a child process (the request stays
// for the rest of the process): 0 when every step held.
enum InterruptedWait { HELD = 0, NO_OPEN = 10, NOT_FAILED, TOO_SLOW, LATER_READ_WENT, LATER_WRITE_WENT };

// A wait of five seconds and more that SIGINT, 100 ms in, must end at once;
// after it, a read whose bytes are there and a write fail too.
int interrupted_wait(Pty &pty, bool writing) {
    install_interrupt_handlers();
    if (host_port().open_port(pty.slave(), 115200, 5000) != 0) return NO_OPEN;
    std::thread signaller([] {
        std::this_thread::sleep_for(100ms);
        kill(getpid(), SIGINT);
    });
    const auto start = Clock::now();
    int32_t rc;
    if (writing) {
        const Bytes data(4 * 1024 * 1024, 0xa5);  // nobody reads: the write waits for room
        rc = host_port().write_data(data.data(), data.size());
    } else {
        uint8_t b = 0;
        rc = host_port().read_data(&b, 1);  // a silent device: 8 attempts of 5 s
    }
    const long took = elapsed_ms(start);
    signaller.join();
    if (rc != -1) return NOT_FAILED;
    if (took > 2000) return TOO_SLOW;
    pty.send({1});
    uint8_t b = 0;
    const auto later = Clock::now();
    if (host_port().read_data(&b, 1) != -1) return LATER_READ_WENT;
    if (host_port().write_data(&b, 1) != -1) return LATER_WRITE_WENT;
    if (elapsed_ms(later) > 1000) return TOO_SLOW;  // a full line would hold a write 5 s
    (void)host_port().close_port();                 // the wait was the point
    return HELD;
}

TEST_F(SerialTest, InterruptionEndsEveryWaitAtOnce) {
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write waiting for room" : "read waiting for bytes");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(interrupted_wait(pty, writing));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), HELD);
    }
}

// ---------------------------------------------------------------------------
// Bad calls and debug output
// ---------------------------------------------------------------------------

TEST_F(SerialTest, NothingToTransferIsRefused) {
    uint8_t buf[4] = {};
    const struct {
        bool open;
        int32_t (*call)(uint8_t *, uint64_t);
        uint8_t *ptr;
        uint64_t size;
        const char *message;
    } cases[] = {
        {false, [](uint8_t *p, uint64_t n) { return host_port().write_data(p, n); }, buf, 4, "Write, invalid handle"},
        {false, [](uint8_t *p, uint64_t n) { return host_port().read_data(p, n); }, buf, 4, "Read, invalid handle"},
        {true, [](uint8_t *p, uint64_t n) { return host_port().write_data(p, n); }, nullptr, 4,
         "Data point is null or size is 0"},
        {true, [](uint8_t *p, uint64_t n) { return host_port().write_data(p, n); }, buf, 0,
         "Data point is null or size is 0"},
        {true, [](uint8_t *p, uint64_t n) { return host_port().read_data(p, n); }, nullptr, 4,
         "buffer point is null or size is 0"},
        {true, [](uint8_t *p, uint64_t n) { return host_port().read_data(p, n); }, buf, 0,
         "buffer point is null or size is 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        if (c.open) {
            ASSERT_EQ(host_port().open_port(pty.slave(), 115200, 100), 0);
        }
        set_debug(1);
        StdoutCapture out;
        const auto start = Clock::now();
        const int32_t rc = c.call(c.ptr, c.size);
        const long took = elapsed_ms(start);
        const auto msgs = qt::log_messages(out.text(), "DEBUG");
        set_debug(0);
        EXPECT_EQ(rc, -1);
        EXPECT_LT(took, 50);  // the port is not touched
        EXPECT_EQ(msgs, std::vector<std::string>{c.message});
        (void)host_port().close_port();  // between cases: nothing to check
    }
    EXPECT_TRUE(pty.receive(1, 50ms).empty());
}

// One exchange, with the debug switch at `level`: all that reached stdout.
std::string exchange_output(Pty &pty, uint32_t level) {
    set_debug(level);
    StdoutCapture out;
    EXPECT_EQ(host_port().open_port(pty.slave(), 115200, 20), 0);
    const Bytes sent{0x01, 0xab, 0x7f};
    EXPECT_EQ(host_port().write_data(sent.data(), sent.size()), 0);
    EXPECT_EQ(pty.receive(3), sent);
    pty.send({0x5a, 0x00});
    uint8_t buf[2];
    EXPECT_EQ(host_port().read_data(buf, 2), 0);
    uint8_t extra;
    EXPECT_EQ(host_port().read_data(&extra, 1), -1);
    (void)host_port().close_port();  // the dump is the point
    EXPECT_EQ(host_port().open_port("/dev/quillo-no-such-tty", 115200, 100), -1);
    set_debug(0);
    return out.text();
}

TEST_F(SerialTest, TrafficIsDumpedOnlyUnderDebug) {
    EXPECT_EQ(exchange_output(pty, 0), "");
    EXPECT_EQ(exchange_output(pty, 2), "");

    const auto lines = qt::lines_of(exchange_output(pty, 1));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(qt::log_messages(lines[0]), std::vector<std::string>{"write"});
    EXPECT_NE(lines[0].find("[DEBUG][src/win_comm-"), std::string::npos);
    EXPECT_EQ(lines[1], "01 ab 7f ");
    EXPECT_EQ(qt::log_messages(lines[2]), std::vector<std::string>{"read"});
    EXPECT_EQ(lines[3], "5a 00 ");
    EXPECT_EQ(qt::log_messages(lines[4]), std::vector<std::string>{"OpenPort fail"});
}

}  // namespace
