// The trace decoder (see trace_decoder.h).
#include "trace_decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "crc.h"
#include "sha256.h"
#include "wire_records.h"

namespace trace_decode {
namespace {

// Rebuilds the exchange between host and device from the packets of a trace. Decoder::run checks
// the trace, then feeds each transfer into the byte stream of its port and direction, from which
// host_step and dev_step cut handshake words, frames, AT lines and answers. What the host sent
// last is kept in PortState::expect and decides how the device's next bytes are read, so packets
// must be handled in file order. Results collect in Decoded as display lines, units with their
// stream offsets and a summary; the render functions turn these into text.
constexpr uint16_t TRACE_LINKTYPE = 147;
// Start of a packet comment that marks an interruption; transfer() tests for it before it looks at
// the direction.
constexpr const char *INTERRUPTED = "interrupted by ";

// The second byte of each pair is the complement of the first: 0xCD with 0x32, 0x4C with 0xB3.
// Both must match before bytes are taken for a frame head.
constexpr uint8_t CMD_ORDER = 0xCD;
constexpr uint8_t CMD_NORDER = 0x32;
constexpr uint8_t LPC_ORDER = 0x4C;
constexpr uint8_t LPC_NORDER = 0xB3;

// The words as le32 reads them: DL_WORD is 00 D3 02 2B on the wire. A further word would have to
// be added to is_sync_word and handshake_name too.
constexpr uint32_t DL_WORD = 0x2B02D300u;
constexpr uint32_t AG_WORD = 0x2B02D3AAu;
constexpr uint32_t LPC_WORD = 0x2B02D3CDu;

constexpr std::size_t FRAME_HEAD = 8;
constexpr std::size_t ANSWER_HEAD = 6;
constexpr std::size_t CHECK = 4;
constexpr std::size_t WORD_LEN = 4;
constexpr std::size_t DL_ECHO_LEN = 5;  // the boot ROM adds a zero byte
// What the host takes as an answer's data before it refuses the answer.
constexpr std::size_t CMD_ANSWER_CAP = 30;
constexpr std::size_t WORD_ANSWER_CAP = 4;
constexpr std::size_t LPC_ANSWER_CAP = 255;
constexpr std::size_t BURN_STATUS_MAX = 4;
constexpr uint32_t BURN_STATUS_PRESET = 0x0000FFFFu;
constexpr std::size_t AT_LINE_MAX = 50;  // the host's AT buffer, CR LF included
constexpr std::size_t HEADER_LEN = 272;
constexpr std::size_t HEADER_DIGEST_AT = 32;
constexpr std::size_t HEADER_DIGEST_LEN = 32;
constexpr uint32_t HEADER_ID = 0x54494D48u;
constexpr uint8_t CP_SELECTOR[2] = {0x01, 0xE1};
constexpr const char *RESET_ACK = "ZzZzZzZz";
constexpr std::size_t HEX_SHOWN = 16;
constexpr std::size_t COMPACT_AT = 1u << 16;
constexpr std::size_t NAME_WIDTH = 22;
constexpr std::size_t FRAMING_WIDTH = 9;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le24(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}
uint32_t le32(const uint8_t *p) { return le24(p) | static_cast<uint32_t>(p[3]) << 24; }

// digits is a minimum width: hex(0x1E, 4) gives "0x001e", and a longer value is not cut. The do
// loop runs once even for 0, which gives "0x0".
std::string hex(uint64_t v, int digits = 0) {
    static const char *const DIGITS = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), DIGITS[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
    return "0x" + s;
}

// Shows at most HEX_SHOWN bytes and then " ...", so that a long run of stray bytes still makes a
// readable line.
std::string hex_bytes(const uint8_t *p, std::size_t n) {
    static const char *const DIGITS = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n && i < HEX_SHOWN; ++i) {
        if (i) s += ' ';
        s += DIGITS[p[i] >> 4];
        s += DIGITS[p[i] & 0xF];
    }
    if (n > HEX_SHOWN) s += " ...";
    return s;
}

std::string count_of(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Text as it can be shown on one line: control and non-ASCII bytes escaped.
std::string quoted(const uint8_t *p, std::size_t n) {
    static const char *const DIGITS = "0123456789abcdef";
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c == '"' || c == '\\')
            s += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F)
            s += static_cast<char>(c);
        else {
            s += "\\x";
            s += DIGITS[c >> 4];
            s += DIGITS[c & 0xF];
        }
    }
    return s + "\"";
}

// Reads four bytes, so the caller checks the length first. The last three bytes are the same in
// each word; the first tells them apart.
bool is_sync_word(const uint8_t *p) {
    return p[1] == 0xD3 && p[2] == 0x02 && p[3] == 0x2B && (p[0] == 0x00 || p[0] == 0xAA || p[0] == 0xCD);
}

bool has_order_ids(const uint8_t *p) {
    // Bytes 2 and 3 must come from the same pair; a mix of the two pairs is no frame head.
    return (p[2] == CMD_ORDER && p[3] == CMD_NORDER) || (p[2] == LPC_ORDER && p[3] == LPC_NORDER);
}

bool is_lpc(const uint8_t *p) { return p[2] == LPC_ORDER && p[3] == LPC_NORDER; }

// The default can stand for the LPC word because the words passed in have been through
// is_sync_word, which admits just the three.
const char *handshake_name(uint32_t word) {
    switch (word) {
    case DL_WORD: return "dl-boot";
    case AG_WORD: return "agent";
    default: return "lpc";
    }
}

// The framing chooses the table before the command byte is looked at, so one byte value can have a
// different name under LPC.
std::string command_name(Framing f, uint8_t cmd) {
    if (f == Framing::Lpc) {
        switch (cmd) {
        case LPC_FLASH_ERASE: return "lpc erase";
        case LPC_READ_MEM: return "lpc read-mem";
        case LPC_BURN_ONE: return "lpc burn-one";
        case LPC_GET_BURN_STATUS: return "lpc burn-status";
        case LPC_SYS_RST: return "lpc reset";
        default: return "lpc cmd " + hex(cmd, 2);
        }
    }
    switch (cmd) {
    case CMD_GET_VERSION: return "get-version";
    case CMD_SEL_IMAGE: return "sel-image";
    case CMD_VERIFY_IMAGE: return "verify-image";
    case CMD_DATA_HEAD: return "data-head";
    case CMD_DOWNLOAD_DATA: return "download-data";
    case CMD_DONE: return "done";
    case CMD_DISCONNECT: return "disconnect";
    default: return "cmd " + hex(cmd, 2);
    }
}

std::string image_name(uint32_t id) {
    switch (id) {
    case 0x4F424D49u: return "boot loader";
    case 0x444B4249u: return "AP";
    case 0x43504249u: return "CP";
    case 0x464C5849u: return "flex file";
    case HEADER_ID: return "header";
    default: return "unknown";
    }
}

std::string image_text(uint32_t id) { return hex(id, 8) + " (" + image_name(id) + ")"; }

const char *ok_bad(bool ok) { return ok ? " ok" : " BAD"; }

// Joins with one space and ignores empty text, so optional parts can be passed without a test at
// the call.
void append(std::string &to, const std::string &what) {
    if (what.empty()) return;
    if (!to.empty()) to += ' ';
    to += what;
}

