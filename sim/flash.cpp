/*
 * Keeps the simulated flash in one memory mapping, either shared with a file or private to the
 * process. Once open has set the mapping, write, read and erase check their range and then work on
 * the mapped bytes directly, complementing data on the way in and out. Erasing therefore means
 * storing zeros. Before open, after close and after a failed open, those three return false.
 */
#include "flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Closes the descriptor on every way out of open; the mapping stays valid without it.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::size_t PAGE = 4096;

bool all_zero(const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

Flash::~Flash() { close(); }

bool Flash::open(const std::string &path, uint32_t ap_size, uint32_t cp_size, std::string &error) {
    close();
    // Widened before adding, since two 32-bit sizes can sum past 32 bits.
    const std::size_t total = static_cast<std::size_t>(ap_size) + cp_size;
    if (total == 0) {
        error = "flash size is 0";
        return false;
    }
    void *p = MAP_FAILED;
    if (path.empty()) {
        // Anonymous memory starts as zeros, so this flash also begins erased.
        p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        Fd f{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
        struct stat st {};
        if (f.fd < 0 || fstat(f.fd, &st) != 0) {
            error = "cannot open flash file " + path + ": " + std::strerror(errno);
            return false;
        }
        // Grow only: a file made for bigger flashes keeps its contents.
        if (static_cast<std::size_t>(st.st_size) < total && ftruncate(f.fd, static_cast<off_t>(total)) != 0) {
            error = "cannot size flash file " + path + ": " + std::strerror(errno);
            return false;
        }
        p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
    }
    if (p == MAP_FAILED) {
        error = "cannot map flash " + path + ": " + std::strerror(errno);
        return false;
    }
    base_ = static_cast<uint8_t *>(p);
    mapped_ = total;
    ap_size_ = ap_size;
    cp_size_ = cp_size;
    return true;
}

void Flash::close() {
    // Makes a second close do nothing, as when the destructor follows an explicit one.
    if (!base_) return;
    msync(base_, mapped_, MS_SYNC);
    munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
}

bool Flash::write(Storage s, uint32_t off, std::span<const uint8_t> bytes) {
    if (!base_ || !contains(s, off, bytes.size())) return false;
    uint8_t *dst = at(s, off);
    // Replaces the old byte whatever it was; no erase is needed first.
    for (std::size_t i = 0; i < bytes.size(); ++i) dst[i] = static_cast<uint8_t>(~bytes[i]);
    return true;
}

bool Flash::read(Storage s, uint32_t off, std::span<uint8_t> out) const {
    if (!base_ || !contains(s, off, out.size())) return false;
    const uint8_t *src = at(s, off);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~src[i]);
    return true;
}

bool Flash::erase(Storage s, uint32_t off, uint32_t len) {
    if (!base_ || !contains(s, off, len)) return false;
    // Erased reads 0xFF, stored as 0. Pages that already are erased are left
    // alone so that a sparse file stays sparse.
    uint8_t *p = at(s, off);
    std::size_t left = len;
    while (left > 0) {
        // Steps count from off, not from file page borders: 10000 bytes go as 4096, 4096 and 1808.
        const std::size_t n = left < PAGE ? left : PAGE;
        if (!all_zero(p, n)) std::memset(p, 0, n);
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace sim
