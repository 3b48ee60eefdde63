// File facts on POSIX: the status of the open descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FilePtr open_regular_file(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) return FilePtr();
    // O_NONBLOCK: opening a FIFO to read would wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FilePtr();
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return FilePtr();
    }
    std::FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) close(fd);
    return FilePtr(fp);
}
