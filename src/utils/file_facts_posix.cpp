// File facts on POSIX: the status of the open descriptor.
#include <sys/stat.h>

#include "file_facts.h"

bool regular_file_size(std::FILE *fp, uint64_t &size) {
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool file_id_of(std::FILE *fp, stFileId &id) {
    struct stat st {};
    if (fp == nullptr || fstat(fileno(fp), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

enPathKind path_kind(const char *path) {
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0) return enPathKind::ABSENT;
    return S_ISREG(st.st_mode) ? enPathKind::REGULAR : enPathKind::OTHER;
}
