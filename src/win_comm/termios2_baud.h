// The line as the kernel's termios2 holds it, kept apart from <termios.h>:
// the kernel's struct termios in <asm/termbits.h> clashes with it.
#pragma once

#include <cstdint>

namespace serial_detail {

// Every line setting of a tty, both rate fields and both exact rates
// included, as one opaque record (the kernel's struct termios2 inside).
struct SavedLine {
    alignas(8) unsigned char bytes[128];
};

// The tty's line settings as they are now. False when it has none (not a tty).
bool save_line(int fd, SavedLine &line);

// Puts `line` back at once: no wait for output to drain, so a line the device
// holds cannot hold up the caller. False when refused.
bool restore_line(int fd, const SavedLine &line);

// Sets both directions of the open tty to `baud` bits per second, whatever
// its rate fields held before (a rate without a B constant, an input rate of
// its own). Any rate the driver takes. False when refused.
bool set_rate(int fd, uint32_t baud);

// The input and output rates the driver reports, in bits per second.
bool get_rates(int fd, uint32_t &ispeed, uint32_t &ospeed);

}  // namespace serial_detail
