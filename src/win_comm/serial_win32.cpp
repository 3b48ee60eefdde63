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

// The one open port, the time-out it was opened with, and the line settings
// the port had before our open.
HANDLE g_handle = INVALID_HANDLE_VALUE;
milliseconds g_total_timeout{0};
DCB g_found_dcb{};
// Why the last open_port failed, as an errno value (0: no platform reason).
int g_last_open_error = 0;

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
bool set_dcb(HANDLE handle, uint32_t baud, std::optional<DCB> &found) {
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_DEBUG("SetDCB, invalid handle");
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

bool set_buffer(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_DEBUG("Set_buffer, invalid handle");
        return false;
    }
    return SetupComm(handle, INPUT_QUEUE, OUTPUT_QUEUE) != 0;
}

bool set_timeout(HANDLE handle, uint32_t timeout_ms) {
    if (handle == INVALID_HANDLE_VALUE) {
        LOG_DEBUG("Set_timeout, invalid handle");
        return false;
    }
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(handle, &t)) return false;
    t.ReadIntervalTimeout = BYTE_GAP_MS;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = timeout_ms;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = timeout_ms;
    if (SetCommTimeouts(handle, &t) == 0) return false;
    g_total_timeout = milliseconds(timeout_ms);
    return true;
}

// Changes the rate of the open port. The actions reopen the port instead.
[[maybe_unused]] bool set_baud(uint32_t baud) {
    std::optional<DCB> current;
    return set_dcb(g_handle, baud, current);
}

}  // namespace

// ---------------------------------------------------------------------------
// The five operations
// ---------------------------------------------------------------------------
// An open while a port is open replaces it; the old port is closed then, so
// its handle does not leak.
int32_t open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) {
    g_last_open_error = 0;
    const std::string path = port_device_path(portName);
    PortHandle h(open_device(path));
    if (!h.valid()) {
        if (!path.empty()) g_last_open_error = errno_of_open_failure(GetLastError());
        LOG_DEBUG("OpenPort fail");
        return -1;
    }
    std::optional<DCB> found;
    const bool dcbSet = set_dcb(h.get(), baud, found);
    if (found) h.keep_found(*found);  // a refused write may still have taken part
    if (!dcbSet) {
        LOG_DEBUG("SetDCB fail");
        return -1;
    }
    if (!set_buffer(h.get())) {
        LOG_DEBUG("SetBuffer fail");
        return -1;
    }
    if (!set_timeout(h.get(), timeout_ms)) {
        LOG_DEBUG("SetTimeout fail");
        return -1;
    }
    (void)close_port();  // the old port is let go whatever its close reports: the new one is ready
    g_found_dcb = h.found_dcb();
    g_handle = h.release();
    return 0;
}

int32_t last_open_error() { return g_last_open_error; }

// Windows has no fork(): there is never a parent's port to forget.
void forget_port_after_fork() {}

// The line settings go back before the handle closes; that takes effect at
// once and waits for no held line.
int32_t close_port() {
    if (g_handle == INVALID_HANDLE_VALUE) return 0;
    const HANDLE h = std::exchange(g_handle, INVALID_HANDLE_VALUE);
    (void)SetCommState(h, &g_found_dcb);  // the port is closing: nothing more to do
    return CloseHandle(h) ? 1 : 0;
}

// Each write call offers the whole remainder. A call that takes nothing (the
// write time-out passed while the device held the line) is repeated, for at
// most max(timeout_ms, 1 s) without progress.
int32_t write_data(const uint8_t *data, uint64_t size) {
    if (!serial_detail::write_may_start(g_handle != INVALID_HANDLE_VALUE, data, size)) return -1;
    const auto stall_limit = std::max<Clock::duration>(g_total_timeout, MIN_WRITE_STALL);
    auto last_progress = Clock::now();
    const uint8_t *cursor = data;
    uint64_t remainder = size;
    while (remainder != 0) {
        if (interrupt_requested()) return -1;
        DWORD taken = 0;
        if (!WriteFile(g_handle, cursor, static_cast<DWORD>(std::min(remainder, CALL_MAX)), &taken, nullptr))
            return -1;
        serial_detail::dump_traffic("write", {cursor, static_cast<std::size_t>(taken)});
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

int32_t read_data(uint8_t *buffer, uint64_t size) {
    if (!serial_detail::read_may_start(g_handle != INVALID_HANDLE_VALUE, buffer, size)) return -1;
    if (size > CALL_MAX) return -1;  // no caller comes near: a transfer is a 32-bit count
    uint64_t total = 0;
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        if (interrupt_requested()) return -1;
        DWORD got = 0;
        // A failed call uses up its attempt like a silent one.
        if (!ReadFile(g_handle, buffer + total, static_cast<DWORD>(size - total), &got, nullptr)) continue;
        total += got;
        if (total == size) {
            serial_detail::dump_traffic("read", {buffer, static_cast<std::size_t>(size)});
            return 0;
        }
    }
    return -1;
}

// Discards what arrived and was not read, and aborts a pending read; output is
// left alone.
int32_t clear_read_buffer() { return PurgeComm(g_handle, PURGE_RXCLEAR | PURGE_RXABORT) ? 1 : 0; }
