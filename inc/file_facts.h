// Facts about files that the standard library does not give. One
// implementation file per platform (src/utils/file_facts_*.cpp); the check
// that logs a refusal is shared (src/utils/file_facts_check.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "file_ptr.h"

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

// What a path names, links followed, told without opening it.
enum class enPathKind {
    ABSENT,   // nothing there, or nothing the caller may look at
    REGULAR,  // a regular file
    OTHER,    // a folder, a device, a pipe or a socket
};
enPathKind path_kind(const char *path);

// For a file that is read as a whole regular file (the configuration, the
// agent boot, an image, the flash layout, the package): false, with
// "Not a regular file: <path>" logged, when `path` names something else. A
// missing or unreadable path passes: the opening that follows reports it as
// it always has.
class LogSink;
bool usable_as_regular_file(LogSink &log, const char *path);

// For an image a run will burn, checked before the device is touched: false,
// with "Not a regular file: <path>" or "Image file not found: <path>" logged,
// unless `path` names a regular file.
bool image_file_present(LogSink &log, const char *path);

// Opens `path` for reading with fopen's `mode` only when it is a regular file
// (empty otherwise): a pipe or a device put there after a check never blocks
// the opening, since the file is opened without waiting and looked at first.
FilePtr open_regular_file(const char *path, const char *mode);
