// The only way the protocol reaches the serial port: the link's port.
#include "package.h"

int32_t init_port(const Link &link, const char *port, uint32_t baud, uint32_t timeout) {
    return link.port.open_port(port, baud, timeout);
}

int32_t free_port(const Link &link) { return link.port.close_port(); }

int32_t send_data(const Link &link, const uint8_t *data, uint64_t size) { return link.port.write_data(data, size); }

int32_t receive_data(const Link &link, uint8_t *buffer, uint64_t size) { return link.port.read_data(buffer, size); }

int32_t clear_r_buffer(const Link &link) { return link.port.clear_read_buffer(); }
