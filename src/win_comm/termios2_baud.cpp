// termios2/BOTHER: the only way on Linux to ask for a rate that has no B constant.
#include "termios2_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial_detail {

bool set_rate_by_number(int fd, uint32_t baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    // BOTHER in both the output and the input rate fields: the numbers rule.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool get_rates(int fd, uint32_t &ispeed, uint32_t &ospeed) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    ispeed = tio.c_ispeed;
    ospeed = tio.c_ospeed;
    return true;
}

}  // namespace serial_detail
