#include "wire_log.h"

#include <cerrno>
#include <cstring>

namespace sim {

WireLog::~WireLog() {
    if (file_) std::fclose(file_);
}

bool WireLog::open(const std::string &path, std::string &error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = "cannot open wire log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Flushed per line, so that a reader sees every byte that has crossed.
void WireLog::line(char mark, std::span<const uint8_t> bytes) {
    if (!file_ || bytes.empty()) return;
    static constexpr char DIGITS[] = "0123456789abcdef";
    buf_.assign({mark, ' '});
    for (const uint8_t b : bytes) {
        buf_.push_back(DIGITS[b >> 4]);
        buf_.push_back(DIGITS[b & 0xF]);
    }
    buf_.push_back('\n');
    std::fwrite(buf_.data(), 1, buf_.size(), file_);
    std::fflush(file_);
}

}  // namespace sim
