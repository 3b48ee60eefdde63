// Whole lines appended to a file, POSIX: O_APPEND makes each write(2) land at
// the end as one piece, whoever else appends.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "events.h"

struct AppendFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

AppendFile::AppendFile() = default;
AppendFile::~AppendFile() = default;

bool AppendFile::open(const std::string &path) {
    auto h = std::make_unique<Handle>();
    h->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (h->fd < 0) return false;
    handle_ = std::move(h);
    return true;
}

// One write for the whole line; a write cut short (a full disk) is a failure
// rather than a second write that another appender's line could split.
bool AppendFile::append(std::string_view bytes) {
    if (!handle_) return false;
    for (;;) {
        const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(bytes.size());
    }
}
