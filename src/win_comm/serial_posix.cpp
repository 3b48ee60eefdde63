// The serial port on Linux: one tty, opened exclusively, raw 8N1 at the asked
// rate, in the driver's low-latency mode where it has one, with reads and
// writes bounded by the port's time-outs. Closing gives the tty back as it was
// found: its line settings, its latency mode, its exclusive flag.
//
// The time-outs mirror the serial driver model the protocol was tuned against:
// one read attempt ends `timeout_ms` after it began, or 50 ms after the last
// byte once bytes flow, or at once when the missing count is complete. All
// waiting is poll() against steady_clock deadlines, beside the interruption
// pipe: a Ctrl-C or SIGTERM fails the wait at once, and every later one, so
// the action unwinds through its failure path and closes the port.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "interrupt.h"
#include "port_common.h"
#include "termios2_baud.h"
#include "utils.h"
#include "win_comm.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int INVALID_HANDLE = -1;  // all bits set, as at start
constexpr int READ_ATTEMPTS = 8;
constexpr milliseconds BYTE_GAP{50};
// A write that takes no byte at all for this long (or for timeout_ms when that
// is longer) fails: the device has stopped draining the line.
constexpr milliseconds MIN_WRITE_STALL{1000};

// Keeps the errno of the OS call that just failed in `kept` (why the open
// failed, for the front end's hint); false for the caller.
bool open_step_failed(int &kept, int err) {
    kept = err;
    return false;
}

// How long `bytes` take on the line at `baud`, 8N1.
Clock::duration wire_time(long bytes, uint32_t baud) {
    if (baud == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(bytes * 10'000'000LL / baud));
}

timespec timespec_of(Clock::duration span) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(secs.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(span - secs).count())};
}

// Waits `span` unless an interruption comes first; false when one did.
bool pause_unless_interrupted(Clock::duration span) {
    const timespec ts = timespec_of(span);
    pollfd pfd{interrupt_wait_fd(), POLLIN, 0};
    return ppoll(&pfd, 1, &ts, nullptr) <= 0 || pfd.revents == 0;
}

// The line settings must not change under the last bytes of a frame, so the
// bytes the driver still holds may leave first, for as long as they need on
// the line and the byte gap beside: a line that the device holds is waited
// out no longer than that.
void let_output_leave(int fd) {
    int queued = 0;
    uint32_t ispeed = 0, ospeed = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || !serial_detail::get_rates(fd, ispeed, ospeed)) return;
    const auto deadline = Clock::now() + wire_time(queued, ospeed) + BYTE_GAP;
    while (queued > 0 && Clock::now() < deadline) {
        const Clock::duration least = milliseconds(1);
        const auto step = std::min(std::max(wire_time(queued, ospeed), least), deadline - Clock::now());
        if (!pause_unless_interrupted(step) || ioctl(fd, TIOCOUTQ, &queued) != 0) return;
    }
}

// Gives the tty back as we found it and closes it. The line settings go back
// at once (no drain: a device that holds the line must not hold up the close)
// once our last bytes have left. An interrupted run drops what it had not
// sent yet, which the driver would otherwise wait out on close. Closing drops
// the flock with the descriptor; TIOCEXCL outlives it on a pty whose master
// stays open, so only its owner clears it: otherwise the next stage's reopen
// by an unprivileged user would be refused.
int give_back(int fd, const serial_detail::SavedLine &found) {
    if (interrupt_requested())
        (void)tcflush(fd, TCOFLUSH);
    else
        let_output_leave(fd);
    (void)serial_detail::restore_line(fd, found);  // a hung-up tty refuses: nothing more to do
    (void)ioctl(fd, TIOCNXCL);
    return close(fd);
}

