// The kernel's termios2 reports any rate by number; its header clashes with
// <termios.h>, so it stays in a file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace sim {

uint32_t read_line_rate(int tty_fd) {
    struct termios2 tio {};
    if (ioctl(tty_fd, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

}  // namespace sim
