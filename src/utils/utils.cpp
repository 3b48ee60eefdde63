// Small stateless helpers: heap blocks, case folding, hex text, numbers in
// text, file size.
// m_sleep lives with the platform's clock.
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "file_facts.h"
#include "file_ptr.h"
#include "utils.h"

namespace {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One hex digit of str2hex: no character is rejected, others give a meaningless nibble.
constexpr uint8_t hex_digit_value(char c) {
    auto v = static_cast<uint8_t>(static_cast<uint8_t>(ascii_upper(c)) - 0x30u);
    if (v > 9) v = static_cast<uint8_t>(v - 7u);
    return v;
}

// A digit's value in any base up to 16; 16 for any other character.
constexpr uint32_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 16;
}

constexpr bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void *xmalloc(uint32_t size) {
    if (size == 0) return nullptr;
    void *p = std::calloc(size, 1);
    if (p == nullptr) std::abort();
    return p;
}

void xfree(void *p) { std::free(p); }

void *xrealloc(void *p, uint32_t size) {
    if (size == 0) {
        // Shrinking to nothing releases the block rather than relying on realloc(p, 0).
        std::free(p);
        return nullptr;
    }
    void *q = std::realloc(p, size);
    if (q == nullptr) std::abort();
    return q;
}

void uppercase(char *s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) *s = ascii_upper(*s);
}

void lowercase(char *s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) *s = ascii_lower(*s);
}

bool endswith(const char *str, const char *suffix) {
    if (str == nullptr || suffix == nullptr) return false;
    const std::size_t len = std::strlen(str);
    const std::size_t suffix_len = std::strlen(suffix);
    return len > suffix_len && std::memcmp(str + len - suffix_len, suffix, suffix_len) == 0;
}

void hex2char(uint8_t *hex) {
    if (hex == nullptr) return;
    if (*hex <= 9)
        *hex = static_cast<uint8_t>(*hex + 0x30);
    else if (*hex <= 15)
        *hex = static_cast<uint8_t>(*hex + 0x37);
    else
        *hex = 0xFF;
}

bool hex2str(uint8_t *outString, const uint8_t *rawData, int32_t rawDataLen) {
    if (outString == nullptr || rawData == nullptr) return false;
    for (int32_t i = 0; i < rawDataLen; ++i) {
        uint8_t high = rawData[i] >> 4;
        uint8_t low = rawData[i] & 0x0F;
        hex2char(&high);
        hex2char(&low);
        outString[2 * i] = high;
        outString[2 * i + 1] = low;
    }
    return true;
}

bool str2hex(uint8_t *pDest, const char *pSrc, int32_t len) {
    if (pDest == nullptr || pSrc == nullptr) return false;
    for (int32_t i = 0; i < len; ++i) {
        const uint8_t high = hex_digit_value(pSrc[2 * i]);
        const uint8_t low = hex_digit_value(pSrc[2 * i + 1]);
        pDest[i] = static_cast<uint8_t>(high * 16u + low);
    }
    return true;
}

bool uchar_array_equal(const uint8_t *s1, const uint8_t *s2, int32_t len) {
    const auto count = static_cast<uint32_t>(len);
    if (count > 4) return false;
    if (count == 0) return true;
    if (s1 == nullptr || s2 == nullptr) return false;
    return std::memcmp(s1, s2, count) == 0;
}

std::optional<uint32_t> read_number(std::string_view text, const NumberForm &form) {
    std::size_t i = 0;
    if (form.skipSpace)
        while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (form.sign && i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (form.hexPrefix && (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X")) i += 2;
    uint64_t value = 0;
    for (; i < text.size() && digit_value(text[i]) < form.base; ++i) {
        value = value * form.base + digit_value(text[i]);
        if (value > UINT32_MAX) return std::nullopt;
    }
    const auto magnitude = static_cast<uint32_t>(value);
    return negative ? 0u - magnitude : magnitude;
}

uint32_t get_file_size(const char *path) {
    if (path == nullptr) return 0;
    const FilePtr fp = open_file(path, "rb");
    if (!fp) return 0;
    uint64_t size = 0;
    // A folder opens on POSIX but is no file; a size beyond 32 bits would be reported wrapped.
    if (!regular_file_size(fp.get(), size) || size > std::numeric_limits<uint32_t>::max()) return 0;
    return static_cast<uint32_t>(size);
}

std::string escape_controls(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(ch);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0f]);
        }
    }
    return out;
}
