// termios2: the whole line with both rates by number, the only way on Linux
// to ask for a rate that has no B constant or to see an input rate exactly.
#include "termios2_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace serial_detail {

static_assert(sizeof(struct termios2) <= sizeof(SavedLine::bytes));

namespace {

struct RateConstant {
    uint32_t baud;
    tcflag_t code;
};

constexpr RateConstant RATE_CONSTANTS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// BOTHER when the rate has no constant: the numbers rule then.
tcflag_t rate_code(uint32_t baud) {
    for (const auto &rc : RATE_CONSTANTS)
        if (rc.baud == baud) return rc.code;
    return BOTHER;
}

}  // namespace

bool save_line(int fd, SavedLine &line) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    std::memcpy(line.bytes, &tio, sizeof tio);
    return true;
}

bool restore_line(int fd, const SavedLine &line) {
    struct termios2 tio {};
    std::memcpy(&tio, line.bytes, sizeof tio);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

// Both rate fields are written. The input field is the one the C library's
// cfsetispeed() leaves alone: after a BOTHER rate it keeps BOTHER and the old
// number, and the port would report an input rate of its own. A rate with a
// constant takes it in the output field and 0 ("as the output") in the input
// field, as a freshly opened port has it; another takes BOTHER in both.
bool set_rate(int fd, uint32_t baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    const tcflag_t code = rate_code(baud);
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code == BOTHER ? BOTHER | (BOTHER << IBSHIFT) : code;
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
