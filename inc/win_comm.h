// The serial port: the one process-wide port and its five operations.
// One implementation file per platform; the protocol sees only this.
#pragma once

#include <cstdint>
#include <string>

// 0 when the port is open and configured, -1 otherwise. The port is this
// process's alone: a second opener is refused. An open while a port is open
// closes the old one once the new one is ready.
// Where the driver offers a low-latency mode (USB-serial adapters), the port
// holds it while open; the driver's previous mode comes back on close.
[[nodiscard]] int32_t open_port(const char *portName, uint32_t baud, uint32_t timeout_ms);
// Why the last open_port failed, as an errno value of <cerrno> whatever the
// platform: ENOENT (no such device), EACCES (no right to it), EBUSY (another
// program holds it), or what the OS said. 0 when the last open succeeded or
// failed for a reason of its own (a name that maps to no device, a baud rate
// the driver does not keep).
int32_t last_open_error();
// The platform's close result (non-zero on success); 0 when no port was open.
[[nodiscard]] int32_t close_port();
// In a child forked while the parent had the port open: forgets the port
// without closing it for the parent or changing its line.
void forget_port_after_fork();
// 0 when every byte was handed to the port, -1 otherwise; also -1 when the
// port takes no byte for max(timeout_ms, 1 s).
[[nodiscard]] int32_t write_data(const uint8_t *data, uint64_t size);
// 0 when exactly `size` bytes arrived, -1 otherwise: after 8 attempts of at
// most timeout_ms each (an attempt also ends 50 ms after its last byte), or at
// once when the line hangs up. With timeout_ms 0 it takes only what is there.
[[nodiscard]] int32_t read_data(uint8_t *buffer, uint64_t size);
// Discards received bytes not yet read; non-zero on success.
[[nodiscard]] int32_t clear_read_buffer();

// The device path a port name opens. POSIX: a name beginning with '/' as it
// stands, COMn as /dev/ttyS(n-1). Windows: a name of at most 4 characters as it
// stands, a longer one behind the device-namespace prefix \\.\ (COM10 and
// above need it). Empty when the name maps to nothing.
std::string port_device_path(const char *portName);

// True when the platform opens a name that holds no COM as a device path as it
// stands: on POSIX a path beginning with '/'; on Windows never, only COM names.
bool port_is_device_path(const char *portName);
