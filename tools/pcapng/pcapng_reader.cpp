// The trace reader (see pcapng_reader.h).
#include "pcapng_reader.h"

#include <fstream>
#include <iterator>

namespace pcapng {
namespace {

// Turns a pcapng file into a Trace. read_trace loads the whole file, then steps from block to
// block by the length each one states, checking that length before it touches the contents.
// Section header, interface and packet blocks are decoded with the little-endian helpers and
// appended to the caller's Trace, which is not cleared first. The optional fields behind a block's
// fixed part go through options, which hands them to a lambda suited to that block.
constexpr uint32_t SHB_TYPE = 0x0A0D0D0Au;
constexpr uint32_t IDB_TYPE = 1;
constexpr uint32_t EPB_TYPE = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4Du;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more would not fit
// once shifted by 24.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Calls `each(code, value, length)` for the options in [p, end).
template <class Each>
void options(const uint8_t *p, const uint8_t *end, Each each) {
    while (end - p >= 4) {
        const uint16_t code = le16(p), len = le16(p + 2);
        if (code == 0 || end - p - 4 < len) return;
        each(code, p + 4, len);
        // Values are padded to four bytes: a length of 5 takes up 8, so the step is 12. Blocks are
        // a multiple of four long, so the rounding cannot carry p past end.
        p += 4 + ((len + 3u) & ~3u);
    }
}

}  // namespace

bool read_trace(const std::string &path, Trace &trace, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t off = 0;
    while (off < d.size()) {
        if (d.size() - off < 12) {
            error = path + ": cut short at offset " + std::to_string(off);
            return false;
        }
        const uint32_t type = le32(&d[off]), len = le32(&d[off + 4]);
        if (off == 0 && type != SHB_TYPE) {
            error = path + ": not a pcapng trace";
            return false;
        }
        // The order matters: the trailing length may be read only once len is known to fit in the
        // file. The minimum of 12 also keeps off moving, as a length of 0 would loop forever.
        if (len < 12 || len % 4 != 0 || len > d.size() - off || le32(&d[off + len - 4]) != len) {
            error = path + ": bad block at offset " + std::to_string(off);
            return false;
        }
        const uint8_t *body = &d[off + 8], *end = &d[off + len - 4];
        if (off == 0 && (type != SHB_TYPE || len < 28 || le32(body) != BYTE_ORDER_MAGIC)) {
            error = path + ": not a pcapng trace (little-endian)";
            return false;
        }
        if (type == SHB_TYPE && end - body >= 16) {
            options(body + 16, end, [&](uint16_t code, const uint8_t *v, uint16_t n) {
                if (code == 1) trace.comments.emplace_back(reinterpret_cast<const char *>(v), n);
            });
        } else if (type == IDB_TYPE && end - body >= 8) {
            Interface i;
            i.linkType = le16(body);
            options(body + 8, end, [&](uint16_t code, const uint8_t *v, uint16_t n) {
                if (code == 2) i.name.assign(reinterpret_cast<const char *>(v), n);
                if (code == 3) i.description.assign(reinterpret_cast<const char *>(v), n);
                if (code == 8 && n == 8) i.speed = le64(v);
            });
            trace.interfaces.push_back(std::move(i));
        } else if (type == EPB_TYPE && end - body >= 20) {
            Transfer t;
            t.interface = le32(body);
            t.timeUs = static_cast<uint64_t>(le32(body + 4)) << 32 | le32(body + 8);
            const uint32_t captured = le32(body + 12);
            if (captured > static_cast<std::size_t>(end - body - 20)) {
                error = path + ": packet longer than its block at offset " + std::to_string(off);
                return false;
            }
            t.bytes.assign(body + 20, body + 20 + captured);
            // Options begin after the padded packet: 5 captured bytes put them at body + 28.
            options(body + 20 + ((captured + 3u) & ~3u), end, [&](uint16_t code, const uint8_t *v, uint16_t n) {
                if (code == 2 && n == 4) {
                    // The low two bits give the direction: 1 is inbound, 0 is neither, and 2
                    // leaves both flags false, as does a packet without this option.
                    t.inbound = (le32(v) & 3u) == 1;
                    t.noDirection = (le32(v) & 3u) == 0;
                }
                if (code == 1) t.comment.assign(reinterpret_cast<const char *>(v), n);
            });
            trace.transfers.push_back(std::move(t));
        }
        off += len;
    }
    return true;
}

}  // namespace pcapng
