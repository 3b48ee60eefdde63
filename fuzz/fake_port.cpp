// The fake port and the device behind it (see fake_port.h).
#include "fake_port.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

#include "crc.h"
#include "global_def.h"
#include "profile.h"
#include "win_comm.h"

namespace fz {
namespace {

using Bytes = std::vector<uint8_t>;

// Announcements carry a host-chosen 32-bit length; beyond this bound announce() marks the transfer
// broken instead of allocating a buffer for it.
constexpr std::size_t kTransferMax = 1u << 20;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// What the line does to one answer. The first byte of every answer picks it;
// most values leave the answer alone.
enum class Fault { None, Silence, Cut, Flip, Refuse, OtherEcho, Noise, Raw, WriteFails };

// Values below 0xA0 leave the answer alone; the other 96 fall into eight runs of 12. 0xA0 to 0xAB
// give Silence, 0xAC gives Cut, and 0xFF gives (255 - 160) / 12 = 7, WriteFails.
Fault fault_of(uint8_t s) {
    if (s < 0xA0) return Fault::None;
    static constexpr Fault kinds[] = {Fault::Silence, Fault::Cut,   Fault::Flip, Fault::Refuse,
                                      Fault::OtherEcho, Fault::Noise, Fault::Raw,  Fault::WriteFails};
    return kinds[(s - 0xA0) / 12];
}

// A transfer being received.
struct OpenTransfer {
    bool open = false;
    // Once set, later blocks are ignored and finish_transfer() drops the transfer.
    bool broken = false;
    bool crcFraming = false;
    uint32_t total = 0;
    uint32_t next = 0;    // where the block after the last announcement goes
    uint32_t filled = 0;  // bytes in place from offset 0
    // Copied from the device when the transfer opens, so the finished image is filed under the
    // selection it started with.
    uint32_t selectedId = 0;
    Bytes bytes;
};

// The whole state of the device; device_reset() replaces it in one assignment, so a new field
// needs a default that suits a fresh run.
struct Device {
    DeviceMode mode = DeviceMode::Absent;
    Input *in = nullptr;
    bool portOpen = false;
    std::deque<uint8_t> rx;
    DeviceTruth truth;
    OpenTransfer xfer;
    // What the next selections name: the header first, then the announced image.
    uint32_t announcedId = kBootloaderId;
    // Decides what selection_answer() names: false asks for the header, true for the announced
    // image.
    bool headerDone = false;
    uint32_t selectedId = 0;
    uint32_t erasePieces = 0;
};

Device g;

bool fuzzed() { return g.mode == DeviceMode::Fuzzed && g.in != nullptr; }
// Outside fuzzed mode this is 0, and at each call site 0 picks the regular answer. The bare g.in->
// reads sit in branches that need a non-zero choice, so they are not reached without an input.
uint8_t choice() { return fuzzed() ? g.in->u8() : 0; }

// An answer as the device means it.
struct Answer {
    Bytes bytes;
    bool frame = true;  // 6-byte head with state; sync echoes and AT text have none
    bool crc = false;   // CRC-32 behind the data
};

// Rewrites the last four bytes as the little-endian CRC-32 of everything before them. Refuse and
// OtherEcho use it so that the changed answer still has a matching CRC and the host has to judge
// the state or echo itself.
void reseal(Answer &a) {
    if (!a.crc || a.bytes.size() < 4) return;
    const std::size_t body = a.bytes.size() - 4;
    const uint32_t c = crc32(a.bytes.data(), static_cast<int32_t>(body));
    for (int i = 0; i < 4; ++i) a.bytes[body + i] = static_cast<uint8_t>(c >> (8 * i));
}

// Layout: four echo bytes, state, data length, data, then the optional CRC-32. Four data bytes
// with CRC make 4 + 1 + 1 + 4 + 4 = 14 bytes.
Answer frame_answer(const uint8_t *echo, uint8_t state, const Bytes &data, bool crc) {
    Answer a;
    a.bytes.assign(echo, echo + 4);
    a.bytes.push_back(state);
    // The length field is one byte, so data must stay within 255 bytes; LPC_READ_MEM caps its
    // count for this reason.
    a.bytes.push_back(static_cast<uint8_t>(data.size()));
    a.bytes.insert(a.bytes.end(), data.begin(), data.end());
    a.crc = crc;
    if (crc) {
        // Makes room first, because reseal() takes the last four bytes as the CRC's place and
        // leaves them out of the sum.
        a.bytes.resize(a.bytes.size() + 4);
        reseal(a);
    }
    return a;
}

// QUILLO_FUZZ_TRACE=1: every frame, fault and delivered answer on standard error.
bool tracing() {
    static const bool on = std::getenv("QUILLO_FUZZ_TRACE") != nullptr;
    return on;
}

void trace(const char *what, std::span<const uint8_t> b) {
    if (!tracing()) return;
    std::fprintf(stderr, "%s (%zu):", what, b.size());
    for (std::size_t i = 0; i < b.size() && i < 24; ++i) std::fprintf(stderr, " %02X", b[i]);
    std::fprintf(stderr, b.size() > 24 ? " ...\n" : "\n");
}

// Bytes go both to the receive queue and to lastDelivered, which deliver() compares with the
// intended answer after the fault has been applied.
void queue(const Bytes &b) {
    trace("  device ->", b);
    g.rx.insert(g.rx.end(), b.begin(), b.end());
    g.truth.lastDelivered.insert(g.truth.lastDelivered.end(), b.begin(), b.end());
}

// Puts the answer on the line as the fault leaves it.
void put_on_line(Answer a, Fault f) {
    Bytes &b = a.bytes;
    switch (f) {
    case Fault::None:
    case Fault::WriteFails: queue(b); return;
    case Fault::Silence: return;
    case Fault::Cut:
        // The new length is 0 to size - 1, so a cut loses at least one byte. The empty case is
        // split off to avoid a remainder by zero.
        b.resize(b.empty() ? 0 : g.in->u8() % b.size());
        queue(b);
        return;
    case Fault::Refuse:
    case Fault::OtherEcho:
        if (a.frame && b.size() >= 6) {
            // 1 + x % 255 lies in 1 to 255: a refused state is never zero, and the XOR for
            // OtherEcho always changes the chosen echo byte.
            if (f == Fault::Refuse)
                b[4] = static_cast<uint8_t>(1 + g.in->u8() % 255);
            else
                b[g.in->u8() % 4] ^= static_cast<uint8_t>(1 + g.in->u8() % 255);
            reseal(a);
            queue(b);
            return;
        }
        [[fallthrough]];
    case Fault::Flip:
        if (!b.empty()) {
            // The position counts bits over the whole answer: bit 43 is bit 3 of byte 5, the
            // length byte of a frame.
            const uint32_t bit = g.in->u16() % (b.size() * 8);
            b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            // Marks a changed length byte, or changed data without a CRC behind it. Bytes 0 to 4
            // are left out because deliver() compares them, and data under a CRC because the flip
            // is not resealed and the sum no longer matches.
            if (a.frame && (bit / 8 == 5 || (!a.crc && bit / 8 > 5))) g.truth.forgeable = true;
        }
        queue(b);
        return;
    case Fault::Noise:
        queue(b);
        queue(Bytes(1 + g.in->u8() % 16, 0xFF));  // 0xFF starts no answer: no echo begins with it
        return;
    case Fault::Raw:
        // The bytes are arbitrary and may happen to look like a valid answer, so the run is marked
        // for whoever reads the truth.
        g.truth.tainted = true;
        queue(g.in->bytes(g.in->u8() % 48));
        return;
    }
}

// Puts the answer on the line; true when what arrived still acknowledges: an
// answer whose echo and state arrived unchanged (a damaged length or data is
// the host's to notice), or a sync echo or AT text that arrived whole.
bool deliver(const Answer &a, Fault f) {
    g.truth.lastDelivered.clear();
    put_on_line(a, f);
    if (f == Fault::Raw || f == Fault::Silence) return false;
    if (!a.frame) return f == Fault::None || f == Fault::Noise;
    const Bytes &d = g.truth.lastDelivered;
    // Compares echo and state with the intended answer, not with success: an answer meant as state
    // 1 that arrives unchanged also gives true. A 10-byte answer cut to 5 bytes still passes, cut
    // to 4 it does not.
    return d.size() >= 5 && a.bytes.size() >= 5 && std::equal(a.bytes.begin(), a.bytes.begin() + 5, d.begin());
}

// --- transfers -------------------------------------------------------------

void close_transfer() { g.xfer.open = false; }

// The first announcement fixes the total; later ones only move the write position. With a total of
// 0x300, a later announcement of 0x100 remaining puts the next block at 0x200.
void announce(uint32_t remaining, bool crcFraming) {
    OpenTransfer &x = g.xfer;
    if (!x.open) {
        x = OpenTransfer{};
        x.open = true;
        x.crcFraming = crcFraming;
        x.total = remaining;
        x.selectedId = g.selectedId;
        if (remaining > kTransferMax)
            x.broken = true;
        else
            x.bytes.assign(remaining, 0);
    }
    // Checked before the subtraction, which would otherwise wrap to a huge offset.
    if (remaining > x.total) x.broken = true;
    else x.next = x.total - remaining;
}

// Writes at the announced position and does not advance it, so a second block without a new
// announcement lands on the first.
void place_block(std::span<const uint8_t> block, uint8_t index) {
    OpenTransfer &x = g.xfer;
    if (!x.open || x.broken) return;
    const auto len = static_cast<uint32_t>(block.size());
    uint32_t off = x.next;
    // The whole transfer in one frame at a later announcement: the device starts over.
    if (index == 0 && len == x.total) off = 0;
    // Rejects gaps and overruns but allows rewriting. With total 1000 and 600 filled, a repeated
    // 200 bytes at 400 is fine and leaves filled at 600, while a block at 700 breaks the transfer.
    // off never exceeds total, so the subtraction cannot wrap.
    if (off > x.filled || len > x.total - off) {
        x.broken = true;
        return;
    }
    std::copy(block.begin(), block.end(), x.bytes.begin() + off);
    x.filled = std::max(x.filled, off + len);
}

// Closes the transfer either way, but records it only if it is unbroken and filled to the
// announced total.
void finish_transfer() {
    OpenTransfer &x = g.xfer;
    if (!x.open) return;
    x.open = false;
    if (x.broken || x.filled != x.total) return;
    // A header is recognised by its size alone. It turns the next selection to the announced
    // image; a completed image in plain framing turns it back to the header.
    const bool header = x.total == sizeof(stImgHead);
    g.truth.done.push_back({x.selectedId, x.bytes});
    if (header)
        g.headerDone = true;
    else if (!x.crcFraming)
        g.headerDone = false;  // the agent boot is in: a later DL-boot stage starts with its header again
}

// --- answers ---------------------------------------------------------------

void answer_sync(std::span<const uint8_t> w, Fault f) {
    const int type = w[0] == 0x00 ? SYNC_HANDSHAKE_DLBOOT : w[0] == 0xAA ? SYNC_HANDSHAKE_AGBOOT
                     : w[0] == 0xCD ? SYNC_HANDSHAKE_LPC : -1;
    if (type < 0) return;
    Answer a;
    a.frame = false;
    a.bytes.assign(w.begin(), w.end());
    if (type == SYNC_HANDSHAKE_DLBOOT) a.bytes.push_back(0x00);  // the boot ROM's fifth byte
    // Unread bytes of earlier answers may still be queued, so only what is added from here on is
    // compared.
    const std::size_t before = g.rx.size();
    deliver(a, f);
    // Looks at the queue instead of deliver()'s result: a five-byte DL-boot answer cut to four
    // still carries the whole echo. The size test comes first to keep std::equal within the queue.
    if (g.rx.size() - before >= 4 && std::equal(w.begin(), w.end(), g.rx.begin() + static_cast<long>(before)))
        g.truth.syncEchoed[type] = true;
}

// Below 0xE0 the answer is the expected id, from 0xE0 to 0xF7 one from the list, which may be the
// expected one again, and from 0xF8 any 32-bit value.
uint32_t selection_answer() {
    const uint32_t right = g.headerDone ? g.announcedId : kHeadId;
    const uint8_t c = choice();
    if (c < 0xE0) return right;
    static constexpr uint32_t others[] = {kHeadId, kBootloaderId, 0x444B4249u, 0x43504249u, 0x464C5849u};
    return c < 0xF8 ? others[c % std::size(others)] : (fuzzed() ? g.in->u32() : right);
}

// Runs after announce(), so total is the open transfer's. The odd grants test the host only; they
// leave the device's own record of the transfer unchanged.
uint32_t grant_answer(uint32_t remaining) {
    const uint8_t c = choice();
    if (c < 0xA0) return remaining;
    const uint32_t total = g.xfer.open ? g.xfer.total : remaining;
    switch (c % 8) {
    case 0: return total;
    case 1: return remaining / 2 + 1;
    case 2: return 1 + g.in->u8();
    case 3: return 0;
    case 4: return remaining + 1;
    case 5: return 0x10000;
    case 6: return g.in->u32();
    default: return 1 + g.in->u16();
    }
}

void answer_cmd(std::span<const uint8_t> w, Fault f) {
    const uint32_t n = static_cast<uint32_t>(w[4]) | static_cast<uint32_t>(w[5]) << 8 |
                       static_cast<uint32_t>(w[6]) << 16;
    bool crcFraming = false;
    if (w.size() == 12 + static_cast<std::size_t>(n)) {
        // The CRC-32 covers the plain length; the CRC-8 went into byte 7 afterwards.
        Bytes plain(w.begin(), w.begin() + 8 + n);
        plain[7] = 0;
        crcFraming = crc32(plain.data(), static_cast<int32_t>(plain.size())) == le32(&w[8 + n]);
    } else if (w.size() != 8 + static_cast<std::size_t>(n)) {
        return;  // no frame the device knows
    }
    const std::span<const uint8_t> body = w.subspan(8, n);
    const uint8_t cmd = w[0];
    uint8_t echo[4] = {w[0], w[1], w[2], w[3]};
    // A data block is acknowledged with the following index, wrapping from 255 to 0.
    if (cmd == CMD_DOWNLOAD_DATA) echo[1] = static_cast<uint8_t>(w[1] + 1);

    Bytes data;
    uint32_t id = 0;
    switch (cmd) {
    case CMD_GET_VERSION:
        data = {0x01, 0x00, 0x00, 0x00};
        close_transfer();
        break;
    case CMD_SEL_IMAGE:
        id = selection_answer();
        put_le32(data, id);
        close_transfer();
        g.selectedId = id;
        break;
    case CMD_VERIFY_IMAGE: close_transfer(); break;
    case CMD_DATA_HEAD:
        if (n == 4) {
            const uint32_t remaining = le32(body.data());
            announce(remaining, crcFraming);
            put_le32(data, grant_answer(remaining));
        }
        break;
    default: break;
    }
    // Now and then an answer with a data length the command does not have.
    if (const uint8_t c = choice(); c >= 0xF8) data.resize(fuzzed() ? g.in->u8() % 40 : 0, 0);

    // Blocks and completion below take effect only if the acknowledgement got through. What the
    // switch above did, such as announcing or closing a transfer, stands even when the answer is
    // lost.
    if (!deliver(frame_answer(echo, 0, data, crcFraming), f)) return;
    if (cmd == CMD_SEL_IMAGE && data.size() == 4) g.truth.selectedIds.push_back(id);
    if (cmd == CMD_DOWNLOAD_DATA) place_block(body, w[1]);
    if (cmd == CMD_DONE) finish_transfer();
}

// Each byte received replaces one byte of a status that starts as 0x0000FFFF. No data leaves
// 0xFFFF and one zero byte leaves 0xFF00, both failures; two to four zero bytes give 0, success.
bool status_means_success(const Bytes &data) {
    if (data.size() > 4) return false;
    uint32_t status = 0x0000FFFFu;
    for (std::size_t i = 0; i < data.size(); ++i) {
        status &= ~(0xFFu << (8 * i));
        status |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    return status == 0;
}

// Compares up to the first NUL within at most 10 bytes, so the text padded with two NULs passes
// while a longer or shorter one fails.
bool reset_text_acknowledges(const Bytes &data) {
    if (data.size() > 10) return false;
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    return text.substr(0, text.find('\0')) == "ZzZzZzZz";
}

void answer_lpc(std::span<const uint8_t> w, Fault f) {
    const uint32_t n = static_cast<uint32_t>(w[4]) | static_cast<uint32_t>(w[5]) << 8 |
                       static_cast<uint32_t>(w[6]) << 16;
    if (w.size() != 12 + static_cast<std::size_t>(n)) return;
    const std::span<const uint8_t> body = w.subspan(8, n);
    const uint8_t cmd = w[0];
    uint8_t state = 0;
    Bytes data;
    switch (cmd) {
    case LPC_BURN_ONE:
        // A new burn drops any open transfer and starts again with the header, even if the answer
        // to this command is then lost.
        close_transfer();
        g.headerDone = false;
        if (n >= 4) g.announcedId = le32(body.data());
        break;
    case LPC_GET_BURN_STATUS: {
        const uint8_t c = choice();
        if (c < 0xC0)
            data = {0, 0, 0, 0};
        else if (c < 0xE0)
            put_le32(data, g.in->u32());
        else
            data = g.in->bytes(c % 8);
        break;
    }
    case LPC_FLASH_ERASE:
        // In Perfect mode the first kPerfectErasePieces requests succeed and every later one is
        // refused, which gives an erase loop an end.
        if (g.mode == DeviceMode::Perfect && g.erasePieces >= kPerfectErasePieces) state = 1;
        ++g.erasePieces;
        break;
    case LPC_READ_MEM:
        if (n >= 8) {
            const uint32_t len = le32(body.data());
            const uint32_t addr = le32(body.data() + 4);
            uint32_t count = std::min<uint32_t>(len, 255);
            if (const uint8_t c = choice(); c >= 0xD0) count = g.in->u8();
            for (uint32_t i = 0; i < count; ++i) data.push_back(device_memory(addr + i));
        }
        break;
    case LPC_SYS_RST: {
        static constexpr std::string_view texts[] = {"ZzZzZzZz", std::string_view("ZzZzZzZz\0\0", 10),
                                                     "ZzZzZzZ", "ZzZzZzZzZ", "ZzZzZzZzZzZz", "", "zZzZzZzZ"};
        const uint8_t c = choice();
        const std::string_view t = c < 0xC0 ? texts[0] : texts[c % std::size(texts)];
        data.assign(t.begin(), t.end());
        break;
    }
    default: break;
    }
    // deliver() also returns true for a refusal that arrives unchanged, hence the separate test of
    // the state.
    const bool intact = deliver(frame_answer(w.data(), state, data, true), f) && state == 0;
    switch (cmd) {
    case LPC_BURN_ONE:
        if (intact) {
            g.truth.burnOneAcked = true;
            g.truth.burnOneId = n >= 4 ? le32(body.data()) : 0;
            g.truth.burnOneCp = n == 6 && body[4] == 0x01 && body[5] == 0xE1;
            // Transfers in done from this index on were completed after this burn command.
            g.truth.sinceBurnOne = g.truth.done.size();
        }
        break;
    case LPC_GET_BURN_STATUS:
        g.truth.statusAnswered = true;
        // Overwritten by every status request, so only the latest answer counts.
        g.truth.lastStatusOk = intact && status_means_success(data);
        break;
    case LPC_FLASH_ERASE:
        if (intact && n >= 8) {
            const std::pair<uint32_t, uint32_t> piece{le32(body.data() + 4), le32(body.data())};
            // A request repeated back to back is recorded once: A, A, B, A becomes A, B, A.
            if (g.truth.erased.empty() || g.truth.erased.back() != piece) g.truth.erased.push_back(piece);
        }
        break;
    case LPC_SYS_RST: g.truth.lastResetOk = intact && reset_text_acknowledges(data); break;
    default: break;
    }
}

void answer_at(Fault f) {
    static constexpr std::string_view texts[] = {"\r\nOK\r\n", "ERROR\r\n", "\r\n", "O K\r\n", "+CME ERROR: 3\r\n"};
    const uint8_t c = choice();
    const std::string_view t = c < 0xC0 ? texts[0] : texts[c % std::size(texts)];
    Answer a;
    a.frame = false;
    a.bytes.assign(t.begin(), t.end());
    const std::size_t before = g.rx.size();
    deliver(a, f);
    // Searches only the bytes this answer added, as the faults left them, so an OK damaged on the
    // line does not count.
    const std::string delivered(g.rx.begin() + static_cast<long>(before), g.rx.end());
    if (delivered.find("OK") != std::string::npos) g.truth.atOkDelivered = true;
}

// Binary frames are recognised by bytes 2 and 3 before the line ending is looked at, so a frame
// that happens to end in CR LF is not taken for AT text. Anything unmatched gets no answer.
void answer(std::span<const uint8_t> w, Fault f) {
    if (w.size() == 4 && w[1] == 0xD3 && w[2] == 0x02 && w[3] == 0x2B) return answer_sync(w, f);
    if (w.size() >= 8 && w[2] == 0xCD && w[3] == 0x32) return answer_cmd(w, f);
    if (w.size() >= 12 && w[2] == 0x4C && w[3] == 0xB3) return answer_lpc(w, f);
    if (w.size() >= 2 && w[w.size() - 2] == '\r' && w.back() == '\n') return answer_at(f);
}

}  // namespace

void device_reset(DeviceMode mode, Input *in) {
    // Clears the truth, the queue and the open flag together. The input is only pointed to, so it
    // must outlive the device's use of it.
    g = Device{};
    g.mode = mode;
    g.in = in;
}

const DeviceTruth &device_truth() { return g.truth; }

bool device_port_open() { return g.portOpen; }

// A pure function of the address, so expected contents can be computed without the device. The
// shift binds before the XOR: address 1 gives 0x9E ^ 0x01 = 0x9F.
uint8_t device_memory(uint32_t addr) { return static_cast<uint8_t>((addr * 2654435761u) >> 24 ^ addr); }

}  // namespace fz

// --- the port operations ------------------------------------------------------

namespace fz {
namespace {

class FakePort final : public Port {
public:
    int32_t open_port(const char *portName, uint32_t, uint32_t) override {
        // Recorded before anything can fail, so attempts are visible even when the device is
        // absent; the exports target checks port names this way.
        ++g.truth.opens;
        g.truth.openedPorts.emplace_back(portName ? portName : "(null)");
        if (g.mode == DeviceMode::Absent || port_device_path(portName).empty()) return -1;
        g.portOpen = true;
        g.rx.clear();
        return 0;
    }

