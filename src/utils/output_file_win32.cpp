// Output files on Windows: the final name judged without following a reparse
// point (a symbolic link or junction) or opening a device, the contents
// written into a temporary file created exclusively beside it, and
// MoveFileExA, which replaces the final file once the contents are decided.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "output_file.h"

namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

stFileId id_of(const BY_HANDLE_FILE_INFORMATION &info) {
    return {info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// OPENED when nothing is there yet or a regular file that we may write and
// that is none of `keep`; `id` is set for FORBIDDEN.
enOutputOpen judge_final(const char *path, std::span<const stFileId> keep, stFileId &id) {
    if (path_kind(path) == enPathKind::OTHER) return enOutputOpen::NOT_REGULAR;  // never opens a device
    Handle file{CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return enOutputOpen::OPENED;
        const DWORD attributes = GetFileAttributesA(path);
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        return err == ERROR_ACCESS_DENIED && folder ? enOutputOpen::NOT_REGULAR : enOutputOpen::FAILED;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info)) return enOutputOpen::FAILED;
    if (GetFileType(file.h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return enOutputOpen::NOT_REGULAR;
    if (std::find(keep.begin(), keep.end(), id_of(info)) != keep.end()) {
        id = id_of(info);
        return enOutputOpen::FORBIDDEN;
    }
    return enOutputOpen::OPENED;
}

// A new file under a fresh temporary name beside `path`.
HANDLE create_temp(const std::string &path, std::string &temp) {
    for (int tries = 0; tries < 100; ++tries) {
        temp = output_temp_name(path, "/\\:");
        const HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

enOutputOpen OutputFile::open(const char *path, std::span<const stFileId> keep, stFileId &id) {
    discard();
    if (path == nullptr || *path == '\0') return enOutputOpen::FAILED;
    const enOutputOpen verdict = judge_final(path, keep, id);
    if (verdict != enOutputOpen::OPENED) return verdict;

    std::string temp;
    Handle file{create_temp(path, temp)};
    if (file.h == INVALID_HANDLE_VALUE) return enOutputOpen::FAILED;
    BY_HANDLE_FILE_INFORMATION info{};
    const int fd = GetFileInformationByHandle(file.h, &info)
                       ? _open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_WRONLY | _O_BINARY)
                       : -1;
    if (fd < 0) {
        CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        DeleteFileA(temp.c_str());
        return enOutputOpen::FAILED;
    }
    file.h = INVALID_HANDLE_VALUE;  // the descriptor owns it now
    fp_ = _fdopen(fd, "wb");
    if (fp_ == nullptr) {
        _close(fd);
        DeleteFileA(temp.c_str());
        return enOutputOpen::FAILED;
    }
    temp_ = std::move(temp);
    final_ = path;
    id = id_of(info);
    return enOutputOpen::OPENED;
}

bool OutputFile::commit() {
    if (fp_ == nullptr) return false;
    // The file is closed first: Windows moves no file that is open without
    // delete sharing.
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    const bool moved = MoveFileExA(temp_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) DeleteFileA(temp_.c_str());
    temp_.clear();
    return closed && moved;
}

void OutputFile::discard() {
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = nullptr;
    if (!temp_.empty()) DeleteFileA(temp_.c_str());
    temp_.clear();
}
