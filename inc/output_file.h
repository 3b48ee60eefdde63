// Output files that a name from outside decides (a split image, a memory
// read). Each is written under a temporary name beside its final one and
// renamed into place once its contents are decided, so the final name only
// ever holds the file that was there before or a decided one: a run that is
// killed leaves at most a file named ".<name>.quillo-tmp-XXXXXX". One
// implementation file per platform (src/utils/output_file_*.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "file_facts.h"

enum class enOutputOpen {
    OPENED,
    NOT_REGULAR,  // a symbolic link (never followed), a folder, a device, a pipe
    FORBIDDEN,    // one of the files that must not be overwritten
    FAILED,       // could not be judged or the temporary file not created
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Judges what `path` names without changing it: nothing yet, or a regular
    // file (never through a symbolic link) that we may write and that is none
    // of `keep`. Then creates the temporary file beside it, exclusively, with
    // the permissions the final file would get. On OPENED, file() is the new
    // file and `id` its identity, which the final name carries after
    // commit(); on FORBIDDEN, `id` is the identity of the file `path` names.
    enOutputOpen open(const char *path, std::span<const stFileId> keep, stFileId &id);

    std::FILE *file() const { return fp_; }

    // Closes the file and renames it to the final name, whatever it holds.
    // False when the close reported a write error (it is renamed all the
    // same) or the rename failed (the temporary file is removed then, and
    // the final name keeps what it held).
    bool commit();

    // Closes and removes the temporary file; the final name keeps what it held.
    void discard();

private:
    std::FILE *fp_ = nullptr;
    std::string temp_;
    std::string final_;
};

// A fresh temporary name beside `path`: its folder (up to the last of the
// platform's `separators`), then "." and its last part (cut to keep the name
// within a folder entry's limit), ".quillo-tmp-" and six random letters or
// digits. Each call draws new ones, for the next try after a name was taken.
std::string output_temp_name(std::string_view path, std::string_view separators);
