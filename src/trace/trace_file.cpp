// The pcapng writer of wire traces (see trace.h): a section header block at
// the start, an interface description block per port opening, an enhanced
// packet block per transfer. Little-endian, as the byte-order magic says.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "file_ptr.h"
#include "sha256.h"
#include "trace.h"
#include "version.h"

namespace {

constexpr uint32_t SHB_TYPE = 0x0A0D0D0Au;
constexpr uint32_t IDB_TYPE = 1;
constexpr uint32_t EPB_TYPE = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4Du;

constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_COMMENT = 1;
constexpr uint16_t SHB_USERAPPL = 4;
constexpr uint16_t IF_NAME = 2;
constexpr uint16_t IF_DESCRIPTION = 3;
constexpr uint16_t IF_SPEED = 8;
constexpr uint16_t IF_TSRESOL = 9;
constexpr uint16_t EPB_FLAGS = 2;
constexpr uint8_t MICROSECONDS = 6;

void put16(std::string &b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

void put32(std::string &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(std::string &b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}

void pad4(std::string &b) {
    while (b.size() % 4 != 0) b.push_back('\0');
}

void option(std::string &b, uint16_t code, std::string_view value) {
    put16(b, code);
    put16(b, static_cast<uint16_t>(value.size()));
    b.append(value);
    pad4(b);
}

// A whole block: type, total length, body, total length again.
std::string block(uint32_t type, const std::string &body) {
    std::string b;
    const auto total = static_cast<uint32_t>(12 + body.size());
    put32(b, type);
    put32(b, total);
    b += body;
    put32(b, total);
    return b;
}

std::string option_u64(uint64_t v) {
    std::string b;
    put64(b, v);
    return b;
}

// An option holds at most 65535 bytes; a longer comment is cut there.
void comment_option(std::string &b, std::string_view text) {
    option(b, OPT_COMMENT, text.substr(0, std::min<std::size_t>(text.size(), 0xFFFF)));
}

std::string section_header(const std::vector<std::string> &comments) {
    std::string body;
    put32(body, BYTE_ORDER_MAGIC);
    put16(body, 1);  // version 1.0
    put16(body, 0);
    put64(body, ~0ull);  // section length not given
    for (const auto &c : comments) comment_option(body, c);
    option(body, SHB_USERAPPL, "Quillo " QUILLO_VERSION_TEXT);
    put32(body, OPT_END);
    return block(SHB_TYPE, body);
}

std::string signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: break;
    }
#ifdef SIGHUP
    if (sig == SIGHUP) return "SIGHUP";
#endif
    return "signal " + std::to_string(sig);
}

// The configuration as it is when the run starts: its digest, and its text when asked for.
void add_config_lines(std::vector<std::string> &lines, const std::string &path) {
    const FilePtr f = open_file(path.c_str(), "rb");
    if (!f) {
        lines.push_back("config: " + path + " (could not be read)");
        return;
    }
    const char *share = std::getenv("QUILLO_TRACE_CONFIG");
    const bool withText = share && std::string_view(share) == "1";
    SHA256_CTX ctx;
    sha256_init(&ctx);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) != 0;) {
        sha256_update(&ctx, reinterpret_cast<const uint8_t *>(buf), static_cast<uint32_t>(n));
        if (withText) text.append(buf, n);
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    static const char *const DIGITS = "0123456789abcdef";
    std::string hexDigest;
    for (const uint8_t b : digest) {
        hexDigest += DIGITS[b >> 4];
        hexDigest += DIGITS[b & 0xF];
    }
    lines.push_back("config: " + path + " sha256 " + hexDigest);
    if (withText) lines.push_back("config text:\n" + text);
}

bool plain_shell_word(std::string_view arg) {
    if (arg.empty()) return false;
    for (const char c : arg) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("_./:=,+-@%").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

uint64_t microseconds_now() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::vector<std::string> trace_origin_lines(const TraceOrigin &origin) {
    std::vector<std::string> lines = {"command: " + origin.command, "version: " + origin.version};
    if (!origin.configPath.empty()) add_config_lines(lines, origin.configPath);
    return lines;
}

std::string shell_command_line(int argc, const char *const *argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (i) line += ' ';
        if (plain_shell_word(arg)) {
            line += arg;
            continue;
        }
        line += '\'';
        for (const char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

TraceFile::TraceFile(std::string path) : path_(std::move(path)) {}

TraceFile::~TraceFile() {
    if (file_) std::fclose(file_);
}

// The file is made at its first block, so that a run that opens no port leaves none.
bool TraceFile::write_block(LogSink &log, const std::string &bytes) {
    if (failed_ || stopped_) return false;
    if (!file_) {
        file_ = std::fopen(path_.c_str(), "wb");
        const std::string shb = section_header(header_comments_);
        if (!file_ || std::fwrite(shb.data(), 1, shb.size(), file_) != shb.size()) failed_ = true;
    }
    if (!failed_ && (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0))
        failed_ = true;
    if (failed_) LOG_ERROR(log, "Trace file could not be written, path = %s", path_.c_str());
    return !failed_;
}

int32_t TraceFile::add_interface(LogSink &log, const std::string &portName, uint32_t baud,
                                 const std::string &originComment) {
    std::string body;
    put16(body, TRACE_LINKTYPE);
    put16(body, 0);
    put32(body, 0);  // no snapshot length limit
    option(body, IF_NAME, portName);
    option(body, IF_DESCRIPTION, std::to_string(baud) + " baud 8N1");
    option(body, IF_SPEED, option_u64(baud));
    option(body, IF_TSRESOL, std::string(1, static_cast<char>(MICROSECONDS)));
    put32(body, OPT_END);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!write_block(log, block(IDB_TYPE, body))) return -1;
    const auto id = static_cast<int32_t>(interfaces_++);
    if (!originComment.empty()) (void)write_block(log, transfer_block(id, TRACE_NO_DIRECTION, {}, originComment));
    return id;
}

std::string TraceFile::origin_comment(const TraceOrigin &origin) {
    const std::vector<std::string> lines = trace_origin_lines(origin);
    std::string joined;
    for (const auto &l : lines) joined += (joined.empty() ? "" : "\n") + l;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ && header_comments_.empty()) header_comments_ = lines;
    return joined;
}

void TraceFile::add_transfer(LogSink &log, int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                             const std::string &comment) {
    if (interface < 0) return;
    const std::string b = transfer_block(interface, direction, bytes, comment);
    const std::lock_guard<std::mutex> lock(mutex_);
    (void)write_block(log, b);  // reported once; the action goes on
}

void TraceFile::add_interruption(LogSink &log, int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                                 int signal) {
    if (interface < 0) return;
    const std::string b = transfer_block(interface, direction, bytes, "interrupted by " + signal_name(signal));
    const std::lock_guard<std::mutex> lock(mutex_);
    (void)write_block(log, b);
    stopped_ = true;
}

std::string TraceFile::transfer_block(int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                                      const std::string &comment) const {
    const uint64_t ts = microseconds_now();
    std::string body;
    put32(body, static_cast<uint32_t>(interface));
    put32(body, static_cast<uint32_t>(ts >> 32));
    put32(body, static_cast<uint32_t>(ts));
    put32(body, static_cast<uint32_t>(bytes.size()));
    put32(body, static_cast<uint32_t>(bytes.size()));
    body.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    pad4(body);
    std::string flags;
    put32(flags, direction);
    option(body, EPB_FLAGS, flags);
    if (!comment.empty()) comment_option(body, comment);
    put32(body, OPT_END);
    return block(EPB_TYPE, body);
}
