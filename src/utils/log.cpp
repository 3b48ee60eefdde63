// The one log routine, the standard output's sink and the process-wide debug switch.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform_clock.h"
#include "utils.h"

namespace {

// 0 from process start; only the value 1 turns DEBUG lines on. Calls on
// several devices at once read and set it from their threads.
std::atomic<uint32_t> debug_log{0};

constexpr std::size_t TIME_STAMP_LEN = 24;  // "YYYY-M-D hh:mm:ss:mmm" at its widest, with NUL
constexpr std::size_t TIME_STAMP_BUF = 256;

// The message as printf would write it, of any length.
std::string format_message(const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

class StdoutLog final : public LogSink {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

}  // namespace

LogSink &stdout_log() {
    static StdoutLog sink;
    return sink;
}

void set_debug(uint32_t value) { debug_log = value; }

uint32_t get_debug() { return debug_log; }

void getCurTimeStamp(char *curTime) {
    const stLocalTime now = local_time_now();
    // Formatted wide first: the caller's buffer is only promised 24 bytes.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d:%03d", now.year, now.month, now.day,
                                now.hour, now.minute, now.second, now.millisecond);
    const std::size_t len = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), TIME_STAMP_LEN - 1);
    std::memcpy(curTime, text, len);
    curTime[len] = '\0';
}

void common_log(LogSink &sink, const char *pcFileName, uint64_t line, const char *level, const char *pcFormat, ...) {
    char stamp[TIME_STAMP_BUF] = {};
    getCurTimeStamp(stamp);
    char head[TIME_STAMP_BUF + 64];
    // long is 32 bits on Windows: the 64-bit line goes through unsigned long long.
    const int n = std::snprintf(head, sizeof head, "[%s][%s][%s-%llu]:", stamp, level, pcFileName,
                                static_cast<unsigned long long>(line));
    va_list args;
    va_start(args, pcFormat);
    const std::string message = format_message(pcFormat, args);
    va_end(args);
    std::string text(head, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof head - 1));
    // A name or path from outside may hold a newline: it must not forge a line.
    text += escape_controls(message);
    text += '\n';
    sink.write(text);
}