// Who is taken to be listening on the port, from the last sync word or, at first, an AT line. It
// matters because boot ROM and agent frames carry the same order ids and differ in length field
// and check value.
enum class Stage { Unknown, App, Rom, Agent };

// One direction of one port: the bytes not yet decoded, and where each
// packet began, for the time of the unit that starts in it.
struct Stream {
    std::vector<uint8_t> buf;
    // The bytes before pos are decoded already and stay in buf until append drops them. base + pos
    // is the stream offset of the next byte, which compaction leaves unchanged.
    std::size_t pos = 0;
    uint64_t base = 0;  // stream offset of buf[0]
    uint64_t total = 0;
    struct Start {
        uint64_t offset;
        int64_t time;
        uint64_t packet;
    };
    // In ascending offset order. After trim the front entry is the packet that holds the next
    // undecoded byte, which is what time() relies on.
    std::deque<Start> starts;

    std::size_t avail() const { return buf.size() - pos; }
    // The pointer holds until the next append; consume moves pos without touching the bytes. It is
    // not const because host_frame alters a byte of the head for a moment.
    uint8_t *data() { return buf.data() + pos; }
    uint64_t offset() const { return base + pos; }
    int64_t time() const { return starts.empty() ? 0 : starts.front().time; }
    // The packet that holds the byte at `at` (not yet consumed).
    Start packet_at(uint64_t at) const {
        // Packet 0 means that none was found, since packets are numbered from 1; add_unit tests
        // for it.
        Start found{0, 0, 0};
        for (const Start &s : starts) {
            if (s.offset > at) break;
            found = s;
        }
        return found;
    }

    void append(const std::vector<uint8_t> &bytes, int64_t t, uint64_t packet) {
        if (bytes.empty()) return;
        // Consumed bytes are dropped when nothing is left to decode or when 65536 have piled up,
        // so the erase does not shift the buffer on each append. base grows by as much as pos
        // loses.
        if (pos == buf.size() || pos >= COMPACT_AT) {
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
            base += pos;
            pos = 0;
        }
        // total is still the offset of this packet's first byte here, so it must be recorded
        // before it grows. Empty packets returned above, as they would put two starts at one
        // offset.
        starts.push_back({total, t, packet});
        buf.insert(buf.end(), bytes.begin(), bytes.end());
        total += bytes.size();
        trim();
    }
    void consume(std::size_t n) {
        pos += n;
        trim();
    }
    // With starts at 0, 10 and 25 and the next byte at 10, the entry for 0 goes and the one for 10
    // becomes the front. The last entry stays even when its bytes are used up; append calls trim
    // again to drop it then.
    void trim() {
        while (starts.size() > 1 && starts[1].offset <= offset()) starts.pop_front();
    }
};

// What the host waits for after its last transfer out.
struct Expect {
    // Kind decides how dev_step reads the next device bytes and which of the fields below count.
    // Assigning {} returns to None, nothing awaited.
    enum class Kind { None, Sync, Command, At } kind = Kind::None;
    uint32_t word = 0;              // Sync
    // Compared with the first four bytes of the answer by head_answers.
    std::array<uint8_t, 4> head{};  // Command: cmd, index, order ids as sent
    Framing framing = Framing::None;
    // The most data bytes the host takes in this command's answer; an answer that announces more
    // is refused after its head.
    std::size_t cap = 0;
    uint32_t asked = 0;  // read-mem: the bytes asked for
    std::string name;
    uint32_t attempt = 1;  // Command: how many times in a row this frame went out
    uint64_t packet = 0;   // the packet the host's unit ended in, and its time
    int64_t packetTimeUs = 0;
};

// A command the host gave up waiting for; its answer may still come.
struct Unanswered {
    uint8_t cmd;
    uint32_t attempt;
};
// Bounds the queue on a long trace with many timeouts; past this count the oldest entry is
// dropped.
constexpr std::size_t UNANSWERED_KEPT = 32;

// Kept per port name, so it outlives a reopening. open() clears the expectation, the last command
// and the unanswered ones, while the stage and the stream offsets carry on.
struct PortState {
    std::string name;
    Stage stage = Stage::Unknown;
    Stream host;
    Stream dev;
    Expect expect;
    // The last command frame byte for byte, for telling a retry from a new request.
    std::vector<uint8_t> lastCommand;
    bool lastAnswered = false;            // the last command's answer came whole and right
    uint32_t attempt = 0;                 // of the last command frame
    std::deque<Unanswered> unanswered;    // oldest first
    bool interrupted = false;
    std::optional<std::size_t> syncLine;  // the line a burst of one word is counted on
    uint32_t syncWord = 0;
    uint64_t syncWords = 0;
};

struct HostShape {
    enum class Kind { NeedMore, None, Sync, Frame, At } kind;
    // The size of the whole unit when one was recognised, the bytes needed as far as known for
    // NeedMore, and 0 for None.
    uint64_t size;
};

// LPC frames show by their own order ids; for the others the stage decides. Anything but Rom is
// read as agent framing, also when the trace has shown no sync word yet.
Framing host_framing(const uint8_t *p, Stage stage) {
    if (is_lpc(p)) return Framing::Lpc;
    return stage == Stage::Rom ? Framing::DlBoot : Framing::Agent;
}

// The data length a frame head announces, and the frame's whole size.
uint32_t frame_len(const uint8_t *p, Framing f) { return f == Framing::DlBoot ? le32(p + 4) : le24(p + 4); }
// An agent frame with 4 data bytes is 8 + 4 + 4 = 16 long. Under dl-boot the same length gives 12,
// since there just download-data ends in a check value. The sum is 64 bits wide because a dl-boot
// length may take up all 32 bits.
uint64_t frame_size(const uint8_t *p, Framing f) {
    const uint64_t len = frame_len(p, f);
    if (f == Framing::DlBoot) return FRAME_HEAD + len + (p[0] == CMD_DOWNLOAD_DATA ? CHECK : 0);
    return FRAME_HEAD + len + CHECK;
}

// Classifies what the bytes begin with and consumes nothing, so host_step can also use it to probe
// later positions for the next unit. NeedMore means that the bytes could still become a unit.
HostShape host_shape(const uint8_t *b, std::size_t n, Stage stage) {
    using K = HostShape::Kind;
    if (n < WORD_LEN) return {K::NeedMore, WORD_LEN};
    if (is_sync_word(b)) return {K::Sync, WORD_LEN};
    if (has_order_ids(b)) {
        if (n < FRAME_HEAD) return {K::NeedMore, FRAME_HEAD};
        const Framing f = host_framing(b, stage);
        if (f == Framing::Lpc && frame_len(b, f) > LPC_DATA_MAX) return {K::None, 0};  // the host holds no more
        const uint64_t size = frame_size(b, f);
        return {n < size ? K::NeedMore : K::Frame, size};
    }
    if ((b[0] == 'A' || b[0] == 'a') && (b[1] == 'T' || b[1] == 't')) {
        // The CR may stand at index 48 at the latest, so that its LF is byte 50, the last one in
        // AT_LINE_MAX.
        const std::size_t lim = std::min(n, AT_LINE_MAX - 1);
        for (std::size_t i = 2; i < lim; ++i) {
            if (b[i] == '\r') {
                if (i + 1 >= n) return {K::NeedMore, i + 2};
                return b[i + 1] == '\n' ? HostShape{K::At, i + 2} : HostShape{K::None, 0};
            }
            if (b[i] < 0x20 || b[i] >= 0x7F) return {K::None, 0};
        }
        // No CR so far. Below 49 bytes one may still come; from 49 on, CR and LF no longer fit and
        // this is no AT line.
        return n < AT_LINE_MAX - 1 ? HostShape{K::NeedMore, AT_LINE_MAX} : HostShape{K::None, 0};
    }
    return {K::None, 0};
}

