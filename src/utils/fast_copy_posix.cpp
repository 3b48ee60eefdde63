// Fast copy on Linux: copy_file_range moves the bytes inside the kernel (the
// page cache is copied once, as cp does, with no buffer of ours).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fast_copy.h"

namespace {

bool kernel_copy_unsupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
}

}  // namespace

std::optional<uint32_t> fast_copy(std::FILE *in, std::FILE *out, uint32_t size) {
    off_t inPos = ftello(in);
    if (inPos < 0) return std::nullopt;  // not a seekable file
    off_t outPos = 0;
    posix_fadvise(fileno(in), inPos, size, POSIX_FADV_SEQUENTIAL);  // a hint only
    uint32_t copied = 0;
    while (copied < size) {
        const ssize_t got = copy_file_range(fileno(in), &inPos, fileno(out), &outPos, size - copied, 0);
        if (got > 0) {
            copied += static_cast<uint32_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && copied == 0 && kernel_copy_unsupported(errno)) {
            return std::nullopt;
        } else {
            break;  // end of the package, or a write error
        }
    }
    std::fseek(in, 0, SEEK_CUR);  // stdio drops what it holds before the position moves
    if (fseeko(in, inPos, SEEK_SET) != 0) return 0;
    return copied;
}

bool truncate_file(std::FILE *fp, uint64_t size) { return ftruncate(fileno(fp), static_cast<off_t>(size)) == 0; }
