// Fast copy on Windows: there is no in-kernel copy between two open C streams,
// so the split always copies through its chunk buffer.
#include <io.h>

#include "fast_copy.h"

std::optional<uint32_t> fast_copy(std::FILE *, std::FILE *, uint64_t, uint32_t) { return std::nullopt; }

bool truncate_file(std::FILE *fp, uint64_t size) {
    if (std::fflush(fp) != 0) return false;
    return _chsize_s(_fileno(fp), static_cast<__int64>(size)) == 0;
}
