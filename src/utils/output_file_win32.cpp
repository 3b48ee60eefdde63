// Output files on Windows: opened without following a reparse point (a
// symbolic link or junction), then checked before anything is cut.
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

}  // namespace

enOutputOpen open_output_file(const char *path, std::span<const stFileId> keep, FILE *&out, stFileId &id) {
    out = nullptr;
    if (path == nullptr) return enOutputOpen::FAILED;
    Handle file{CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? enOutputOpen::NOT_REGULAR : enOutputOpen::FAILED;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info)) return enOutputOpen::FAILED;
    if (GetFileType(file.h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return enOutputOpen::NOT_REGULAR;
    id = {info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    if (std::find(keep.begin(), keep.end(), id) != keep.end()) return enOutputOpen::FORBIDDEN;
    if (SetFilePointer(file.h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file.h))
        return enOutputOpen::FAILED;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_WRONLY | _O_BINARY);
    if (fd < 0) return enOutputOpen::FAILED;
    file.h = INVALID_HANDLE_VALUE;  // the descriptor owns it now
    out = _fdopen(fd, "wb");
    if (out == nullptr) {
        _close(fd);
        return enOutputOpen::FAILED;
    }
    return enOutputOpen::OPENED;
}