bool head_answers(const std::array<uint8_t, 4> &sent, const uint8_t *got) {
    // The cast makes the index wrap as the byte does: block 255 is acknowledged with 0.
    if (sent[0] == CMD_DOWNLOAD_DATA)  // a block is acknowledged with its index plus one
        return got[0] == sent[0] && got[1] == static_cast<uint8_t>(sent[1] + 1) && got[2] == sent[2] &&
               got[3] == sent[3];
    return std::memcmp(sent.data(), got, 4) == 0;
}

// The header's self-digest covers the header with its digest field zeroed.
bool header_digest_ok(const uint8_t *h) {
    // Works on a copy, so the stream keeps the digest that the last line compares with. h must
    // point to HEADER_LEN bytes, which the caller ensures by testing the frame's length.
    std::array<uint8_t, HEADER_LEN> copy{};
    std::memcpy(copy.data(), h, HEADER_LEN);
    std::fill_n(copy.begin() + HEADER_DIGEST_AT, HEADER_DIGEST_LEN, uint8_t{0});
    SHA256_CTX ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, copy.data(), static_cast<uint32_t>(copy.size()));
    std::array<uint8_t, 32> digest{};
    sha256_final(&ctx, digest.data());
    return std::memcmp(digest.data(), h + HEADER_DIGEST_AT, HEADER_DIGEST_LEN) == 0;
}

// Made for one run: it keeps references to the trace and the result, which must outlive it, and
// does not reset its state between runs.
class Decoder {
public:
    Decoder(const pcapng::Trace &trace, Decoded &out) : trace_(trace), out_(out) {}

    // The checks come before any decoding, so a refused trace leaves the result untouched.
    bool run(std::string &error) {
        if (trace_.interfaces.empty()) {
            error = "no port opening in it";
            return false;
        }
        for (std::size_t i = 0; i < trace_.interfaces.size(); ++i) {
            if (trace_.interfaces[i].linkType != TRACE_LINKTYPE) {
                error = "interface " + std::to_string(i) + " has link type " +
                        std::to_string(trace_.interfaces[i].linkType) + ", not " + std::to_string(TRACE_LINKTYPE);
                return false;
            }
        }
        for (std::size_t i = 0; i < trace_.transfers.size(); ++i) {
            // Guards the later lookups, which index the interface list by this number without a
            // check of their own.
            if (trace_.transfers[i].interface >= trace_.interfaces.size()) {
                error = "packet " + std::to_string(i + 1) + " is on interface " +
                        std::to_string(trace_.transfers[i].interface) + ", which the file does not describe";
                return false;
            }
        }
        std::map<std::string, int> names;
        // Distinct names count, not interfaces: one port opened three times gives three interfaces
        // and still one name.
        for (const auto &i : trace_.interfaces) names[i.name] = 1;
        out_.severalPorts = names.size() > 1;

        t0_ = trace_.transfers.empty() ? 0 : trace_.transfers.front().timeUs;
        // Counts the interfaces opened so far. The interface list has no times of its own, so each
        // is opened at the first packet that uses it or a later one, and the remaining ones at the
        // end of the trace.
        std::size_t opened = 0;
        int64_t last = 0;
        out_.origin = trace_.comments;
        for (const auto &t : trace_.transfers) {
            ++packet_;
            last = static_cast<int64_t>(t.timeUs - t0_);  // wraps, never overflows, on a clock that went back
            while (opened <= t.interface) open(opened++, last);
            transfer(t, last);
        }
        while (opened < trace_.interfaces.size()) open(opened++, last);
        // The final parse has to come before left_unanswered: an AT answer, for one, is decoded in
        // it and settles what the host was waiting for.
        for (auto &entry : ports_) {
            parse_host(entry.second, true);
            parse_dev(entry.second, true);
            left_unanswered(entry.second, last);
        }
        return true;
    }

private:
    const pcapng::Trace &trace_;
    Decoded &out_;
    std::map<std::string, PortState> ports_;
    uint64_t t0_ = 0;
    uint64_t packet_ = 0;  // the packet being decoded, from 1
    // A failed read's note, while its stream is flushed: an AT answer takes it.
    std::optional<std::string> readNote_;
    bool readNoteTaken_ = false;
    bool originSeen_ = false;

    // Returns an index and not a reference, because a later push_back may move the lines.
    // Resetting syncLine makes any new line end a burst of sync words.
    std::size_t add_line(PortState &p, Dir dir, int64_t time, Framing framing, std::string name,
                         std::string fields = "", std::string checks = "", std::string anomaly = "") {
        p.syncLine.reset();
        Line l;
        l.timeUs = time;
        l.packet = packet_;
        l.packetTimeUs = time;
        l.dir = dir;
        l.port = p.name;
        l.framing = framing;
        l.name = std::move(name);
        l.fields = std::move(fields);
        l.checks = std::move(checks);
        l.anomaly = std::move(anomaly);
        if (!l.anomaly.empty()) {
            ++out_.summary.anomalies;
            // Taken before the push_back, so the size is the index this line will get.
            if (!out_.summary.firstAnomaly) out_.summary.firstAnomaly = out_.lines.size();
        }
        out_.lines.push_back(std::move(l));
        return out_.lines.size() - 1;
    }

    // Must run before the unit is consumed, since consuming may drop the packet starts that are
    // looked up here.
    void add_unit(PortState &p, std::size_t line, Dir dir, UnitKind kind, Framing framing, uint64_t offset,
                  uint64_t size, uint8_t cmd = 0, uint64_t dataOffset = 0, uint64_t dataLen = 0, bool checksOk = true,
                  bool retry = false) {
        Unit u;
        u.line = line;
        u.port = p.name;
        u.dir = dir;
        u.kind = kind;
        u.framing = framing;
        u.cmd = cmd;
        u.offset = offset;
        u.size = size;
        u.dataOffset = dataOffset;
        u.dataLen = dataLen;
        u.checksOk = checksOk;
        u.retry = retry;
        out_.units.push_back(std::move(u));
        // A unit is shown in the packet where it ends, as a dissector shows it.
        if (size != 0) {
            // The last byte decides: a unit of 16 bytes at offset 10 belongs to the packet that
            // holds byte 25. packet and packetTimeUs follow that packet, while timeUs keeps the
            // time at which the unit began.
            const Stream::Start at = (dir == Dir::Host ? p.host : p.dev).packet_at(offset + size - 1);
            if (at.packet != 0) {
                out_.lines[line].packet = at.packet;
                out_.lines[line].packetTimeUs = at.time;
            }
        }
    }

    // The host stops waiting for its command's answer; a late one may still come.
    void give_up(PortState &p) {
        // Late answers are matched by command byte, so a sync word or an AT line that went
        // unanswered is not remembered.
        if (p.expect.kind != Expect::Kind::Command) return;
        p.unanswered.push_back({p.expect.head[0], p.expect.attempt});
        if (p.unanswered.size() > UNANSWERED_KEPT) p.unanswered.pop_front();
    }

