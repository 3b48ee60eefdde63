// The temporary name of an output, the same on every platform.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "output_file.h"

namespace {

// A folder entry holds at most 255 characters; the prefix and the suffix take
// their share of it.
constexpr std::size_t NAME_KEPT = 200;
constexpr std::size_t SUFFIX_LEN = 6;

std::string random_suffix() {
    static constexpr char SUFFIX_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per thread; the clock keeps two processes apart where the
    // random device is a fixed sequence.
    thread_local std::mt19937_64 rng(std::random_device{}() ^
                                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string s(SUFFIX_LEN, 'X');
    for (char &c : s) c = SUFFIX_CHARS[rng() % (sizeof SUFFIX_CHARS - 1)];
    return s;
}

}  // namespace

std::string output_temp_name(std::string_view path, std::string_view separators) {
    const std::string suffix = random_suffix();
    const std::size_t cut = path.find_last_of(separators);
    const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    std::string name(path.substr(0, start));
    name.append(".").append(path.substr(start, NAME_KEPT)).append(".quillo-tmp-").append(suffix);
    return name;
}
