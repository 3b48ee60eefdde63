// Whole lines appended to a file, Windows: a handle opened with
// FILE_APPEND_DATA only writes at the end, each WriteFile as one piece.
#include <windows.h>

#include "events.h"

struct AppendFile::Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

AppendFile::AppendFile() = default;
AppendFile::~AppendFile() = default;

bool AppendFile::open(const std::string &path) {
    auto handle = std::make_unique<Handle>();
    handle->h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->h == INVALID_HANDLE_VALUE) return false;
    handle_ = std::move(handle);
    return true;
}

bool AppendFile::append(std::string_view bytes) {
    if (!handle_ || bytes.size() > 0xFFFFFFFFu) return false;
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(bytes.size());
    return WriteFile(handle_->h, bytes.data(), want, &written, nullptr) && written == want;
}