    // An exchange still open when the trace ends never got its answer.
    void left_unanswered(PortState &p, int64_t time) {
        const Expect &e = p.expect;
        if (e.kind == Expect::Kind::None || p.interrupted) return;
        const std::string what = e.kind == Expect::Kind::Sync  ? std::string("sync ") + handshake_name(e.word)
                                 : e.kind == Expect::Kind::At ? std::string("at")
                                                              : e.name;
        const std::string text = "trace ends with " + what + " unanswered";
        // The line gets the time at which the trace ends, while its packet and packet time point
        // back to the request that stayed open.
        const std::size_t l = add_line(p, Dir::None, time, Framing::None, text, "", "", text);
        out_.lines[l].packet = e.packet;
        out_.lines[l].packetTimeUs = e.packetTimeUs;
    }

    void note_stage(Framing f) {
        if (f == Framing::DlBoot) out_.summary.bootRom = true;
        if (f == Framing::Agent || f == Framing::Lpc) out_.summary.agent = true;
    }

    // ---- packets -----------------------------------------------------------

    void open(std::size_t index, int64_t time) {
        const pcapng::Interface &i = trace_.interfaces[index];
        PortState &p = ports_[i.name];
        p.name = i.name;
        // The port was closed: whatever was half read or half sent is gone with it.
        parse_host(p, true);
        parse_dev(p, true);
        // Cleared after the final parses, which still need the old expectation to read the
        // remaining bytes. The stage is left as it was, so a frame sent after reopening without a
        // sync word is read in the earlier framing.
        p.expect = {};
        p.lastCommand.clear();
        p.unanswered.clear();
        // Without a numeric speed the description up to its first space is used, or the whole of
        // it when it has none.
        std::string speed = i.speed != 0 ? std::to_string(i.speed) : i.description.substr(0, i.description.find(' '));
        if (speed.empty()) speed = "?";
        add_line(p, Dir::None, time, Framing::None, "open", i.name + " at " + speed + " baud");
    }

    PortState &port_of(const pcapng::Transfer &t) { return ports_[trace_.interfaces[t.interface].name]; }

    // The order of the tests matters: packets without a direction and interruptions are handled
    // before the comment can be read as a failed write or a failed read.
    void transfer(const pcapng::Transfer &t, int64_t time) {
        PortState &p = port_of(t);
        if (t.noDirection) return origin_packet(p, t, time);
        if (t.comment.rfind(INTERRUPTED, 0) == 0) return interruption(p, t, time);
        if (!t.inbound) {
            // The host reads no further once it writes: an answer cut short stays so.
            if (p.dev.avail() != 0) parse_dev(p, true);
            // Returns before the bytes are counted or decoded, and leaves the expectation as it
            // was.
            if (!t.comment.empty()) {
                // Nothing is known to have left.
                add_line(p, Dir::Host, time, Framing::None, t.comment, "", "", t.comment);
                return;
            }
            out_.summary.host.bytes += t.bytes.size();
            p.host.append(t.bytes, time, packet_);
            parse_host(p, false);
            return;
        }
        // Every frame goes out in one write before the host reads: one still open fits nothing.
        if (p.host.avail() != 0) parse_host(p, true);
        out_.summary.device.bytes += t.bytes.size();
        p.dev.append(t.bytes, time, packet_);
        parse_dev(p, false);
        if (t.comment.empty()) return;

        std::string text = t.comment;
        const std::string failed = " failed";
        // "read of 1 bytes failed" that got nothing becomes the line "read of 1 byte failed after
        // 0 bytes".
        if (text.size() > failed.size() && text.compare(text.size() - failed.size(), failed.size(), failed) == 0) {
            text.resize(text.size() - failed.size());
            if (text == "read of 1 bytes") text = "read of 1 byte";
        }
        // Set after the complete units have been decoded and before the rest is flushed, so that
        // at_answer finds it during the flush. An AT read with no bytes to decode does not take
        // the note and counts as a failed read.
        readNote_ = text + " ended after " + count_of(t.bytes.size(), "byte", "bytes");
        readNoteTaken_ = false;
        parse_dev(p, true);
        if (!readNoteTaken_) {  // the AT answer's read always ends so
            ++out_.summary.failedReads;
            const std::string line = text + " failed after " + count_of(t.bytes.size(), "byte", "bytes");
            add_line(p, Dir::Device, time, Framing::None, line, "", "", line);
        }
        readNote_.reset();
        // Comes before the reset because it reads the command from expect. After an AT answer
        // expect is empty already and this does nothing.
        give_up(p);
        p.expect = {};  // the host gave that exchange up
    }

    // The first origin is the section header's, shown in the head; a later one
    // (the library's next call) is a line where it came.
    void origin_packet(PortState &p, const pcapng::Transfer &t, int64_t time) {
        std::string joined;
        // The trace's comments are joined with line breaks so that they can be compared with the
        // packet's single comment.
        for (const auto &c : trace_.comments) joined += (joined.empty() ? "" : "\n") + c;
        if (t.comment.empty() || (!originSeen_ && t.comment == joined)) {
            originSeen_ = true;
            return;
        }
        originSeen_ = true;
        add_line(p, Dir::None, time, Framing::None, t.comment.substr(0, t.comment.find('\n')));
    }

    // What the interrupted operation got is decoded, then the interruption
    // ends the exchange: it is not left unanswered.
    void interruption(PortState &p, const pcapng::Transfer &t, int64_t time) {
        // What an interrupted read had got is counted and decoded; the bytes of an interrupted
        // write are not.
        if (t.inbound) {
            out_.summary.device.bytes += t.bytes.size();
            p.dev.append(t.bytes, time, packet_);
        }
        parse_host(p, true);
        parse_dev(p, true);
        add_line(p, Dir::None, time, Framing::None, t.comment, "", "", t.comment);
        p.expect = {};
        // Keeps left_unanswered from adding a line for this port at the end of the trace.
        p.interrupted = true;
    }

    // ---- host to device ----------------------------------------------------

    void parse_host(PortState &p, bool final) {
        // A step returns the bytes it consumed, or 0 when it needs more. With final set no more
        // will come and each step consumes something, so the loop empties the buffer.
        while (p.host.avail() != 0)
            if (host_step(p, final) == 0) break;
    }

    std::size_t host_step(PortState &p, bool final) {
        using K = HostShape::Kind;
        uint8_t *b = p.host.data();
        const std::size_t n = p.host.avail();
        const HostShape s = host_shape(b, n, p.stage);
        switch (s.kind) {
        case K::NeedMore:
            if (!final) return 0;
            // With the eight bytes of the head present the command and the announced size can be
            // named, as in 20 of 284 bytes. A shorter rest, or an AT line without its end, is
            // reported as stray bytes.
            if (n >= FRAME_HEAD && has_order_ids(b)) {
                const Framing f = host_framing(b, p.stage);
                const std::string what =
                    "incomplete frame: " + std::to_string(n) + " of " + std::to_string(s.size) + " bytes";
                const std::size_t l = add_line(p, Dir::Host, p.host.time(), f, command_name(f, b[0]), "", "", what);
                add_unit(p, l, Dir::Host, UnitKind::Incomplete, f, p.host.offset(), n, b[0], 0, 0, false);
                p.host.consume(n);
                return n;
            }
            return junk(p, Dir::Host, n);
        case K::Sync: return host_sync(p, b);
        case K::Frame: return host_frame(p, b, static_cast<std::size_t>(s.size));
        case K::At: return host_at(p, b, static_cast<std::size_t>(s.size));
        case K::None: break;
        }
        // Looks for the next place where a unit could begin. With 7 stray bytes and more to come
        // it stops at 4 and keeps the last 3, which may be the start of a unit. In a final parse a
        // tail under four bytes joins the junk and makes no second line.
        std::size_t j = 1;
        while (j < n) {
            const K k = host_shape(b + j, n - j, p.stage).kind;
            if (k != K::None && !(final && k == K::NeedMore && n - j < WORD_LEN)) break;
            ++j;
        }
        return junk(p, Dir::Host, j);
    }

