// The raw wire log (--wire): every byte the simulator receives and sends, in
// order, one line per read or write: "> <hex>" from the host, "< <hex>" to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace sim {

class WireLog {
public:
    WireLog() = default;
    ~WireLog();
    WireLog(const WireLog &) = delete;
    WireLog &operator=(const WireLog &) = delete;

    // Starts the file afresh; without a call nothing is written.
    bool open(const std::string &path, std::string &error);
    void received(std::span<const uint8_t> bytes) { line('>', bytes); }
    void sent(std::span<const uint8_t> bytes) { line('<', bytes); }

private:
    void line(char mark, std::span<const uint8_t> bytes);
    std::FILE *file_ = nullptr;
    std::string buf_;
};

}  // namespace sim
