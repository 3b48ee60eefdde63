// Support: logging and the debug switch, small utility routines, one-shot SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "compiler.h"

// ---------------------------------------------------------------------------
// Logging. Every line: [time][LEVEL][module-line]:message, flushed, written
// to the log sink of the running action's context.
// Each module's build sets LOG_MODULE to its name ("src/action", ...), so
// log lines name the module, never one of our files.
// ---------------------------------------------------------------------------
class LogSink {
public:
    // Whole lines, each ending in '\n', written and flushed in one piece.
    virtual void write(std::string_view text) = 0;

protected:
    ~LogSink() = default;
};

// The sink of the CLI and the library: the standard output, flushed per line.
LogSink &stdout_log();

// The sink a log macro writes to: a sink itself, or a context that holds one
// (context.h adds those).
inline LogSink &log_sink_of(LogSink &sink) { return sink; }

void common_log(LogSink &sink, const char *pcFileName, uint64_t line, const char *level, const char *pcFormat, ...)
    QUILLO_PRINTF_FORMAT(5, 6);
void getCurTimeStamp(char *curTime);
// The debug switch is the process's: it carries over from one call to the next.
void set_debug(uint32_t value);
uint32_t get_debug();

#ifndef LOG_MODULE
#define LOG_MODULE "src/unknown"
#endif

#define LOG_INFO(to, ...) common_log(log_sink_of(to), LOG_MODULE, __LINE__, "INFO", __VA_ARGS__)
#define LOG_ERROR(to, ...) common_log(log_sink_of(to), LOG_MODULE, __LINE__, "ERROR", __VA_ARGS__)
// DEBUG lines are made only while the switch is exactly 1.
#define LOG_DEBUG(to, ...)                                                                             \
    do {                                                                                               \
        if (get_debug() == 1) common_log(log_sink_of(to), LOG_MODULE, __LINE__, "DEBUG", __VA_ARGS__); \
    } while (0)

// ---------------------------------------------------------------------------
// Utility routines
// ---------------------------------------------------------------------------
void *xmalloc(uint32_t size);
void xfree(void *p);
void *xrealloc(void *p, uint32_t size);
void uppercase(char *s);
void lowercase(char *s);
bool endswith(const char *str, const char *suffix);
void hex2char(uint8_t *hex);
bool hex2str(uint8_t *outString, const uint8_t *rawData, int32_t rawDataLen);
bool str2hex(uint8_t *pDest, const char *pSrc, int32_t len);
bool uchar_array_equal(const uint8_t *s1, const uint8_t *s2, int32_t len);
uint32_t get_file_size(const char *path);
void m_sleep(int32_t len);

// ---------------------------------------------------------------------------
// Numbers in text: the INI values, the request texts, the layout strings.
// Digits are read up to the first other character (no digits give 0); digits
// worth more than 32 bits give nothing, so that the caller refuses such a
// number rather than wrap it into another one. What may stand before the
// digits is the caller's form.
// ---------------------------------------------------------------------------
struct NumberForm {
    uint32_t base = 10;      // 10 or 16
    bool skipSpace = false;  // leading white space, as the C library skips it
    bool sign = false;       // an optional + or -; a negative number gives its two's complement
    bool hexPrefix = false;  // an optional 0x or 0X behind the sign
};
std::optional<uint32_t> read_number(std::string_view text, const NumberForm &form);

// One-shot SHA-256; does nothing for null pointers or a length of 0.
void sha256_calc(const uint8_t *data, uint32_t length, uint8_t *hashBuf);

// ---------------------------------------------------------------------------
// Fixed-width text fields. Both keep the field NUL-terminated.
// copy_text refuses a text that does not fit (field left empty, false);
// cut_text keeps as much as fits.
// ---------------------------------------------------------------------------
inline bool copy_text(char *dst, std::size_t width, std::string_view src) {
    if (width == 0) return false;
    if (src.size() >= width) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
    return true;
}

template <std::size_t N>
inline bool copy_text(char (&dst)[N], std::string_view src) {
    return copy_text(dst, N, src);
}

template <std::size_t N>
inline void cut_text(char (&dst)[N], std::string_view src) {
    const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// A name or path from outside, fit for one log line or hint: control
// characters (a newline would forge a line of its own) and DEL become
// \n, \r, \t or \xHH; every other byte stays as it is.
std::string escape_controls(std::string_view text);

// Text of a fixed-width field that may lack its terminator: never reads past N.
template <std::size_t N>
inline std::string_view field_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}
