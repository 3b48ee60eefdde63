// The pcapng writer of wire traces (see trace.h): a section header block at
// the start, an interface description block per port opening, an enhanced
// packet block per transfer. Little-endian, as the byte-order magic says.
#include <chrono>
#include <string_view>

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

std::string section_header() {
    std::string body;
    put32(body, BYTE_ORDER_MAGIC);
    put16(body, 1);  // version 1.0
    put16(body, 0);
    put64(body, ~0ull);  // section length not given
    option(body, SHB_USERAPPL, "Quillo " QUILLO_VERSION_TEXT);
    put32(body, OPT_END);
    return block(SHB_TYPE, body);
}

uint64_t microseconds_now() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

TraceFile::TraceFile(std::string path) : path_(std::move(path)) {}

TraceFile::~TraceFile() {
    if (file_) std::fclose(file_);
}

// The file is made at its first block, so that a run that opens no port leaves none.
bool TraceFile::write_block(LogSink &log, const std::string &bytes) {
    if (failed_) return false;
    if (!file_) {
        file_ = std::fopen(path_.c_str(), "wb");
        const std::string shb = section_header();
        if (!file_ || std::fwrite(shb.data(), 1, shb.size(), file_) != shb.size()) failed_ = true;
    }
    if (!failed_ && (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0))
        failed_ = true;
    if (failed_) LOG_ERROR(log, "Trace file could not be written, path = %s", path_.c_str());
    return !failed_;
}

int32_t TraceFile::add_interface(LogSink &log, const std::string &portName, uint32_t baud) {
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
    return static_cast<int32_t>(interfaces_++);
}

void TraceFile::add_transfer(LogSink &log, int32_t interface, uint32_t direction, std::span<const uint8_t> bytes,
                             const std::string &comment) {
    if (interface < 0) return;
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
    if (!comment.empty()) option(body, OPT_COMMENT, comment);
    put32(body, OPT_END);
    const std::lock_guard<std::mutex> lock(mutex_);
    (void)write_block(log, block(EPB_TYPE, body));  // reported once; the action goes on
}
