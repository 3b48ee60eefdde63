// File facts on Windows: the handle behind the C stream.
#include <io.h>
#include <windows.h>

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
