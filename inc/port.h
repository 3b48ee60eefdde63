// The serial line as the protocol sees it: five operations over one port.
// The platform's port (win_comm.h) implements it, and so do the fakes of the
// tests and fuzz targets and any wrapper (a recorder, a fault injector).
#pragma once

#include <cstdint>

class Port {
public:
    virtual ~Port() = default;

    // 0 when the port is open and configured, -1 otherwise. An open while this
    // port is open closes the old line once the new one is ready.
    [[nodiscard]] virtual int32_t open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) = 0;
    // The platform's close result (non-zero on success); 0 when nothing was open.
    [[nodiscard]] virtual int32_t close_port() = 0;
    // 0 when every byte was handed to the port, -1 otherwise.
    [[nodiscard]] virtual int32_t write_data(const uint8_t *data, uint64_t size) = 0;
    // 0 when exactly `size` bytes arrived within the port's time-outs, -1 otherwise.
    [[nodiscard]] virtual int32_t read_data(uint8_t *buffer, uint64_t size) = 0;
    // Discards received bytes not yet read; non-zero on success.
    [[nodiscard]] virtual int32_t clear_read_buffer() = 0;

    // Why the last open_port failed, as an errno value of <cerrno> (0: no
    // reason of the platform's).
    virtual int32_t last_open_error() const { return 0; }
    // How many bytes the last read_data put into its buffer, the bytes of a
    // failed read included (a recorder wants those too).
    virtual uint64_t last_read_count() const { return 0; }
    // The pause the handshake bursts keep between words: the line's own
    // timing, which a port without a wire (a fake) may skip.
    virtual void pause_ms(int32_t ms);
};
