// File facts on Windows: the handle behind the C stream.
#include <io.h>
#include <windows.h>

#include <cstring>

#include "file_facts.h"

bool regular_file_size(std::FILE *fp, uint64_t &size) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return true;
}

bool file_id_of(std::FILE *fp, stFileId &id) {
    if (fp == nullptr) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
    id = {info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

enPathKind path_kind(const char *path) {
    if (path == nullptr || *path == '\0') return enPathKind::ABSENT;
    // A device name (NUL, COM5, \\.\PIPE\x) resolves into the device space
    // wherever it stands; nothing there is a file.
    char full[MAX_PATH + 1];
    const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n > 0 && n < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0) return enPathKind::OTHER;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return enPathKind::ABSENT;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? enPathKind::OTHER : enPathKind::REGULAR;
}

// No open of a regular file waits here; what opens as something else is closed again.
FilePtr open_regular_file(const char *path, const char *mode) {
    if (path_kind(path) != enPathKind::REGULAR) return FilePtr();
    FilePtr fp = open_file(path, mode);
    uint64_t size = 0;
    if (fp && !regular_file_size(fp.get(), size)) fp.reset();
    return fp;
}