    int32_t last_open_error() const override { return g.mode == DeviceMode::Absent ? ENOENT : 0; }

    int32_t close_port() override {
        if (!g.portOpen) return 0;
        g.portOpen = false;
        g.rx.clear();
        return 1;
    }

    int32_t write_data(const uint8_t *data, uint64_t size) override {
        if (!g.portOpen || !data || size == 0) return -1;
        // The write counts as sent but queues no answer, so the host notices only when it reads.
        if (fuzzed() && g.in->empty()) return 0;  // the device has gone quiet
        const Fault f = fault_of(choice());
        trace("host ->", std::span<const uint8_t>(data, static_cast<std::size_t>(size)));
        if (tracing()) std::fprintf(stderr, "  fault %d\n", static_cast<int>(f));
        // Returns before answer(), so the device never sees the frame and its state stays as it
        // was.
        if (f == Fault::WriteFails) {
            g.truth.writeFailed = true;
            return -1;
        }
        answer(std::span<const uint8_t>(data, static_cast<std::size_t>(size)), f);
        return 0;
    }

    // A short read still hands over and consumes what is queued, then returns -1. Asking for 6
    // with 4 queued copies 4, and last_read_count() gives 4.
    int32_t read_data(uint8_t *buffer, uint64_t size) override {
        lastRead_ = 0;
        if (!g.portOpen || !buffer || size == 0) return -1;
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, g.rx.size()));
        std::copy_n(g.rx.begin(), n, buffer);
        g.rx.erase(g.rx.begin(), g.rx.begin() + static_cast<long>(n));
        lastRead_ = n;
        return n == size ? 0 : -1;
    }

    uint64_t last_read_count() const override { return lastRead_; }

    int32_t clear_read_buffer() override {
        g.rx.clear();
        return g.portOpen ? 1 : 0;
    }

    // The device answers at once: there is no line to wait for.
    void pause_ms(int32_t) override {}

private:
    uint64_t lastRead_ = 0;
};

}  // namespace

Port &fake_port() {
    static FakePort port;
    return port;
}

// Each port has its own last read count, but all share the one device, so opens through any of
// them show up in device_truth().
std::unique_ptr<Port> new_fake_port(LogSink &) { return std::make_unique<FakePort>(); }

const Link &fake_link() {
    static const Link link{fake_port(), stdout_log(), ignored_progress()};
    return link;
}

const ActionContext &quillo_ctx() {
    static const ActionContext ctx{fake_link(), gQuillo_profile};
    return ctx;
}

const ActionContext &tessaline_ctx() {
    static const ActionContext ctx{fake_link(), gTessaline_profile};
    return ctx;
}

}  // namespace fz
