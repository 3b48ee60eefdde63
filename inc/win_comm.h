// The serial port of the platform: one implementation file per platform; the
// protocol sees only the Port interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port.h"
#include "utils.h"

// One serial device, opened exclusively: a second opener, in this process or
// another, is refused. Where the driver offers a low-latency mode (USB-serial
// adapters), the port holds it while open; the driver's previous mode comes
// back on close, as do the line settings. Destruction closes an open port.
// Its DEBUG lines go to the sink it was made with.
class SerialPort final : public Port {
public:
    explicit SerialPort(LogSink &log);
    ~SerialPort() override;
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    [[nodiscard]] int32_t open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) override;
    [[nodiscard]] int32_t close_port() override;
    // Also -1 when the port takes no byte for max(timeout_ms, 1 s).
    [[nodiscard]] int32_t write_data(const uint8_t *data, uint64_t size) override;
    // After 8 attempts of at most timeout_ms each (an attempt also ends 50 ms
    // after its last byte), or at once when the line hangs up. With
    // timeout_ms 0 it takes only what is there.
    [[nodiscard]] int32_t read_data(uint8_t *buffer, uint64_t size) override;
    [[nodiscard]] int32_t clear_read_buffer() override;
    // Why the last open failed, as an errno value whatever the platform:
    // ENOENT (no such device), EACCES (no right to it), EBUSY (another program
    // holds it), or what the OS said. 0 when the last open succeeded or failed
    // for a reason of its own (a name that maps to no device, a baud rate the
    // driver does not keep).
    int32_t last_open_error() const override;
    uint64_t last_read_count() const override { return lastReadCount_; }

    struct Line;  // the platform's open line

private:
    LogSink &log_;
    std::unique_ptr<Line> line_;
    int32_t lastOpenError_ = 0;
    uint64_t lastReadCount_ = 0;
};

// The device path a port name opens. POSIX: a name beginning with '/' as it
// stands, COMn as /dev/ttyS(n-1). Windows: a name of at most 4 characters as it
// stands, a longer one behind the device-namespace prefix \\.\ (COM10 and
// above need it). Empty when the name maps to nothing.
std::string port_device_path(const char *portName);

// True when the platform opens a name that holds no COM as a device path as it
// stands: on POSIX a path beginning with '/'; on Windows never, only COM names.
bool port_is_device_path(const char *portName);

// What names the device behind a port name, whatever name reaches it: two
// names give the same text exactly when they open the same device. POSIX:
// the device and file number of what the device path leads to, links
// followed (a name that leads to nothing gives its path); Windows: the device
// path, letters folded to upper case.
std::string port_identity(const char *portName);