// ---------------------------------------------------------------------------
// The descriptor being opened, with the line settings it had: given back and
// closed on every failed step.
// ---------------------------------------------------------------------------
class PortFd {
public:
    explicit PortFd(int fd = -1) : fd_(fd) {}
    ~PortFd() {
        if (!valid()) return;
        if (taken_) give_back(fd_, found_);
        else close(fd_);
    }
    PortFd(PortFd &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), taken_(std::exchange(other.taken_, false)), found_(other.found_) {}
    PortFd(const PortFd &) = delete;
    PortFd &operator=(const PortFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Ours alone from here on, with the settings it had to give back.
    void mark_taken(const serial_detail::SavedLine &found) {
        taken_ = true;
        found_ = found;
    }
    const serial_detail::SavedLine &found_line() const { return found_; }
    int release() {
        taken_ = false;
        return std::exchange(fd_, -1);
    }

private:
    int fd_;
    bool taken_ = false;
    serial_detail::SavedLine found_{};
};

// Opens the device for this process alone. flock refuses any second opener
// (root included, who passes TIOCEXCL); TIOCEXCL also refuses programs that
// open the tty without locking it. The line settings are taken before we
// change any, to be given back on close.
PortFd open_exclusive(const std::string &path, int &err) {
    if (path.empty()) return PortFd();
    PortFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        open_step_failed(err, errno);
        return fd;
    }
    // A lock held elsewhere is the same "busy" as a tty held with TIOCEXCL.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        open_step_failed(err, errno == EWOULDBLOCK ? EBUSY : errno);
        return PortFd();
    }
    serial_detail::SavedLine found{};
    if (!serial_detail::save_line(fd.get(), found) || ioctl(fd.get(), TIOCEXCL) != 0) {
        open_step_failed(err, errno);  // ENOTTY: not a tty at all
        return PortFd();
    }
    fd.mark_taken(found);
    return fd;
}

// ---------------------------------------------------------------------------
// Line settings
// ---------------------------------------------------------------------------
// What raw mode clears: no canonical input, echo, signals or CR/LF mapping,
// and no XON/XOFF: every tty starts with IXON on, and the frames are binary,
// so 0x11/0x13 would be swallowed and an XOFF in an answer would stop our
// output. Hardware flow control (CRTSCTS), the modem lines and the special
// characters keep what the port reports.
constexpr tcflag_t RAW_IFLAG_OFF = IGNCR | ICRNL | INLCR | ISTRIP | BRKINT | PARMRK | IUCLC | IXON | IXOFF | IXANY;
constexpr tcflag_t RAW_OFLAG_OFF = OPOST;
constexpr tcflag_t RAW_LFLAG_OFF = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
// 8N1. CLOCAL: a carrier line must neither gate the port nor hang it up.
constexpr tcflag_t CFLAG_MASK = CSIZE | PARENB | CSTOPB | CREAD | CLOCAL;
constexpr tcflag_t CFLAG_WANTED = CS8 | CREAD | CLOCAL;

void make_raw_8n1(termios &tio) {
    tio.c_iflag &= ~RAW_IFLAG_OFF;
    tio.c_oflag &= ~RAW_OFLAG_OFF;
    tio.c_lflag &= ~RAW_LFLAG_OFF;
    tio.c_cflag = (tio.c_cflag & ~CFLAG_MASK) | CFLAG_WANTED;
    // Never block in read(): every wait is a poll with a deadline.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

bool is_raw_8n1(const termios &tio) {
    return (tio.c_iflag & RAW_IFLAG_OFF) == 0 && (tio.c_oflag & RAW_OFLAG_OFF) == 0 &&
           (tio.c_lflag & RAW_LFLAG_OFF) == 0 && (tio.c_cflag & CFLAG_MASK) == CFLAG_WANTED &&
           tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0;
}

// The driver must report the rate we asked for; one that rounds or clamps it
// would leave the device talking at another speed.
bool rate_is(int fd, uint32_t baud) {
    uint32_t ispeed = 0, ospeed = 0;
    return serial_detail::get_rates(fd, ispeed, ospeed) && ispeed == baud && ospeed == baud;
}

// Rate 0 would hang the line up (B0), so it is refused. The rate goes through
// termios2 whatever it is, so that both rate fields are written: the port may
// come to us with an input rate of its own (left by a program that set one, or
// by an earlier open at a rate without a B constant).
bool set_dcb(LogSink &log, int handle, uint32_t baud, int &err) {
    if (handle == INVALID_HANDLE) {
        LOG_DEBUG(log, "SetDCB, invalid handle");
        return false;
    }
    if (baud == 0) return false;
    termios tio{};
    if (tcgetattr(handle, &tio) != 0) return open_step_failed(err, errno);  // ENOTTY: not a tty at all
    make_raw_8n1(tio);
    if (tcsetattr(handle, TCSANOW, &tio) != 0) return open_step_failed(err, errno);
    if (!serial_detail::set_rate(handle, baud)) return open_step_failed(err, errno);

    // tcsetattr succeeds when any part of the request was taken: check all.
    termios now{};
    return tcgetattr(handle, &now) == 0 && is_raw_8n1(now) && rate_is(handle, baud);
}

// Linux sizes the tty queues itself; there is nothing to ask for.
bool set_buffer(LogSink &log, int handle) {
    if (handle == INVALID_HANDLE) {
        LOG_DEBUG(log, "Set_buffer, invalid handle");
        return false;
    }
    return true;
}

// The time-outs are kept with the line; the descriptor has none of its own.
bool set_timeout(LogSink &log, int handle) {
    if (handle == INVALID_HANDLE) {
        LOG_DEBUG(log, "Set_timeout, invalid handle");
        return false;
    }
    return true;
}

// USB-serial adapters hold a short answer back until a latency timer runs out
// (16 ms by default on a common family) unless the driver is asked for low
// latency, and every exchange of the protocol waits for one short answer.
// A driver without the setting (a pty, a plain UART) or one that refuses it
// leaves the port as it was. True when we switched the mode on.
// The driver's flags word is an int; the flag's constant is unsigned.
constexpr int LOW_LATENCY_FLAG = static_cast<int>(ASYNC_LOW_LATENCY);

bool request_low_latency(int fd) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & LOW_LATENCY_FLAG) != 0) return false;
    ss.flags |= LOW_LATENCY_FLAG;
    return ioctl(fd, TIOCSSERIAL, &ss) == 0;
}

