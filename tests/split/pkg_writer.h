// A small package writer for the split tests: header, variant blocks, field
// records and data, laid out byte by byte (little-endian), in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace pkg {

struct Image {
    std::string name;  // up to 64 bytes; exactly 64 leaves no terminator
    std::vector<uint8_t> data;
    uint32_t addr = 0;
    uint32_t flashsize = 0;
    uint32_t offset = 0;
    std::string type = "bin";
    uint16_t vt = 0;
    uint16_t vtsize = 0;
    uint32_t declared_size = UINT32_MAX;  // the record's size field; UINT32_MAX: data.size()
};

class Writer {
public:
    std::vector<uint8_t> bytes;

    Writer &header(uint32_t imagenumber, uint16_t vt = 0, uint16_t vtsize = 0) {
        text("V1.0", 8);
        u32(0x4B475031);  // magic: not checked by the reader
        u32(20240101);
        u32(imagenumber);
        text("none", 8);
        u16(vt);
        u16(vtsize);
        for (int i = 0; i < 5; ++i) u32(0xDEADBEEF);  // rsvd..rsvd4, pData: never read
        return *this;
    }

    // A variant block of `vtsize` bytes: whole 140-byte records of kind VTE_ATTRVAL, then filler.
    Writer &variant_block(uint16_t vtsize) {
        const std::size_t start = bytes.size();
        while (bytes.size() + 140 <= start + vtsize) {
            u16(1);
            u16(0);
            text("attr", 64);
            u32(7);
            bytes.resize(bytes.size() + 136 - 68, 0xEE);
        }
        bytes.resize(start + vtsize, 0xEE);
        return *this;
    }

    // The field record, its variant block (when vt and vtsize are both set) and the data.
    Writer &image(const Image &img) {
        text(img.name, 64);
        u32(img.addr);
        u32(img.flashsize);
        u32(img.offset);
        u32(img.declared_size == UINT32_MAX ? static_cast<uint32_t>(img.data.size()) : img.declared_size);
        text("ab12", 256);
        text(img.type, 16);
        u16(img.vt);
        u16(img.vtsize);
        u32(0xDEADBEEF);
        u32(0xDEADBEEF);
        if (img.vt != 0 && img.vtsize != 0) variant_block(img.vtsize);
        bytes.insert(bytes.end(), img.data.begin(), img.data.end());
        return *this;
    }

    void write(const std::string &path, std::size_t cut = SIZE_MAX) const {
        std::vector<uint8_t> out = bytes;
        if (cut < out.size()) out.resize(cut);
        qt::write_bytes(path, out);
    }

private:
    void u16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void text(const std::string &s, std::size_t width) {
        const std::size_t start = bytes.size();
        bytes.insert(bytes.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), width)));
        bytes.resize(start + width, 0);
    }
};

}  // namespace pkg