    // The line is built before consume, since the bytes, the time and the offset are read at the
    // current position.
    std::size_t junk(PortState &p, Dir dir, std::size_t n) {
        Stream &s = dir == Dir::Host ? p.host : p.dev;
        const std::string text = count_of(n, "byte", "bytes") + " that fit no frame: " + hex_bytes(s.data(), n);
        const std::size_t l = add_line(p, dir, s.time(), Framing::None, text, "", "", "bytes that fit no frame");
        add_unit(p, l, dir, UnitKind::Junk, Framing::None, s.offset(), n, 0, 0, 0, false);
        s.consume(n);
        return n;
    }

    std::size_t host_sync(PortState &p, const uint8_t *b) {
        const uint32_t word = le32(b);
        // The other two words both mean the agent. The stage set here decides the framing of the
        // frames that follow.
        if (word == DL_WORD) {
            p.stage = Stage::Rom;
            out_.summary.bootRom = true;
        } else {
            p.stage = Stage::Agent;
            out_.summary.agent = true;
        }
        ++out_.summary.host.handshakes;
        std::size_t line = 0;
        // A repeated word is counted on its existing line as long as no other line came in
        // between. That line keeps the time of the first word, while add_unit moves its packet on
        // to the latest.
        if (p.syncLine && p.syncWord == word) {
            line = *p.syncLine;
            ++p.syncWords;
            out_.lines[line].fields = count_of(p.syncWords, "word", "words");
        } else {
            line = add_line(p, Dir::Host, p.host.time(), Framing::Handshake,
                            std::string("sync ") + handshake_name(word), "1 word");
            p.syncLine = line;
            p.syncWord = word;
            p.syncWords = 1;
        }
        add_unit(p, line, Dir::Host, UnitKind::Sync, Framing::Handshake, p.host.offset(), WORD_LEN);
        give_up(p);
        p.expect = {};
        p.expect.kind = Expect::Kind::Sync;
        p.expect.word = word;
        // Read from the line after add_unit, which has put in the packet where the word ends.
        p.expect.packet = out_.lines[line].packet;
        p.expect.packetTimeUs = out_.lines[line].packetTimeUs;
        p.host.consume(WORD_LEN);
        return WORD_LEN;
    }

    std::size_t host_at(PortState &p, const uint8_t *b, std::size_t size) {
        // An AT line sets the stage just when nothing is known yet; it does not undo what a sync
        // word established.
        if (p.stage == Stage::Unknown) p.stage = Stage::App;
        out_.summary.application = true;
        ++out_.summary.host.atLines;
        // The CR LF at the end counts in the unit's size but is left out of the text and of the
        // data length.
        const std::size_t l = add_line(p, Dir::Host, p.host.time(), Framing::At, "at", quoted(b, size - 2));
        add_unit(p, l, Dir::Host, UnitKind::AtLine, Framing::At, p.host.offset(), size, 0, 0, size - 2);
        give_up(p);
        p.expect = {};
        p.expect.kind = Expect::Kind::At;
        p.expect.packet = out_.lines[l].packet;
        p.expect.packetTimeUs = out_.lines[l].packetTimeUs;
        p.host.consume(size);
        return size;
    }

    std::size_t host_frame(PortState &p, uint8_t *b, std::size_t size) {
        const Framing f = host_framing(b, p.stage);
        const uint8_t cmd = b[0];
        const uint32_t len = frame_len(b, f);
        const uint8_t *data = b + FRAME_HEAD;
        std::string fields, checks, anomaly;
        bool ok = true;

        if (f == Framing::DlBoot) {
            if (cmd == CMD_DOWNLOAD_DATA) {
                uint32_t sum = 0;
                // A byte sum over head and data, modulo 2^32, compared with the little-endian word
                // behind the data.
                for (std::size_t i = 0; i < FRAME_HEAD + len; ++i) sum += b[i];
                ok = sum == le32(data + len);
                checks = std::string("sum") + ok_bad(ok);
                if (!ok) anomaly = "sum BAD";
            }
        } else {
            // The CRC-32 covers the plain length, whose top byte the CRC-8 then takes.
            const bool crc8_ok = len != 0 ? b[7] == crc8(b + 4, 3) : b[7] == 0;
            if (len != 0 || !crc8_ok) checks = std::string("crc8") + ok_bad(crc8_ok);
            const uint8_t top = b[7];
            // Byte 7 is zeroed for the CRC-32 and put back at once: the retry test and lastCommand
            // below need the frame as it was sent.
            b[7] = 0;
            const bool crc32_ok = crc32(b, static_cast<int32_t>(FRAME_HEAD + len)) == le32(data + len);
            b[7] = top;
            append(checks, std::string("crc32") + ok_bad(crc32_ok));
            ok = crc8_ok && crc32_ok;
            if (!crc32_ok) anomaly = "crc32 BAD";
            // Written last, so a wrong CRC-8 is the one named when both checks fail.
            if (!crc8_ok) anomaly = "crc8 BAD";
        }

        Expect e;
        e.kind = Expect::Kind::Command;
        std::memcpy(e.head.data(), b, 4);
        e.framing = f;
        e.cap = f == Framing::Lpc ? LPC_ANSWER_CAP
                                  : (cmd == CMD_SEL_IMAGE || cmd == CMD_DATA_HEAD ? WORD_ANSWER_CAP : CMD_ANSWER_CAP);
        e.name = command_name(f, cmd);

        if (f == Framing::Lpc) {
            // Four bytes name the image alone, and six add a two-byte selector. Without a selector
            // the text says "flash ap"; one other than CP_SELECTOR is shown as a number.
            if (cmd == LPC_BURN_ONE && (len == 4 || len == 6)) {
                fields = "image " + image_text(le32(data));
                const bool cp = len == 6 && data[4] == CP_SELECTOR[0] && data[5] == CP_SELECTOR[1];
                append(fields, cp ? "flash cp" : (len == 6 ? "selector " + hex(le16(data + 4), 4) : "flash ap"));
            } else if ((cmd == LPC_FLASH_ERASE || cmd == LPC_READ_MEM) && len == 8) {
                // On the wire the length comes first and the address second. The length is kept in
                // asked, with which a read-mem answer is compared later.
                fields = "address " + hex(le32(data + 4), 8) + " length " + std::to_string(le32(data));
                e.asked = le32(data);
            } else if (len != 0) {
                fields = "length " + std::to_string(len);
            }
        } else if (cmd == CMD_DATA_HEAD && len == 4) {
            fields = "remaining " + std::to_string(le32(data));
        } else if (cmd == CMD_DOWNLOAD_DATA) {
            fields = "index " + std::to_string(b[1]) + " length " + std::to_string(len);
            // A data block counts as an image header by its exact length and the id at offset 4;
            // the length test also makes the fixed offsets below valid.
            if (len == HEADER_LEN && le32(data + 4) == HEADER_ID) {
                const uint16_t ctl = le16(data + 22);
                append(fields, "header: image " + image_text(le32(data + 64)) + " size " +
                                   std::to_string(le32(data + 76)) + " address " + hex(le32(data + 68), 8));
                // The top bit says that a speed is given, and the low 15 bits hold it in hundreds:
                // 0xA400 leaves 0x2400, 9216, so "baud 921600".
                if (ctl & 0x8000u) append(fields, "baud " + std::to_string((ctl & 0x7FFFu) * 100u));
                const bool digest_ok = header_digest_ok(data);
                checks = std::string("digest") + ok_bad(digest_ok) + (checks.empty() ? "" : " " + checks);
                // A failed frame check found before stays the anomaly; the digest result still
                // shows first among the checks.
                if (!digest_ok && anomaly.empty()) anomaly = "digest BAD";
                ok = ok && digest_ok;
            }
        } else if (len != 0) {
            fields = "length " + std::to_string(len);
        }

        // The same frame again after an exchange that did not succeed; the
        // same request after one that did (two erases of one range) is none.
        const bool retry = !p.lastAnswered && p.lastCommand.size() == size &&
                           std::equal(p.lastCommand.begin(), p.lastCommand.end(), b);
        // Copied after the comparison and before consume, since the stream's buffer does not keep
        // decoded bytes.
        p.lastCommand.assign(b, b + size);
        p.lastAnswered = false;
        p.attempt = retry ? p.attempt + 1 : 1;
        e.attempt = p.attempt;
        if (retry) {
            ++out_.summary.retries;
            append(fields, "(retry)");
        }
        note_stage(f);
        ++out_.summary.host.frames;
        const std::size_t l = add_line(p, Dir::Host, p.host.time(), f, e.name, fields, checks, anomaly);
        add_unit(p, l, Dir::Host, UnitKind::Command, f, p.host.offset(), size, cmd, FRAME_HEAD, len, ok, retry);
        // Has to run before expect is replaced, as it files the previous command among the
        // unanswered ones.
        give_up(p);
        e.packet = out_.lines[l].packet;
        e.packetTimeUs = out_.lines[l].packetTimeUs;
        p.expect = std::move(e);
        p.host.consume(size);
        return size;
    }

