/*
 * Sets up a raw pseudo-terminal pair with a non-blocking master and can publish the slave's path
 * under a symlink. open() comes first, since make_link() points at the path it stores and
 * line_rate() asks the slave it keeps open. When open() fails part way, the descriptors it got
 * stay in the members until close() or the destructor releases them.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Reads errno, so it has to run before another library call can change it.
std::string errno_text(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// Raw: no echo (an echo would answer the host's own bytes), no line
// discipline, no translation of CR or LF, no flow control.
bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

Pty::~Pty() { close(); }

bool Pty::open(std::string &error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = errno_text("posix_openpt");
        return false;
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = errno_text("grantpt/unlockpt");
        return false;
    }
    const char *name = ptsname(master_);
    if (!name) {
        error = errno_text("ptsname");
        return false;
    }
    slave_path_ = name;
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = errno_text("fcntl O_NONBLOCK");
        return false;
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = errno_text("open slave");
        return false;
    }
    if (!make_raw(slave_)) {
        error = errno_text("raw mode");
        return false;
    }
    return true;
}

bool Pty::make_link(const std::string &path, std::string &error) {
    struct stat st {};
    // lstat looks at the link itself, so even a dangling link is found and replaced, while a
    // regular file or directory is refused.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symlink";
            return false;
        }
        ::unlink(path.c_str());
    }
    if (symlink(slave_path_.c_str(), path.c_str()) != 0) {
        error = errno_text(("symlink " + path).c_str());
        return false;
    }
    link_ = path;
    return true;
}

void Pty::close() {
    // link_ is set once symlink() has succeeded, so a path make_link refused is not removed here.
    // The resets let the destructor follow an explicit close without closing anything twice.
    if (!link_.empty()) ::unlink(link_.c_str());
    link_.clear();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

uint32_t Pty::line_rate() const { return slave_ >= 0 ? read_line_rate(slave_) : 0; }

}  // namespace sim
