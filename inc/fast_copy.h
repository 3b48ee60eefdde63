// Copying bytes between two open files without a buffer of ours, where the
// platform can. One implementation file per platform (src/utils/fast_copy_*.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

// Copies up to `size` bytes from the position of `in` into the new file `out`
// at `outOffset`, and leaves `in` just after what was copied (the position of
// `out` is not used). Gives the count copied (short at the end of `in` or on
// a write error), or nothing when these files cannot be copied this way:
// nothing was consumed then, and the caller copies through its buffer.
std::optional<uint32_t> fast_copy(std::FILE *in, std::FILE *out, uint64_t outOffset, uint32_t size);

// Cuts the open file `fp` to `size` bytes; false when that fails.
bool truncate_file(std::FILE *fp, uint64_t size);