    // ---- device to host ----------------------------------------------------

    void parse_dev(PortState &p, bool final) {
        while (p.dev.avail() != 0)
            if (dev_step(p, final) == 0) break;
    }

    std::size_t dev_step(PortState &p, bool final) {
        const uint8_t *b = p.dev.data();
        const std::size_t n = p.dev.avail();
        Expect &e = p.expect;
        // An AT answer carries no length, so its bytes gather until something ends the read: the
        // read's comment, the host's next write, an interruption, a reopening or the end of the
        // trace.
        if (e.kind == Expect::Kind::At) return final ? at_answer(p, n) : 0;

        // An LPC echo ahead of an LPC answer is passed over; ahead of any
        // other answer the host takes its bytes for the answer's head.
        if (n >= WORD_LEN && is_sync_word(b) &&
            (e.kind != Expect::Kind::Command || (e.framing == Framing::Lpc && le32(b) == LPC_WORD))) {
            // The extra byte is looked for just when the boot ROM's word was sent and came back.
            // Until it is there the step waits; in a final parse four bytes do, and the line says
            // that the fifth is missing.
            const bool fifth = le32(b) == DL_WORD && e.kind == Expect::Kind::Sync && e.word == DL_WORD;
            if (fifth && n < DL_ECHO_LEN && !final) return 0;
            return echo(p, b, fifth && n >= DL_ECHO_LEN ? DL_ECHO_LEN : WORD_LEN, fifth);
        }
        if (n < WORD_LEN && !final) return 0;
        // Tested before the expectation, so a frame that arrives while a sync word is awaited, or
        // nothing at all, is still shown as an answer.
        if (n >= WORD_LEN && has_order_ids(b)) return answer(p, b, n, final);

        if (e.kind == Expect::Kind::Sync) {
            // The host reads the echo's bytes whatever they are.
            const std::size_t want = e.word == DL_WORD ? DL_ECHO_LEN : WORD_LEN;
            if (n < want && !final) return 0;
            const std::size_t size = std::min(n, want);
            const std::string what = (size < WORD_LEN ? "incomplete echo: " : "wrong echo: ") + hex_bytes(b, size);
            const std::size_t l = add_line(p, Dir::Device, p.dev.time(), Framing::Handshake,
                                           std::string("echo ") + handshake_name(e.word), "", "", what);
            add_unit(p, l, Dir::Device, UnitKind::Echo, Framing::Handshake, p.dev.offset(), size, 0, 0, 0, false);
            ++out_.summary.device.handshakes;
            // e refers to p.expect, so it is cleared after its word has been used for the line.
            e = {};
            p.dev.consume(size);
            return size;
        }
        if (e.kind == Expect::Kind::Command) {
            // The host reads six bytes as the answer's head, and no further when they do not answer.
            if (n < ANSWER_HEAD && !final) return 0;
            const std::size_t size = std::min(n, ANSWER_HEAD);
            const std::string what = (size < ANSWER_HEAD ? "incomplete head: " : "wrong head: ") + hex_bytes(b, size);
            const std::size_t l = add_line(p, Dir::Device, p.dev.time(), e.framing, "answer " + e.name, "", "", what);
            add_unit(p, l, Dir::Device, UnitKind::Answer, e.framing, p.dev.offset(), size, e.head[0], 0, 0, false);
            ++out_.summary.device.frames;
            // Clearing the expectation leaves lastAnswered false, so sending the same frame again
            // counts as a retry.
            e = {};
            p.dev.consume(size);
            return size;
        }
        if (n < WORD_LEN) return junk(p, Dir::Device, n);
        // Moves on to the next sync word or frame head. Up to three bytes at the end stay back,
        // since they may be the start of one whose rest is still to come.
        std::size_t j = 1;
        while (j + WORD_LEN <= n && !is_sync_word(b + j) && !has_order_ids(b + j)) ++j;
        if (j + WORD_LEN > n && final) j = n;  // too short to begin anything
        return junk(p, Dir::Device, j);
    }

    std::size_t echo(PortState &p, const uint8_t *b, std::size_t size, bool fifth_expected) {
        const uint32_t word = le32(b);
        Expect &e = p.expect;
        std::string fields, checks, anomaly;
        bool ok = true;
        if (fifth_expected) {
            if (size == DL_ECHO_LEN) {
                ok = b[4] == 0x00;
                if (!ok) fields = "fifth byte " + hex(b[4], 2);
                checks = std::string("fifth byte") + ok_bad(ok);
                if (!ok) anomaly = "fifth byte BAD";
            } else {
                fields = "no fifth byte";
            }
        }
        if (e.kind == Expect::Kind::Sync) {
            // An echo of another word still ends the wait; it is marked as an anomaly and its unit
            // as not ok.
            if (e.word != word) {
                anomaly = std::string("does not answer sync ") + handshake_name(e.word);
                ok = false;
            }
            e = {};
        } else {
            // The expectation stays in place here, so the answer behind a passed-over echo is
            // still matched to its command.
            append(fields, e.kind == Expect::Kind::Command ? "(passed over)" : "(not asked for)");
        }
        ++out_.summary.device.handshakes;
        const std::size_t l = add_line(p, Dir::Device, p.dev.time(), Framing::Handshake,
                                       std::string("echo ") + handshake_name(word), fields, checks, anomaly);
        add_unit(p, l, Dir::Device, UnitKind::Echo, Framing::Handshake, p.dev.offset(), size, 0, 0, 0, ok);
        p.dev.consume(size);
        return size;
    }

