// A file of the C library that closes itself on every path.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` with fopen's `mode`; empty for a null path or a failed open.
inline FilePtr open_file(const char *path, const char *mode) {
    return FilePtr(path ? std::fopen(path, mode) : nullptr);
}
