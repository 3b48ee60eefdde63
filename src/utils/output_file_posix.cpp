// Output files on POSIX: no-follow open, then a check of what was opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output_file.h"

namespace {

stFileId id_of(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

enOutputOpen open_output_file(const char *path, std::span<const stFileId> keep, FILE *&out, stFileId &id) {
    out = nullptr;
    if (path == nullptr) return enOutputOpen::FAILED;
    // No O_TRUNC yet: the file is judged first. O_NONBLOCK keeps a pipe from
    // holding the open until a reader comes.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    // ELOOP: a link; ENXIO: a pipe without reader; EISDIR: a folder.
    if (fd < 0)
        return errno == ELOOP || errno == ENXIO || errno == EISDIR ? enOutputOpen::NOT_REGULAR : enOutputOpen::FAILED;
    struct stat st {};
    enOutputOpen verdict = enOutputOpen::OPENED;
    if (fstat(fd, &st) != 0)
        verdict = enOutputOpen::FAILED;
    else if (!S_ISREG(st.st_mode))
        verdict = enOutputOpen::NOT_REGULAR;
    else if (std::find(keep.begin(), keep.end(), id_of(st)) != keep.end())
        verdict = enOutputOpen::FORBIDDEN;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0)
        verdict = enOutputOpen::FAILED;
    if (verdict == enOutputOpen::FORBIDDEN) id = id_of(st);
    if (verdict == enOutputOpen::OPENED) out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        return verdict == enOutputOpen::OPENED ? enOutputOpen::FAILED : verdict;
    }
    id = id_of(st);
    return enOutputOpen::OPENED;
}