// Gives the driver back the mode it had before our open; the other flags
// stay as they are now.
void restore_latency(int fd) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    ss.flags &= ~LOW_LATENCY_FLAG;
    (void)ioctl(fd, TIOCSSERIAL, &ss);  // the port is closing: nothing more to do
}

// ---------------------------------------------------------------------------
// Waiting
// ---------------------------------------------------------------------------
enum class Wait { READY, TIMED_OUT, FAILED, INTERRUPTED };

// Waits for `events` until `deadline` (a deadline already past polls once).
// A signal cuts the wait short only when it asked for an interruption: the
// pipe stays readable, so every later wait ends at once too.
Wait wait_until(int fd, short events, Clock::time_point deadline, short &revents) {
    for (;;) {
        const timespec ts = timespec_of(std::max(Clock::duration::zero(), deadline - Clock::now()));
        // No handler installed (the library): fd -1, which poll skips.
        pollfd pfd[2] = {{fd, events, 0}, {interrupt_wait_fd(), POLLIN, 0}};
        const int rc = ppoll(pfd, 2, &ts, nullptr);
        if (rc > 0 && pfd[1].revents != 0) return Wait::INTERRUPTED;
        if (rc > 0) {
            revents = pfd[0].revents;
            return Wait::READY;
        }
        if (rc == 0) return Wait::TIMED_OUT;
        if (errno != EINTR) return Wait::FAILED;
    }
}

// ---------------------------------------------------------------------------
// One read attempt
// ---------------------------------------------------------------------------
struct Attempt {
    enum Status { DONE, FAILED, HUNG_UP, INTERRUPTED } status;
    std::size_t got;
};

