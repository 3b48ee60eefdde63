// Line rates by number through the kernel's termios2, kept apart from
// <termios.h>: the kernel's struct termios in <asm/termbits.h> clashes with it.
#pragma once

#include <cstdint>

namespace serial_detail {

// Sets both directions of the open tty to `baud` bits per second (any rate
// the driver takes, not only those with a B constant). False when refused.
bool set_rate_by_number(int fd, uint32_t baud);

// The input and output rates the driver reports, in bits per second.
bool get_rates(int fd, uint32_t &ispeed, uint32_t &ospeed);

}  // namespace serial_detail
