// The serial port on Windows: one COM port through the Win32 communications
// calls, synchronous transfers bounded by the driver's time-outs.
//
// The driver does the waiting: a read call ends `timeout_ms` after it began,
// 50 ms after the last byte once bytes flow, or when the count is complete; a
// write call ends at the latest `timeout_ms` after it began. Between calls an
// interruption (Ctrl-C, a closed console) fails the transfer, so an
// interrupted run stops within one call and closes the port. Closing gives
// the port back the line settings it had.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "interrupt.h"
#include "port_common.h"
#include "utils.h"
#include "win_comm.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD INPUT_QUEUE = 4096;
constexpr DWORD OUTPUT_QUEUE = 81920;
constexpr DWORD BYTE_GAP_MS = 50;
constexpr int READ_ATTEMPTS = 8;
// One platform call moves at most a DWORD's count.
constexpr uint64_t CALL_MAX = MAXDWORD;
// A write that takes no byte at all for this long (or for timeout_ms when that
// is longer) fails: the device has stopped draining the line.
constexpr milliseconds MIN_WRITE_STALL{1000};

// The open's failure in the errno terms of the interface. A COM port that
// another program holds is refused as access denied or a sharing violation.
int errno_of_open_failure(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EBUSY;
    default: return EIO;
    }
}

// The handle being opened: given back its line settings once they were
// changed, and closed, on every failed step.
class PortHandle {
public:
    explicit PortHandle(HANDLE h) : h_(h) {}
    ~PortHandle() {
        if (!valid()) return;
        if (changed_) (void)SetCommState(h_, &found_);
        CloseHandle(h_);
    }
    PortHandle(const PortHandle &) = delete;
    PortHandle &operator=(const PortHandle &) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    const DCB &found_dcb() const { return found_; }
    // The settings to give back should a later step fail.
    void keep_found(const DCB &found) {
        found_ = found;
        changed_ = true;
    }
    HANDLE release() {
        changed_ = false;
        return std::exchange(h_, INVALID_HANDLE_VALUE);
    }

private:
    HANDLE h_;
    bool changed_ = false;
    DCB found_{};
};

// Read and write, no sharing (a second opener is refused), only an existing
// device, synchronous transfers.
HANDLE open_device(const std::string &path) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// 8N1 at `baud`; flow control, the DTR and RTS lines and the special
// characters keep what the port reports. `found` receives the settings the
// port reported, before any change, to be given back on close.
bool set_dcb(LogSink &log, HANDLE handle, uint32_t baud, std::optional<DCB> &found) {
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_DEBUG(log, "SetDCB, invalid handle");
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Without the port's own settings there is nothing to keep or give back.
    if (!GetCommState(handle, &dcb)) return false;
    found = dcb;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return SetCommState(handle, &dcb) != 0;
}

bool set_buffer(LogSink &log, HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_DEBUG(log, "Set_buffer, invalid handle");
        return false;
    }
    return SetupComm(handle, INPUT_QUEUE, OUTPUT_QUEUE) != 0;
}

bool set_timeout(LogSink &log, HANDLE handle, uint32_t timeout_ms) {
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_DEBUG(log, "Set_timeout, invalid handle");
        return false;
    }
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(handle, &t)) return false;
    t.ReadIntervalTimeout = BYTE_GAP_MS;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = timeout_ms;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = timeout_ms;
    return SetCommTimeouts(handle, &t) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The five operations
// ---------------------------------------------------------------------------
// The open line, the time-out it was opened with, and the line settings the
// port had before our open.
struct SerialPort::Line {
    HANDLE handle;
    milliseconds totalTimeout;
    DCB found;
};

SerialPort::SerialPort(LogSink &log) : log_(log) {}

SerialPort::~SerialPort() { (void)close_port(); }  // nothing more to do about a failed close

