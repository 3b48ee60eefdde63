// Test support that every platform builds: temporary folders, small file
// writers and readers, fixture bytes, and the log lines of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qt {

namespace fs = std::filesystem;

// A fresh folder under the build's temp area, removed with the object.
class TempDir {
public:
    TempDir() {
        // A name nobody else holds: create_directory fails on an existing one.
        std::random_device seed;
        std::mt19937_64 rng(seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int tries = 0; tries < 100; ++tries) {
            const fs::path p = fs::temp_directory_path() / ("quillo-test-" + std::to_string(rng() % 1000000000000ull));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                path_ = p;
                return;
            }
        }
        throw std::runtime_error("no temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Deterministic pseudo-random bytes (xorshift), so fixtures are reproducible.
inline std::vector<uint8_t> pattern_bytes(std::size_t n, uint32_t seed = 0x12345678u) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed ? seed : 1u;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

// Lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The messages of the log lines "[time][LEVEL][module-line]:message" at a level
// ("" for any level), in order.
inline std::vector<std::string> log_messages(const std::string &out, const std::string &level = "") {
    std::vector<std::string> msgs;
    for (const auto &line : lines_of(out)) {
        if (line.empty() || line[0] != '[') continue;
        const auto lv_start = line.find("][");
        if (lv_start == std::string::npos) continue;
        const auto lv_end = line.find(']', lv_start + 2);
        if (lv_end == std::string::npos) continue;
        const std::string lv = line.substr(lv_start + 2, lv_end - lv_start - 2);
        const auto colon = line.find("]:", lv_end + 1);
        if (colon == std::string::npos) continue;
        if (!level.empty() && lv != level) continue;
        std::string msg = line.substr(colon + 2);
        if (!msg.empty() && msg.back() == '\r') msg.pop_back();  // a Windows program's line end
        msgs.push_back(msg);
    }
    return msgs;
}

inline bool contains_line(const std::vector<std::string> &msgs, const std::string &msg) {
    for (const auto &m : msgs)
        if (m == msg) return true;
    return false;
}

}  // namespace qt
