// Facts about an open file that the standard library does not give. One
// implementation file per platform (src/utils/file_facts_*.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// The size of the open file `fp` when it is a regular file; false for a folder,
// a device or a pipe, and when the platform cannot tell.
bool regular_file_size(std::FILE *fp, uint64_t &size);

// What identifies a file whatever path names it: its device (volume) and file number.
struct stFileId {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const stFileId &) const = default;
};

// The identity of the open file `fp`; false when it cannot be told.
bool file_id_of(std::FILE *fp, stFileId &id);
