// Fast copy on Linux: splice moves the bytes through a pipe of our own inside
// the kernel (the page cache is copied once, as cp does, with no buffer of
// ours). The pipe is enlarged to 256 KiB: with the 64 KiB that
// copy_file_range uses, a source whose place within a page differs from the
// destination's (every image of a package) costs about a third more than cp's
// copy of an aligned file; with 256 KiB it costs the same, and larger pipes
// were slower again (measured on ext4).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "fast_copy.h"

namespace {

constexpr int PIPE_BYTES = 256 << 10;

bool kernel_copy_unsupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
}

// Both ends of a pipe, closed with the object.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (const int f : fd)
            if (f >= 0) close(f);
    }
};

// Moves `len` bytes that sit in the pipe into `out` at `outPos`; the count
// written (short on a write error, whose number is left in `err`).
uint32_t drain(const Pipe &pipe, int out, loff_t &outPos, uint32_t len, int &err) {
    uint32_t written = 0;
    err = 0;
    while (written < len) {
        const ssize_t got = splice(pipe.fd[0], nullptr, out, &outPos, len - written, SPLICE_F_MOVE);
        if (got > 0) {
            written += static_cast<uint32_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            err = got < 0 ? errno : EIO;
            break;
        }
    }
    return written;
}

}  // namespace

std::optional<uint32_t> fast_copy(std::FILE *in, std::FILE *out, uint64_t outOffset, uint32_t size) {
    const off_t start = ftello(in);
    if (start < 0) return std::nullopt;  // not a seekable file
    Pipe pipe;
    if (pipe2(pipe.fd, O_CLOEXEC) != 0) return std::nullopt;
    // A smaller pipe (the system's limit may be lower) only costs speed.
    const int room = fcntl(pipe.fd[1], F_SETPIPE_SZ, PIPE_BYTES) > 0 ? PIPE_BYTES : fcntl(pipe.fd[1], F_GETPIPE_SZ);
    if (room <= 0) return std::nullopt;
    posix_fadvise(fileno(in), start, size, POSIX_FADV_SEQUENTIAL);  // a hint only

    loff_t inPos = start;
    loff_t outPos = static_cast<loff_t>(outOffset);
    uint32_t copied = 0;
    while (copied < size) {
        const uint32_t want = size - copied < static_cast<uint32_t>(room) ? size - copied : static_cast<uint32_t>(room);
        const ssize_t got = splice(fileno(in), &inPos, pipe.fd[1], nullptr, want, SPLICE_F_MOVE);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && copied == 0 && kernel_copy_unsupported(errno)) return std::nullopt;
        if (got <= 0) break;  // end of the package, or a read error
        int err = 0;
        const uint32_t written = drain(pipe, fileno(out), outPos, static_cast<uint32_t>(got), err);
        if (written == 0 && copied == 0 && kernel_copy_unsupported(err)) return std::nullopt;
        copied += written;
        if (written != static_cast<uint32_t>(got)) break;  // a write error
    }
    // The package continues after what reached the file; stdio drops what it
    // holds before the position moves.
    std::fseek(in, 0, SEEK_CUR);
    if (fseeko(in, start + static_cast<off_t>(copied), SEEK_SET) != 0) return 0;
    return copied;
}

bool truncate_file(std::FILE *fp, uint64_t size) { return ftruncate(fileno(fp), static_cast<off_t>(size)) == 0; }
