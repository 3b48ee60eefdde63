// Output files on POSIX: the final name judged without following a link or
// opening a device, the contents written into a temporary file created
// exclusively beside it, and a rename that puts the decided file in place.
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

// What the final name holds now. `mode` is the permission set of the file
// there (what a new file would get is left to the umask).
struct FinalFacts {
    enOutputOpen verdict;
    bool exists;
    mode_t mode;
    stFileId id;
};

FinalFacts judge_final(const char *path, std::span<const stFileId> keep) {
    struct stat st {};
    if (lstat(path, &st) != 0)
        return {errno == ENOENT ? enOutputOpen::OPENED : enOutputOpen::FAILED, false, 0, {}};
    // A link, folder, device, pipe or socket is refused before it is opened:
    // opening a serial device alone can change its lines.
    if (!S_ISREG(st.st_mode)) return {enOutputOpen::NOT_REGULAR, true, 0, {}};
    // Opened for writing, not cut: the old in-place write needed that
    // permission and the replacement asks the same. The descriptor's own
    // status is what counts, should the name have changed meanwhile.
    const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {errno == ELOOP || errno == ENXIO ? enOutputOpen::NOT_REGULAR : enOutputOpen::FAILED, true, 0, {}};
    FinalFacts facts{enOutputOpen::OPENED, true, 0, {}};
    if (fstat(fd, &st) != 0) {
        facts.verdict = enOutputOpen::FAILED;
    } else if (!S_ISREG(st.st_mode)) {
        facts.verdict = enOutputOpen::NOT_REGULAR;
    } else {
        facts.mode = st.st_mode & 0777;
        facts.id = id_of(st);
        if (std::find(keep.begin(), keep.end(), facts.id) != keep.end()) facts.verdict = enOutputOpen::FORBIDDEN;
    }
    close(fd);
    return facts;
}

// A new file under a fresh temporary name beside `path`; -1 when none could be made.
int create_temp(const std::string &path, std::string &temp) {
    for (int tries = 0; tries < 100; ++tries) {
        temp = output_temp_name(path, "/");
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

enOutputOpen OutputFile::open(const char *path, std::span<const stFileId> keep, stFileId &id) {
    discard();
    if (path == nullptr || *path == '\0') return enOutputOpen::FAILED;
    const FinalFacts facts = judge_final(path, keep);
    if (facts.verdict == enOutputOpen::FORBIDDEN) id = facts.id;
    if (facts.verdict != enOutputOpen::OPENED) return facts.verdict;

    std::string temp;
    const int fd = create_temp(path, temp);
    if (fd < 0) return enOutputOpen::FAILED;
    struct stat st {};
    // The replacement keeps the permissions of the file it replaces.
    if ((facts.exists && fchmod(fd, facts.mode) != 0) || fstat(fd, &st) != 0) {
        close(fd);
        unlink(temp.c_str());
        return enOutputOpen::FAILED;
    }
    fp_ = fdopen(fd, "wb");
    if (fp_ == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return enOutputOpen::FAILED;
    }
    temp_ = std::move(temp);
    final_ = path;
    id = id_of(st);
    return enOutputOpen::OPENED;
}

bool OutputFile::commit() {
    if (fp_ == nullptr) return false;
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    const bool renamed = rename(temp_.c_str(), final_.c_str()) == 0;
    if (!renamed) unlink(temp_.c_str());
    temp_.clear();
    return closed && renamed;
}

void OutputFile::discard() {
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}