    std::size_t answer(PortState &p, const uint8_t *b, std::size_t n, bool final) {
        Expect &e = p.expect;
        const bool asked = e.kind == Expect::Kind::Command;
        const Framing f =
            asked ? e.framing : (is_lpc(b) ? Framing::Lpc : (p.stage == Stage::Rom ? Framing::DlBoot : Framing::Agent));
        const uint8_t cmd = asked ? e.head[0] : b[0];
        const std::string name = "answer " + (asked ? e.name : command_name(f, cmd));
        const uint64_t at = p.dev.offset();
        const int64_t time = p.dev.time();

        // The one way out for an answer once its extent is known. It clears p.expect, to which e
        // refers, so name, cmd, offset and time are taken beforehand.
        const auto finish = [&](std::size_t size, UnitKind kind, const std::string &fields, const std::string &checks,
                                const std::string &anomaly, uint64_t dataLen, bool ok) {
            const std::size_t l = add_line(p, Dir::Device, time, f, name, fields, checks, anomaly);
            add_unit(p, l, Dir::Device, kind, f, at, size, cmd, ANSWER_HEAD, dataLen, ok);
            ++out_.summary.device.frames;
            note_stage(f);
            if (asked) {
                // Set just for a whole, correct answer without an anomaly. A refusal passes its
                // text as the anomaly, so repeating the refused frame counts as a retry.
                p.lastAnswered = kind == UnitKind::Answer && ok && anomaly.empty();
                e = {};
            }
            p.dev.consume(size);
            return size;
        };

        if (n < ANSWER_HEAD) {
            if (!final) return 0;
            return finish(n, UnitKind::Incomplete, "", "", "incomplete head: " + hex_bytes(b, n), 0, false);
        }
        const uint8_t state = b[4];
        const uint8_t m = b[5];
        std::string fields = "state " + std::to_string(state);
        if (asked) {
            // The host stops after a head it refuses.
            if (!head_answers(e.head, b))
                return finish(ANSWER_HEAD, UnitKind::Answer, "", "", "wrong head: " + hex_bytes(b, ANSWER_HEAD), 0,
                              false);
            if (state != 0) return refusal(p, b, n, final, finish);
            if (m > e.cap)
                return finish(
                    ANSWER_HEAD, UnitKind::Answer, fields + " length " + std::to_string(m), "",
                    std::to_string(m) + " data bytes, more than the " + std::to_string(e.cap) + " the host takes", 0,
                    false);
        }
        // Answers under dl-boot end with their data and the others add a CRC-32: with 4 data bytes
        // that makes 10 or 14.
        const std::size_t size = ANSWER_HEAD + m + (f == Framing::DlBoot ? 0 : CHECK);
        if (n < size) {
            if (!final) return 0;
            return finish(n, UnitKind::Incomplete, fields, "",
                          "incomplete: " + std::to_string(n) + " of " + std::to_string(size) + " bytes", 0, false);
        }

        const uint8_t *data = b + ANSWER_HEAD;
        std::string anomaly;
        if (f == Framing::Lpc) {
            if (cmd == LPC_GET_BURN_STATUS) {
                if (m <= BURN_STATUS_MAX) {
                    // The answer is laid over the preset from its low byte up.
                    uint32_t status = BURN_STATUS_PRESET;
                    // Bytes that did not come keep the preset. Two zero bytes give status 0, one
                    // gives 0xFF00, shown as 65280, and none gives 65535; the last two are
                    // reported as anomalies.
                    for (uint8_t i = 0; i < m; ++i) {
                        status &= ~(0xFFu << (8 * i));
                        status |= static_cast<uint32_t>(data[i]) << (8 * i);
                    }
                    append(fields, "status " + std::to_string(status));
                    if (status != 0) anomaly = "burn status " + std::to_string(status);
                } else {
                    append(fields, "length " + std::to_string(m));
                    anomaly = std::to_string(m) + " data bytes, more than the 4 the host takes";
                }
            } else if (cmd == LPC_READ_MEM) {
                append(fields, "length " + std::to_string(m));
                if (asked && m != e.asked)
                    anomaly = "short read: " + std::to_string(m) + " of " + std::to_string(e.asked) + " bytes";
            } else if (cmd == LPC_SYS_RST) {
                append(fields, quoted(data, m));
                if (std::string(reinterpret_cast<const char *>(data), m) != RESET_ACK)
                    anomaly = "reset not acknowledged";
            } else if (m != 0) {
                append(fields, "length " + std::to_string(m));
            }
        } else {
            // This is the index in the answer, one above that of the block it acknowledges.
            if (cmd == CMD_DOWNLOAD_DATA) append(fields, "index " + std::to_string(b[1]));
            if (cmd == CMD_SEL_IMAGE || cmd == CMD_DATA_HEAD) {
                if (m == 4) {
                    const uint32_t v = le32(data);
                    append(fields, cmd == CMD_SEL_IMAGE ? "image " + image_text(v) : "granted " + std::to_string(v));
                    if (cmd == CMD_DATA_HEAD && v == 0) anomaly = "granted 0";
                } else {
                    append(fields, "length " + std::to_string(m));
                    anomaly = std::to_string(m) + " data bytes, the host takes 4";
                }
            } else if (cmd == CMD_GET_VERSION && m == 4) {
                append(fields, "version " + hex(le32(data), 8));
            } else if (m != 0) {
                append(fields, "length " + std::to_string(m));
            }
        }
        // Called just for answers nobody waits for, because it removes entries from the queue.
        if (!asked) append(fields, late_answer(p, cmd));

        std::string checks;
        bool ok = true;
        if (f != Framing::DlBoot) {
            // Unlike in the host's frames no byte of the head is masked here. A wrong CRC-32
            // replaces an anomaly found in the data, since the data cannot be relied on then.
            ok = crc32(b, static_cast<int32_t>(ANSWER_HEAD + m)) == le32(data + m);
            checks = std::string("crc32") + ok_bad(ok);
            if (!ok) anomaly = "crc32 BAD";
        }
        return finish(size, UnitKind::Answer, fields, checks, anomaly, m, ok);
    }

    // A refusal is read as the host reads it: its head, or with its data and
    // CRC-32 where those follow (the host reads a refused erase or read whole).
    template <class Finish>
    std::size_t refusal(PortState &p, const uint8_t *b, std::size_t n, bool final, Finish &finish) {
        const uint8_t state = b[4];
        const uint8_t m = b[5];
        const std::string fields = state == 1 ? "refused" : "refused, state " + std::to_string(state);
        if (p.expect.framing != Framing::DlBoot) {
            const std::size_t whole = ANSWER_HEAD + m + CHECK;
            // Waits until the data and CRC-32 could be there. If the device sent just the head,
            // the host's next write or the end of the read forces the final parse, and the head is
            // taken alone.
            if (n < whole && !final) return 0;
            if (n >= whole && crc32(b, static_cast<int32_t>(ANSWER_HEAD + m)) == le32(b + ANSWER_HEAD + m))
                return finish(whole, UnitKind::Answer, fields, "crc32 ok", fields, m, true);
        }
        // ok is true because no check failed; the refusal shows through the anomaly text. Bytes
        // behind the head, if any, are decoded as something new.
        return finish(ANSWER_HEAD, UnitKind::Answer, fields, "", fields, 0, true);
    }