// An open while the port is open replaces the old line; the old one is closed
// then, so its handle does not leak.
int32_t SerialPort::open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) {
    lastOpenError_ = 0;
    const std::string path = port_device_path(portName);
    PortHandle h(open_device(path));
    if (!h.valid()) {
        if (!path.empty()) lastOpenError_ = errno_of_open_failure(GetLastError());
        LOG_DEBUG(log_, "OpenPort fail");
        return -1;
    }
    std::optional<DCB> found;
    const bool dcbSet = set_dcb(log_, h.get(), baud, found);
    if (found) h.keep_found(*found);  // a refused write may still have taken part
    if (!dcbSet) {
        LOG_DEBUG(log_, "SetDCB fail");
        return -1;
    }
    if (!set_buffer(log_, h.get())) {
        LOG_DEBUG(log_, "SetBuffer fail");
        return -1;
    }
    if (!set_timeout(log_, h.get(), timeout_ms)) {
        LOG_DEBUG(log_, "SetTimeout fail");
        return -1;
    }
    auto line = std::make_unique<Line>(Line{INVALID_HANDLE_VALUE, milliseconds(timeout_ms), h.found_dcb()});
    (void)close_port();  // the old line is let go whatever its close reports: the new one is ready
    line->handle = h.release();
    line_ = std::move(line);
    return 0;
}

int32_t SerialPort::last_open_error() const { return lastOpenError_; }

// The line settings go back before the handle closes; that takes effect at
// once and waits for no held line.
int32_t SerialPort::close_port() {
    if (!line_) return 0;
    const std::unique_ptr<Line> line = std::move(line_);
    (void)SetCommState(line->handle, &line->found);  // the port is closing: nothing more to do
    return CloseHandle(line->handle) ? 1 : 0;
}

// Each write call offers the whole remainder. A call that takes nothing (the
// write time-out passed while the device held the line) is repeated, for at
// most max(timeout_ms, 1 s) without progress.
int32_t SerialPort::write_data(const uint8_t *data, uint64_t size) {
    if (!serial_detail::write_may_start(log_, line_ != nullptr, data, size)) return -1;
    const auto stall_limit = std::max<Clock::duration>(line_->totalTimeout, MIN_WRITE_STALL);
    auto last_progress = Clock::now();
    const uint8_t *cursor = data;
    uint64_t remainder = size;
    while (remainder != 0) {
        if (interrupt_requested()) return -1;
        DWORD taken = 0;
        if (!WriteFile(line_->handle, cursor, static_cast<DWORD>(std::min(remainder, CALL_MAX)), &taken, nullptr))
            return -1;
        serial_detail::dump_traffic(log_, "write", {cursor, static_cast<std::size_t>(taken)});
        if (taken == 0) {
            if (Clock::now() - last_progress >= stall_limit) return -1;
            continue;
        }
        last_progress = Clock::now();
        cursor += taken;
        remainder -= taken;
    }
    return 0;
}

int32_t SerialPort::read_data(uint8_t *buffer, uint64_t size) {
    lastReadCount_ = 0;
    if (!serial_detail::read_may_start(log_, line_ != nullptr, buffer, size)) return -1;
    if (size > CALL_MAX) return -1;  // no caller comes near: a transfer is a 32-bit count
    uint64_t total = 0;
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        if (interrupt_requested()) return -1;
        DWORD got = 0;
        // A failed call uses up its attempt like a silent one.
        if (!ReadFile(line_->handle, buffer + total, static_cast<DWORD>(size - total), &got, nullptr)) continue;
        total += got;
        lastReadCount_ = total;
        if (total == size) {
            serial_detail::dump_traffic(log_, "read", {buffer, static_cast<std::size_t>(size)});
            return 0;
        }
    }
    return -1;
}

// Discards what arrived and was not read, and aborts a pending read; output is
// left alone.
int32_t SerialPort::clear_read_buffer() {
    return line_ && PurgeComm(line_->handle, PURGE_RXCLEAR | PURGE_RXABORT) ? 1 : 0;
}
