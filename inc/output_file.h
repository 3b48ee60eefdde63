// Output files that a name from outside decides: opened so that a link, a
// device or a file that must not be overwritten is refused before a byte of it
// changes. One implementation file per platform (src/utils/output_file_*.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "file_facts.h"

enum class enOutputOpen {
    OPENED,
    NOT_REGULAR,  // a symbolic link (never followed), a folder, a device, a pipe
    FORBIDDEN,    // one of the files that must not be overwritten
    FAILED,       // could not be created or opened
};

// Opens `path` for writing binary data from its start: created when missing,
// never through a symbolic link, only when it is a regular file that is none
// of `keep`. It is truncated only after those checks, so a refused file is
// left as it was. On OPENED, `out` is the opened file; on OPENED and
// FORBIDDEN, `id` is the identity of the file that `path` names.
enOutputOpen open_output_file(const char *path, std::span<const stFileId> keep, FILE *&out, stFileId &id);
