// The device's flash: the AP flash and then the CP flash, kept in one file
// that outlives the simulator, each byte stored complemented so that a new
// sparse file reads as erased (0xFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

enum class Storage { Ap, Cp };

class Flash {
public:
    Flash() = default;
    ~Flash();
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;

    // Maps `path` (created or grown when needed; an empty path keeps the
    // flash in memory only). False with `error` set when that fails.
    bool open(const std::string &path, uint32_t ap_size, uint32_t cp_size, std::string &error);
    void close();

    uint32_t size(Storage s) const { return s == Storage::Ap ? ap_size_ : cp_size_; }
    // True when [off, off + len) lies inside that flash.
    bool contains(Storage s, uint64_t off, uint64_t len) const { return off <= size(s) && len <= size(s) - off; }

    // Both false, touching nothing, when the range is outside the flash.
    bool write(Storage s, uint32_t off, std::span<const uint8_t> bytes);
    bool read(Storage s, uint32_t off, std::span<uint8_t> out) const;
    bool erase(Storage s, uint32_t off, uint32_t len);

private:
    uint8_t *at(Storage s, uint32_t off) const { return base_ + (s == Storage::Ap ? 0 : ap_size_) + off; }

    uint8_t *base_ = nullptr;
    std::size_t mapped_ = 0;
    uint32_t ap_size_ = 0;
    uint32_t cp_size_ = 0;
};

}  // namespace sim
