// The only way the protocol reaches the serial port.
#include "package.h"
#include "win_comm.h"

int32_t init_port(const char *port, uint32_t baud, uint32_t timeout) { return open_port(port, baud, timeout); }

int32_t free_port() { return close_port(); }

int32_t send_data(const uint8_t *data, uint64_t size) { return write_data(data, size); }

int32_t receive_data(uint8_t *buffer, uint64_t size) { return read_data(buffer, size); }

int32_t clear_r_buffer() { return clear_read_buffer(); }
