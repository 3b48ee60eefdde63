// What every fuzz target shares: the input taken apart front to back, one
// private working folder per process, a quiet log, and the report of a
// finding (an abort, so that libFuzzer keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fz {

// The fuzz input, read front to back. Past its end every number reads 0 and
// every text is empty, so a short input still makes a whole run.
class Input {
public:
    Input(const uint8_t *data, std::size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    std::size_t left() const { return left_; }
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // A length byte (taken modulo max + 1), then that many bytes.
    std::string text(std::size_t max);
    std::vector<uint8_t> bytes(std::size_t n);
    // Everything not yet read.
    std::vector<uint8_t> rest();

private:
    const uint8_t *p_;
    std::size_t left_;
};

// The folder of this process (under TMPDIR), removed at a normal exit.
const std::string &work_dir();
std::string work_file(std::string_view name);
void write_file(const std::string &path, const void *data, std::size_t n);
void write_file(const std::string &path, std::string_view text);
bool read_file(const std::string &path, std::vector<uint8_t> &out);
bool file_exists(const std::string &path);
// Removes every entry of the working folder whose name is not listed.
void clear_work_dir(std::initializer_list<std::string_view> keep);

// The core writes its log lines on standard output; a run sends them to
// /dev/null unless QUILLO_FUZZ_LOG is set (to read them when replaying an input).
void quiet_log();

// A finding: the message on standard error, then abort().
[[noreturn]] void finding(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fz