// Reads up to `want` bytes within one attempt's time-outs. A hang-up (the
// device gone, a pty master closed) ends the whole read: no byte will come.
// With timeout_ms 0 an attempt takes only what has already arrived.
Attempt read_attempt(int fd, milliseconds total_timeout, uint8_t *dst, std::size_t want) {
    const auto start = Clock::now();
    const auto total_deadline = start + total_timeout;
    auto deadline = total_deadline;
    std::size_t got = 0;
    while (got < want) {
        short revents = 0;
        const Wait w = wait_until(fd, POLLIN, deadline, revents);
        if (w == Wait::TIMED_OUT) break;
        if (w == Wait::INTERRUPTED) return {Attempt::INTERRUPTED, got};
        if (w == Wait::FAILED) return {Attempt::FAILED, got};
        if (!(revents & POLLIN)) return {Attempt::HUNG_UP, got};
        const ssize_t n = read(fd, dst + got, want - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Readable yet nothing to read (or EIO) is how a hung-up tty reads.
        if (n == 0 || (n < 0 && errno == EIO)) return {Attempt::HUNG_UP, got};
        if (n < 0) return {Attempt::FAILED, got};
        got += static_cast<std::size_t>(n);
        deadline = std::min(total_deadline, Clock::now() + BYTE_GAP);
    }
    return {Attempt::DONE, got};
}

// ---------------------------------------------------------------------------
// One platform write: what the port takes of the remainder right now, after
// waiting for room until `stall_deadline`. Returns the count taken, or -1.
// ---------------------------------------------------------------------------
ssize_t write_some(int fd, const uint8_t *src, std::size_t len, Clock::time_point stall_deadline) {
    for (;;) {
        const ssize_t n = write(fd, src, len);
        if (n > 0) return n;
        if (n == 0) return -1;  // a tty never takes 0 of a non-empty write
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -1;
        short revents = 0;
        if (wait_until(fd, POLLOUT, stall_deadline, revents) != Wait::READY) return -1;
        if (!(revents & POLLOUT)) return -1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The five operations
// ---------------------------------------------------------------------------
// The open line, the time-out it was opened with, the line settings it had
// before our open, and whether we turned its driver's low-latency mode on
// (and so turn it off again on close).
struct SerialPort::Line {
    int fd;
    milliseconds totalTimeout;
    serial_detail::SavedLine found;
    bool lowLatencySet;
};

SerialPort::SerialPort(LogSink &log) : log_(log) {}

SerialPort::~SerialPort() { (void)close_port(); }  // nothing more to do about a failed close

// An open while the port is open replaces the old line; the old one is closed
// then, so its descriptor and lock do not leak.
int32_t SerialPort::open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) {
    lastOpenError_ = 0;
    PortFd fd = open_exclusive(port_device_path(portName), lastOpenError_);
    if (!fd.valid()) {
        LOG_DEBUG(log_, "OpenPort fail");
        return -1;
    }
    if (!set_dcb(log_, fd.get(), baud, lastOpenError_)) {
        LOG_DEBUG(log_, "SetDCB fail");
        return -1;
    }
    if (!set_buffer(log_, fd.get())) {
        LOG_DEBUG(log_, "SetBuffer fail");
        return -1;
    }
    if (!set_timeout(log_, fd.get())) {
        LOG_DEBUG(log_, "SetTimeout fail");
        return -1;
    }
    auto line = std::make_unique<Line>(
        Line{INVALID_HANDLE, milliseconds(timeout_ms), fd.found_line(), request_low_latency(fd.get())});
    (void)close_port();  // the old line is let go whatever its close reports: the new one is ready
    line->fd = fd.release();
    line_ = std::move(line);
    return 0;
}

int32_t SerialPort::last_open_error() const { return lastOpenError_; }

int32_t SerialPort::close_port() {
    if (!line_) return 0;
    const std::unique_ptr<Line> line = std::move(line_);
    if (line->lowLatencySet) restore_latency(line->fd);
    return give_back(line->fd, line->found) == 0 ? 1 : 0;
}

// Gives up when the port takes no byte for max(timeout_ms, 1 s): a line held
// that long will not drain. An interrupted run sends nothing more.
int32_t SerialPort::write_data(const uint8_t *data, uint64_t size) {
    if (!serial_detail::write_may_start(log_, line_ != nullptr, data, size)) return -1;
    const auto stall_limit = std::max<Clock::duration>(line_->totalTimeout, MIN_WRITE_STALL);
    const uint8_t *cursor = data;
    uint64_t remainder = size;
    while (remainder != 0) {
        if (interrupt_requested()) return -1;
        const ssize_t n = write_some(line_->fd, cursor, remainder, Clock::now() + stall_limit);
        if (n < 0) return -1;
        serial_detail::dump_traffic(log_, "write", {cursor, static_cast<std::size_t>(n)});
        cursor += n;
        remainder -= static_cast<uint64_t>(n);
    }
    return 0;
}

int32_t SerialPort::read_data(uint8_t *buffer, uint64_t size) {
    lastReadCount_ = 0;
    if (!serial_detail::read_may_start(log_, line_ != nullptr, buffer, size)) return -1;
    uint64_t total = 0;
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        const Attempt a = read_attempt(line_->fd, line_->totalTimeout, buffer + total, size - total);
        total += a.got;
        lastReadCount_ = total;
        if (total == size) {
            serial_detail::dump_traffic(log_, "read", {buffer, static_cast<std::size_t>(size)});
            return 0;
        }
        if (a.status == Attempt::HUNG_UP || a.status == Attempt::INTERRUPTED) return -1;
    }
    return -1;
}

// Discards what arrived and was not read; output is left alone.
int32_t SerialPort::clear_read_buffer() { return line_ && tcflush(line_->fd, TCIFLUSH) == 0 ? 1 : 0; }