    // An answer nothing waits for: to the oldest attempt given up on that
    // asked the same, since the device answers in order.
    std::string late_answer(PortState &p, uint8_t cmd) {
        auto &q = p.unanswered;
        for (auto it = q.begin(); it != q.end(); ++it) {
            if (it->cmd != cmd) continue;
            const uint32_t attempt = it->attempt;
            // Drops the match and whatever was older, as those answers can no longer come in
            // order. With get-version attempts 1 and 2 and then done in the queue, a late done
            // empties it, while a late get-version removes attempt 1 alone.
            q.erase(q.begin(), it + 1);
            return "(late answer to attempt " + std::to_string(attempt) + ")";
        }
        return "(not asked for)";
    }

    std::size_t at_answer(PortState &p, std::size_t n) {
        const uint8_t *b = p.dev.data();
        std::string fields = quoted(b, n);
        // Taking the note tells transfer() that the read's end belongs to this answer and is no
        // failed read.
        if (readNote_) {
            append(fields, "(" + *readNote_ + ")");
            readNoteTaken_ = true;
        }
        // OK may stand anywhere in the bytes, with other text around it.
        const bool ok = std::string(reinterpret_cast<const char *>(b), n).find("OK") != std::string::npos;
        ++out_.summary.device.atLines;
        const std::size_t l = add_line(p, Dir::Device, p.dev.time(), Framing::At, "answer at", fields, "",
                                       ok ? "" : "no OK in the answer");
        add_unit(p, l, Dir::Device, UnitKind::AtAnswer, Framing::At, p.dev.offset(), n, 0, 0, n, ok);
        p.expect = {};
        p.dev.consume(n);
        return n;
    }
};

// Text wider than the column is left whole, so a long name pushes its line to the right and loses
// nothing.
std::string pad(const std::string &s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string seconds(int64_t us) {
    char buf[32];
    // Ten characters with six decimals: 1500000 gives "  1.500000". render_summary strips the
    // leading spaces again.
    std::snprintf(buf, sizeof buf, "%10.6f", static_cast<double>(us) / 1e6);
    return buf;
}

// Each text is five characters wide, so the columns behind it line up.
const char *dir_text(Dir d) {
    switch (d) {
    case Dir::Host: return "host>";
    case Dir::Device: return "<dev ";
    case Dir::None: break;
    }
    return "     ";
}

const char *framing_text(Framing f) {
    switch (f) {
    case Framing::Handshake: return "handshake";
    case Framing::DlBoot: return "dl-boot";
    case Framing::Agent: return "agent";
    case Framing::Lpc: return "lpc";
    case Framing::At: return "at";
    case Framing::None: break;
    }
    return "";
}

}  // namespace

bool decode(const pcapng::Trace &trace, Decoded &out, std::string &error) {
    // The caller's result is emptied first, so nothing of an earlier trace mixes in and a refused
    // one leaves it empty.
    out = Decoded{};
    return Decoder(trace, out).run(error);
}

std::string render_head(const Decoded &d) {
    std::string s;
    for (const auto &c : d.origin) {
        // The first line of a comment stands at the margin and further ones are indented: "a\nb"
        // gives "a" and "  b". A line break at the very end adds no empty line, while an empty
        // comment gives one.
        std::size_t from = 0;
        for (std::size_t nl; (nl = c.find('\n', from)) != std::string::npos; from = nl + 1)
            s += (from == 0 ? "" : "  ") + c.substr(from, nl - from) + "\n";
        if (from < c.size() || from == 0) s += (from == 0 ? "" : "  ") + c.substr(from) + "\n";
    }
    return s;
}

std::string render_line(const Decoded &d, const Line &l) {
    std::string s = seconds(l.timeUs) + "  " + dir_text(l.dir) + "  ";
    // The port is named just when the trace has several, since it would repeat on each line
    // otherwise.
    if (d.severalPorts && !l.port.empty()) s += l.port + "  ";
    if (l.framing == Framing::None) {
        s += l.name;
        if (!l.fields.empty()) s += " " + l.fields;
    } else {
        s += pad(framing_text(l.framing), FRAMING_WIDTH) + "  " + pad(l.name, NAME_WIDTH);
        if (!l.fields.empty()) s += "  " + l.fields;
        if (!l.checks.empty()) s += "  " + l.checks;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // An anomaly whose words are in the line already gets the mark alone; otherwise its text
    // follows the mark.
    if (!l.anomaly.empty()) s += s.find(l.anomaly) == std::string::npos ? "  ! " + l.anomaly : "  !";
    return s;
}

std::string render_listing(const Decoded &d) {
    std::string s;
    for (const auto &l : d.lines) s += render_line(d, l) + "\n";
    return s;
}

std::string render_summary(const Decoded &d) {
    const Summary &m = d.summary;
    std::string stages;
    // Each stage brings its comma along and append puts in the spaces; the pop_back below removes
    // the last comma, which leaves text such as "application, agent".
    if (m.application) append(stages, "application,");
    if (m.bootRom) append(stages, "boot ROM,");
    if (m.agent) append(stages, "agent,");
    if (stages.empty())
        stages = "none";
    else
        stages.pop_back();

    const auto direction = [](const char *dir, const DirectionCounts &c, const char *words) {
        std::string s = std::string(dir) + "  " + count_of(c.bytes, "byte", "bytes") + ", " +
                        count_of(c.frames, "frame", "frames") + ", " + std::to_string(c.handshakes) + " " + words;
        if (c.atLines != 0) s += ", " + count_of(c.atLines, "AT line", "AT lines");
        return s + "\n";
    };
    std::string s = "summary\n";
    s += "stages: " + stages + "\n";
    s += direction("host>", m.host, "handshake words");
    s += direction("<dev ", m.device, "echoes");
    s += "retries: " + std::to_string(m.retries) + "\n";
    s += "failed reads: " + std::to_string(m.failedReads) + "\n";
    if (!m.firstAnomaly) {
        s += "first anomaly: none\n";
    } else {
        // firstAnomaly is an index into d.lines, so the lines must stay as decode left them. The
        // packet's time is shown here, which can be later than the time the listing gives for the
        // same line.
        const Line &l = d.lines[*m.firstAnomaly];
        std::string where = l.name;
        if (l.dir != Dir::None && l.framing != Framing::None)
            where = std::string(l.dir == Dir::Host ? "host>" : "<dev") + " " + l.name;
        const std::string t = seconds(l.packetTimeUs);
        s += "first anomaly: packet " + std::to_string(l.packet) + " at " + t.substr(t.find_first_not_of(' ')) +
             ": " + l.anomaly;
        // Some lines are named by their anomaly, such as a failed read; the name is then not
        // repeated in brackets.
        if (where != l.anomaly) s += " (" + where + ")";
        s += "; " + count_of(m.anomalies, "anomaly", "anomalies") + " in all\n";
    }
    return s;
}

}  // namespace trace_decode
