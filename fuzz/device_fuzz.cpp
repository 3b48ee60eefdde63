// Fuzz target: the device's answers. The input picks one protocol operation
// and its arguments, then drives the fake device (fake_port.h) answer by
// answer. Besides the sanitizers, every operation that reports success is
// held against what the device can vouch for: a frame exchange succeeds
// exactly when the bytes on the line form a well-formed answer; a transfer
// succeeds only with the device holding every byte from blocks it
// acknowledged and a DONE it acknowledged; burn_image only with the header
// and the whole file on the device and a zero burn status; read_mem only
// with the whole range in the file; an erase only with every piece
// acknowledged; handshakes, reset and AT only with the device's answer.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "action.h"
#include "crc.h"
#include "fake_port.h"
#include "fuzz_support.h"
#include "global_def.h"
#include "package.h"
#include "utils.h"

namespace {

using fz::Input;
using Bytes = std::vector<uint8_t>;

// Large enough for a file of three chunks: 150000 bytes go out as 65536, 65536 and 18928, so a
// burn can meet first, middle and short last chunks.
constexpr uint32_t kImageMax = 150000;
constexpr uint32_t kAgentMax = 4096;
constexpr uint32_t kChunkMax = 0x10000;
constexpr uint32_t kReadMax = 4096;
constexpr std::size_t kHeaderLen = sizeof(stImgHead);

// The text is passed as an argument to "%s", so a percent sign in a message is printed rather than
// read as a conversion.
void expect(bool ok, const char *what) {
    if (!ok) fz::finding("%s", what);
}

// Each byte is widened before its shift; a plain p[3] << 24 would be done in signed int and run
// into the sign bit for bytes from 0x80 up. The bytes 34 12 00 00 give 0x1234.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The multiplier alone would repeat every 256 bytes; mixing in i >> 8 makes any two 256-byte
// blocks within the same 64 KiB differ, so a block sent twice or out of place there shows up in
// the comparison. The same size and seed give the same bytes again.
Bytes pattern(uint32_t size, uint8_t seed) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131u + seed) ^ (i >> 8));
    return b;
}

// A file of the chosen size class: missing, empty, small, near one chunk, or up to kMax.
struct FileChoice {
    // Set even when the file is not created, so that an operation can be handed a path that leads
    // nowhere.
    std::string path;
    // What was written to the file; the checks compare the device's copy with this, not with the
    // file read again. Empty both for an empty file and for one that does not exist.
    Bytes bytes;
    bool exists = true;
};

// Takes the class and the seed from the input first, then only the bytes the class needs. Half of
// the class values (4 to 7 of 8) give a small file of 1 to 2048 bytes, which keeps most runs
// short.
FileChoice make_file(Input &in, const char *name, uint32_t kMax) {
    FileChoice f;
    f.path = fz::work_file(name);
    const uint8_t c = in.u8();
    const uint8_t seed = in.u8();
    uint32_t size = 0;
    switch (c % 8) {
    case 0: f.exists = false; break;
    case 1: size = 0; break;
    // Lands on 65535, 65536 or 65537 bytes: one short of a chunk, exactly one, and one that needs
    // a second chunk of a single byte.
    case 2: size = kChunkMax - 1 + in.u8() % 3; break;
    case 3: size = 1 + in.u32() % kMax; break;
    default: size = 1 + in.u16() % 2048; break;
    }
    // Matters for the chunk-edge class when kMax is smaller than a chunk: with kAgentMax that
    // class comes out as 4096 bytes each time.
    if (size > kMax) size = kMax;
    if (f.exists) {
        f.bytes = pattern(size, seed);
        fz::write_file(f.path, f.bytes.data(), f.bytes.size());
    }
    return f;
}

// The remainder keeps the cast value within 0 to 12, whatever byte the input holds.
enBurnImageType image_type(uint8_t c) { return static_cast<enBurnImageType>(c % 13); }

// STYPE_INVALID is among the choices on purpose of the checks: an operation may refuse it, but if
// it reports success it is held to the same rules as the others.
enStorageType storage_type(uint8_t c) {
    static constexpr enStorageType kinds[] = {STYPE_AP_FLASH, STYPE_CP_FLASH, STYPE_INVALID};
    return kinds[c % 3];
}

// The fake device's own record of the exchange. The operations read it after the call under test
// has returned, and it belongs to the run begun by the last device_reset.
const fz::DeviceTruth &truth() { return fz::device_truth(); }
// Gate for checks that rest on bytes delivered and blocks acknowledged. Checks that depend only on
// the arguments or on the local files stay outside it.
bool judged() { return !truth().tainted; }
// Stricter gate for what an answer means, such as a zero burn status, the named image or an
// acknowledged reset; these are also dropped when the record is marked forgeable.
bool intent_judged() { return !truth().tainted && !truth().forgeable; }

// A header the device holds: 272 bytes that carry their own digest and the
// identifier, size and address they were built from.
void expect_header(const Bytes &h, uint32_t id, uint32_t size, uint32_t addr) {
    // Comes first because the lines below write to bytes 32 to 63 and read fields up to offset 79.
    expect(h.size() == kHeaderLen, "header transfer is not 272 bytes");
    // The digest covers the header with its own 32-byte field set to zero, so it is recomputed on
    // a copy and compared with the field in the untouched header.
    Bytes zeroed = h;
    std::memset(zeroed.data() + 32, 0, 32);
    std::array<uint8_t, 32> digest{};
    sha256_calc(zeroed.data(), static_cast<uint32_t>(zeroed.size()), digest.data());
    expect(std::memcmp(digest.data(), h.data() + 32, 32) == 0, "header self-digest wrong");
    expect(le32(&h[64]) == id, "header names another image");
    expect(le32(&h[68]) == addr, "header carries another burn address");
    expect(le32(&h[76]) == size, "header carries another size");
}

// --- one frame exchange -------------------------------------------------------

// The rule of an answer, written out independently: echo (a data block's index
// plus one), state 0, data length within the room, the data, and in the CRC
// framing a CRC-32 over head and data.
bool well_formed(const Bytes &d, const uint8_t *sent, bool crc, std::size_t cap, uint8_t &m) {
    // Six bytes are the shortest answer: four echoed, the state and the data length. Without this
    // test the reads of d[4] and d[5] could go past the end.
    if (d.size() < 6) return false;
    uint8_t echo[4] = {sent[0], sent[1], sent[2], sent[3]};
    // The cast makes the index wrap within its byte: block 255 is answered with 0.
    if (sent[0] == CMD_DOWNLOAD_DATA) echo[1] = static_cast<uint8_t>(echo[1] + 1);
    if (std::memcmp(d.data(), echo, 4) != 0 || d[4] != 0) return false;
    // Stored before the length is checked, so the caller may use m only when the function returns
    // true.
    m = d[5];
    if (m > cap || d.size() < 6u + m) return false;
    if (!crc) return true;
    // With m = 4 the CRC covers bytes 0 to 9 and stands low byte first in bytes 10 to 13, so at
    // least 14 bytes are needed. Bytes after that do not make the answer ill-formed.
    return d.size() >= 10u + m && crc32(d.data(), 6 + m) == le32(&d[6 + m]);
}

// Holds the result in both directions: taking a bad answer is a finding, and so is refusing a good
// one. The data and its length are compared only after a success, since a refused answer promises
// nothing about them.
void check_exchange(int32_t rc, const uint8_t *sent, bool crc, std::size_t cap, const Bytes &r, uint8_t r_len) {
    if (!judged()) return;
    uint8_t m = 0;
    // A failed write counts as a failed exchange, whatever bytes were delivered.
    const bool ok = !truth().writeFailed && well_formed(truth().lastDelivered, sent, crc, cap, m);
    expect((rc == 0) == ok, rc == 0 ? "exchange took an answer that is not well-formed" : "exchange refused a well-formed answer");
    if (rc != 0) return;
    expect(r_len == m, "exchange reports another data length");
    expect(std::equal(r.begin(), r.begin() + m, truth().lastDelivered.begin() + 6), "exchange hands over other data");
}

void op_cmd_exchange(Input &in) {
    static constexpr uint8_t cmds[] = {CMD_GET_VERSION, CMD_SEL_IMAGE, CMD_VERIFY_IMAGE, CMD_DATA_HEAD,
                                       CMD_DOWNLOAD_DATA, CMD_DONE, CMD_DISCONNECT, CMD_INVALID};
    const bool dl = in.u8() & 1;
    std::array<uint8_t, sizeof(stCmd)> frame{};  // head, four data bytes, room for the check value
    frame[0] = cmds[in.u8() % std::size(cmds)];
    frame[1] = in.u8();
    frame[2] = 0xCD;
    frame[3] = 0x32;
    // At most four data bytes, so setting the low byte of the length field at offset 4 is enough;
    // the other three stay zero.
    const uint32_t n = in.u8() % 5;
    frame[4] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) frame[8 + i] = in.u8();
    // Room of 0 to 40 bytes. With 0 the buffer is empty, and only an answer without data may
    // succeed.
    const std::size_t cap = in.u8() % 41;
    Bytes r(cap);
    // The device draws its answers from what is left of the input, so all arguments have to be
    // read before this call; reading one later would take bytes out of the answers. The other
    // operations keep the same order.
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    uint8_t r_len = 0;
    const int32_t rc = send_recv_Cmd(fz::fake_link(), frame.data(), r.data(), &r_len, dl, cap);
    // The rule allows at most 30 data bytes even when the caller offers more: with room for 40, an
    // answer of 31 must be refused. The CRC is expected only outside the download framing, hence
    // !dl.
    check_exchange(rc, frame.data(), !dl, std::min<std::size_t>(cap, 30), r, r_len);
}

void op_lpc_exchange(Input &in) {
    static constexpr uint8_t cmds[] = {LPC_FLASH_ERASE, LPC_READ_MEM, LPC_BURN_ONE, LPC_GET_BURN_STATUS, LPC_SYS_RST, 0x00};
    // The pointer must outlive the call, because check_exchange still reads the sent head through
    // frame afterwards.
    auto cmd = std::make_unique<stLpcCmd>();
    auto *frame = reinterpret_cast<uint8_t *>(cmd.get());
    std::memset(frame, 0, sizeof *cmd);
    frame[0] = cmds[in.u8() % std::size(cmds)];
    frame[2] = 0x4C;
    frame[3] = 0xB3;
    uint32_t n = in.u8() % 16;
    // Lengths are usually 0 to 14; the value 15 is traded for one from 0 to LPC_DATA_MAX + 63,
    // which reaches both sides of the record's limit.
    if (n == 15) n = in.u16() % (LPC_DATA_MAX + 64);  // now and then beyond the record
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    // The head may claim more than LPC_DATA_MAX, but no more than that is copied, so building the
    // frame stays within the record.
    const Bytes data = in.bytes(std::min<uint32_t>(n, LPC_DATA_MAX));
    std::copy(data.begin(), data.end(), frame + 8);
    Bytes r(255);
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 921600, 100);
    uint8_t r_len = 0;
    const int32_t rc = send_recv_lpcCmd(fz::fake_link(), cmd.get(), r.data(), &r_len);
    if (n > LPC_DATA_MAX) {
        // An oversized length must be turned down before anything is sent. This is checked without
        // judged(), as it follows from the frame alone, and neither a delivered byte nor a failed
        // write may be on record.
        expect(rc == -1, "LPC frame beyond its record was sent");
        expect(truth().lastDelivered.empty() && !truth().writeFailed, "LPC frame beyond its record reached the port");
        return;
    }
    check_exchange(rc, frame, true, 255, r, r_len);
}

// --- handshakes and boot-loader commands --------------------------------------

void op_sync(Input &in) {
    // The remainder also bounds the index into syncEchoed below.
    const auto type = static_cast<enSynHandshakeType>(in.u8() % 3);
    const int32_t counter = in.u8() % 4;
    const bool log = in.u8() & 1;
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    const int32_t rc = burn_sync(fz::fake_link(), type, counter, log);
    if (rc == 0 && judged()) expect(truth().syncEchoed[type], "handshake succeeded without the device's echo");
}

void op_base_info(Input &in) {
    const enBurnImageType type = image_type(in.u8());
    const bool dl = in.u8() & 1;
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    const int32_t rc = package_base_info(fz::fake_link(), type, dl);
    if (rc != 0 || !intent_judged()) return;
    bool named = false;
    // One match among the recorded selections is enough; others may stand beside it.
    for (uint32_t id : truth().selectedIds) named = named || id == get_imageid(type);
    expect(named, "selection succeeded without the device naming the image");
}

void op_data(Input &in) {
    const bool dl = in.u8() & 1;
    // One class byte in four gives up to 131071 bytes, which spans more than one block; the rest
    // stay below 600.
    const uint32_t size = in.u8() % 4 == 0 ? in.u32() % (2 * kChunkMax) : in.u16() % 600;
    const Bytes payload = pattern(size, in.u8());
    // Eight bytes of head, the payload, and four spare bytes behind it, as the frame of
    // op_cmd_exchange also leaves room for a check value.
    Bytes frame(12 + size);
    frame[0] = CMD_DOWNLOAD_DATA;
    frame[2] = 0xCD;
    frame[3] = 0x32;
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    std::copy(payload.begin(), payload.end(), frame.begin() + 8);
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    const int32_t rc = package_data(fz::fake_link(), frame.data(), size, dl);
    // An empty transfer is not held to the checks below, which need one closed transfer on the
    // device.
    if (rc != 0 || !judged() || size == 0) return;
    expect(truth().done.size() == 1, "transfer succeeded without the device closing one transfer");
    // The device's bytes are those of all acknowledged blocks joined, so a lost, repeated or
    // swapped block of differing content shows here.
    expect(truth().done.back().bytes == payload, "transfer succeeded with other bytes on the device");
}

void op_image_head(Input &in) {
    const enBurnImageType type = image_type(in.u8());
    std::array<uint8_t, 32> hash{};
    for (auto &b : hash) b = in.u8();
    const uint32_t size = in.u32();
    const uint32_t baud = in.u32();
    const uint32_t addr = in.u32();
    const auto hType = static_cast<enHashType>(in.u8() % 4);
    const bool dl = in.u8() & 1;
    const bool described = in.u8() & 1;
    stImgHeaderInfo info{};
    info.type = type;
    std::memcpy(info.hashV, hash.data(), hash.size());
    info.imgSize = size;
    info.baud = baud;
    info.addr = addr;
    info.hType = hType;
    info.bDlBoot = dl;
    info.pullupQspi = in.u32();
    info.ctrlMaigc = in.u32();
    info.apSize = in.u32();
    info.cpSize = in.u32();
    info.dribble_dld_en = in.u32();
    info.bUsb = in.u8() & 1;
    // Read whichever form is called, so both forms use up the same number of input bytes and the
    // device's answers start at the same place.
    const uint32_t rsvd0 = in.u32();
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    // Both overloads must produce the same kind of header, so one set of checks serves them.
    // Fields that only one form takes are not compared.
    const int32_t rc = described
                           ? package_image_head(fz::fake_link(), &info)
                           : package_image_head(fz::fake_link(), type, hash.data(), size, baud, addr, hType, dl, rsvd0);
    if (rc != 0 || !judged()) return;
    expect(truth().done.size() == 1, "header sent without the device closing its transfer");
    expect_header(truth().done.back().bytes, get_imageid(type), size, addr);
    // The caller's digest stands at offset 96, apart from the self-digest at 32, and must be there
    // unchanged for any hash type drawn.
    expect(std::memcmp(truth().done.back().bytes.data() + 96, hash.data(), 32) == 0, "header carries another digest");
}

// --- downloads ----------------------------------------------------------------

void op_agboot(Input &in) {
    const FileChoice agent = make_file(in, "agent.bin", kAgentMax);
    const bool described = in.u8() & 1;
    stAgDlInfo info{};
    cut_text(info.path, agent.path);
    info.baud = in.u32();
    info.type = HTYPE_NOHASH;
    info.pullupQspi = in.u32();
    info.ctrlMaigc = in.u8();
    info.apSize = in.u8();
    info.cpSize = in.u8();
    const bool log = in.u8() & 1;
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    const int32_t rc = described ? burn_agboot(fz::fake_link(), &info, log)
                                 : burn_agboot(fz::fake_link(), agent.path.c_str(), info.baud, 0, info.pullupQspi, log);
    if (rc != 0) return;
    // Depends on the local file alone, so it is checked even when the device's record cannot be
    // judged.
    expect(agent.exists && !agent.bytes.empty(), "agent download succeeded without an agent file");
    if (!judged()) return;
    const auto &done = truth().done;
    // Guards the index two from the end. The last two closed transfers are taken as header and
    // agent, so anything closed before them does not matter here.
    expect(done.size() >= 2, "agent download succeeded without header and agent on the device");
    expect_header(done[done.size() - 2].bytes, get_imageid(BTYPE_AGBOOT), static_cast<uint32_t>(agent.bytes.size()), 0);
    expect(done.back().bytes == agent.bytes, "agent download succeeded with other bytes on the device");
}

// The burn of `image` as the device holds it: the announcement taken, the
// header, every chunk acknowledged, and (where intent counts) a zero status.
void expect_burned(const FileChoice &image, enBurnImageType type, enStorageType stor, uint32_t addr) {
    const fz::DeviceTruth &t = truth();
    // A storage type other than STYPE_CP_FLASH, STYPE_INVALID included, must have been announced
    // as not CP.
    expect(t.burnOneAcked && t.burnOneId == get_imageid(type) && t.burnOneCp == (stor == STYPE_CP_FLASH),
           "burn succeeded without the device taking the announcement");
    // sinceBurnOne is the index in done of the first transfer after the announcement. The strict
    // comparison makes sure that entry exists before it is read as the header; transfers of an
    // earlier agent stage lie below it.
    expect(t.done.size() > t.sinceBurnOne, "burn succeeded without a header on the device");
    expect_header(t.done[t.sinceBurnOne].bytes, get_imageid(type), static_cast<uint32_t>(image.bytes.size()), addr);
    Bytes flashed;
    // The entries after the header are the chunks in the order they were closed; joined, they must
    // equal the file, so order and completeness are tested at once.
    for (std::size_t i = t.sinceBurnOne + 1; i < t.done.size(); ++i) {
        expect(t.done[i].bytes.size() <= kChunkMax, "burn sent a chunk over 64 KiB");
        flashed.insert(flashed.end(), t.done[i].bytes.begin(), t.done[i].bytes.end());
    }
    expect(flashed == image.bytes, "burn succeeded without every chunk acknowledged on the device");
    if (intent_judged()) expect(t.statusAnswered && t.lastStatusOk, "burn succeeded without a zero burn status");
}

void op_burn_image(Input &in) {
    const FileChoice image = make_file(in, "image.bin", kImageMax);
    const enBurnImageType type = image_type(in.u8());
    const enStorageType stor = storage_type(in.u8());
    // Either any 32-bit address or a multiple of 16 up to 0xFFFF0 (0x1234 becomes 0x12340), so
    // that aligned addresses come up often.
    const uint32_t addr = in.u8() & 1 ? in.u32() : (in.u16() & 0xFFFFu) << 4;
    const uint8_t flags = in.u8();
    // Bit 3 of the flags asks for an arbitrary 32-bit value; otherwise bit 0 gives plain 0 or 1.
    const uint32_t dribble = flags & 8 ? in.u32() : flags & 1;
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 921600, 100);
    // Bit 4 picks the shorter overload, which takes no dribble value and ignores bits 1 and 2.
    const int32_t rc = flags & 16 ? burn_image(fz::fake_link(), type, image.path.c_str(), addr, stor, flags & 32)
                                  : burn_image(fz::fake_link(), type, image.path.c_str(), addr, stor, dribble,
                                               flags & 2, flags & 4, flags & 32);
    if (rc != 0) return;
    expect(image.exists && !image.bytes.empty(), "burn succeeded without an image file");
    if (!judged()) return;
    expect_burned(image, type, stor, addr);
}

// --- erase, read, reset, AT -------------------------------------------------

// Every 64 KiB piece of the range acknowledged, in order, and nothing else.
void expect_erased(uint32_t addr, uint32_t size) {
    // For address 0x1000 and size 0x18000 the record must read (0x1000, 0x10000), (0x11000,
    // 0x8000). Size 0 skips the loop and then demands an empty record.
    const auto &erased = truth().erased;
    std::size_t i = 0;
    for (uint32_t done = 0; done < size; ++i) {
        // done stays at or below size, so the subtraction cannot wrap, and the last piece is the
        // remainder.
        const uint32_t piece = std::min(size - done, kChunkMax);
        expect(i < erased.size() && erased[i] == std::make_pair(addr + done, piece),
               "erase succeeded without every piece acknowledged");
        done += piece;
    }
    expect(i == erased.size(), "erase acknowledged pieces outside the range");
}

void op_erase(Input &in) {
    const auto type = static_cast<enEraseType>(in.u8() % 3);
    const uint32_t addr = in.u32();
    const uint32_t size = in.u8() & 1 ? in.u32() : in.u32() % (8 * kChunkMax);
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 921600, 100);
    const int32_t rc = erase_flash(fz::fake_link(), type, addr, size);
    if (rc != 0 || !judged()) return;
    const auto &erased = truth().erased;
    expect(truth().syncEchoed[SYNC_HANDSHAKE_LPC], "erase succeeded without the LPC handshake");
    // A chip erase is not cut into pieces: the last acknowledged erase must carry the address and
    // size exactly as given.
    if (type == ETYPE_CHIP) {
        expect(!erased.empty() && erased.back() == std::make_pair(addr, size), "chip erase succeeded unacknowledged");
        return;
    }
    expect_erased(addr, size);
}

// The whole range in the file, byte for byte.
void expect_read(const std::string &path, uint32_t addr, uint32_t size) {
    Bytes got;
    expect(fz::read_file(path, got), "read succeeded without its file");
    // Has to come before the loop, which indexes got up to size.
    expect(got.size() == size, "read succeeded without the whole range in the file");
    for (uint32_t i = 0; i < size; ++i)
        if (got[i] != fz::device_memory(addr + i)) fz::finding("read file differs from memory at offset %u", i);
}

void op_read_mem(Input &in) {
    const uint32_t addr = in.u32();
    const uint8_t c = in.u8();
    // Class bytes below 0xF0 give up to 4095 bytes; 0xF0 to 0xF7 give 2^31 to 2^31 + 15, right at
    // the limit that must be refused; the rest give any 32-bit size.
    const uint32_t size = c < 0xF0 ? in.u16() % kReadMax : c < 0xF8 ? 0x80000000u + in.u32() % 16 : in.u32();
    // One value in 256 points into a folder that is not there, so that opening the output file
    // fails.
    const bool bad_path = in.u8() == 0xFF;
    const std::string path = bad_path ? fz::work_file("no/such/dir/read.bin") : fz::work_file("read.bin");
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 921600, 100);
    const int32_t rc = read_mem(fz::fake_link(), addr, size, path.c_str());
    if (rc != 0) return;
    expect(size < 0x80000000u, "read of 2^31 bytes or more succeeded");
    expect_read(path, addr, size);
}

void op_reset(Input &in) {
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 921600, 100);
    const int32_t rc = sys_reset(fz::fake_link());
    if (rc == 0 && intent_judged()) expect(truth().lastResetOk, "reset succeeded without the device's acknowledgement");
}

void op_at(Input &in) {
    const std::string cmd = in.text(60);
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 115200, 100);
    const int32_t rc = at_command(fz::fake_link(), cmd.c_str());
    if (rc != 0) return;
    // Measured up to the first zero byte, since that is where the C string handed to at_command
    // ends; the drawn text itself may be longer. The limit is 48 characters, and up to 60 are
    // asked for.
    expect(std::strlen(cmd.c_str()) <= 48, "over-long AT command was sent");
    if (judged()) expect(truth().atOkDelivered, "AT command succeeded without an OK");
}

void op_lpc_command(Input &in) {
    const uint8_t which = in.u8() % 5;
    const enBurnImageType type = image_type(in.u8());
    const enStorageType stor = storage_type(in.u8());
    const uint32_t addr = in.u32();
    const uint32_t len = in.u8() & 1 ? in.u32() : in.u8();
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    init_port(fz::fake_link(), "/dev/fuzz", 921600, 100);
    switch (which) {
    case 0:
        if (package_lpc_burn_one(fz::fake_link(), type, stor) == 0 && judged())
            expect(truth().burnOneAcked && truth().burnOneId == get_imageid(type), "burn-one succeeded unacknowledged");
        break;
    case 1:
        if (package_lpc_get_burn_status(fz::fake_link()) == 0 && intent_judged())
            expect(truth().lastStatusOk, "burn status succeeded without a zero status");
        break;
    case 2:
        if (package_lpc_erase(fz::fake_link(), ETYPE_BLOCK, addr, len) == 0 && judged())
            expect(!truth().erased.empty() && truth().erased.back() == std::make_pair(addr, len),
                   "LPC erase succeeded unacknowledged");
        break;
    case 3: {
        // Larger than the 255 bytes a one-byte length can announce.
        std::array<uint8_t, 480> buf{};
        // A marker far above 255: if the call reports success without setting the length, the next
        // check fails.
        uint32_t readLen = 0xDEADBEEF;
        if (package_lpc_readmem(fz::fake_link(), addr, len, &readLen, buf.data()) != 0) break;
        // Also keeps the comparison loop inside buf, so it stands before it and does not depend on
        // judged().
        expect(readLen <= 255, "LPC read reports more than an answer holds");
        if (!judged()) break;
        for (uint32_t i = 0; i < readLen; ++i)
            if (buf[i] != fz::device_memory(addr + i)) fz::finding("LPC read hands over other bytes at %u", i);
        break;
    }
    default:
        if (package_lpc_sys_reset(fz::fake_link()) == 0 && intent_judged())
            expect(truth().lastResetOk, "LPC reset succeeded without the device's acknowledgement");
        break;
    }
}

// --- whole actions ----------------------------------------------------------

// The burn, erase and read-memory actions of Quillo with a configuration from
// the input: agent stage (AT reset, DL-boot sync, agent download), the work on
// the reopened port, the reset. Besides what each step must show on the
// device: the port is closed when the action returns.
void op_action(Input &in) {
    const uint8_t which = in.u8() % 3;
    const uint8_t flags = in.u8();
    const FileChoice agent = make_file(in, "ag.bin", kAgentMax);
    const FileChoice image = make_file(in, "image.bin", kImageMax);
    const bool cp = flags & 1;
    const uint32_t addr = in.u32();
    const std::string cfg = fz::work_file("cfg.ini");
    char text[512];
    // Both sections name the same image and address, so the cp bit changes only which section the
    // burn uses. Addresses are written as hexadecimal digits without a prefix.
    std::snprintf(text, sizeof text,
                  "[control]\ndetect = %d\nusb_enable = %d\nskip_addr_align = %d\ndribble_dld_en = %d\n"
                  "[agentboot]\nagpath = %s\n[system]\nsyspath = %s\nburnaddr = %x\n"
                  "[cp_system]\ncp_syspath = %s\nburnaddr = %x\nstorage_type = cp_flash\n",
                  (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1, (flags >> 4) & 1, agent.path.c_str(),
                  image.path.c_str(), addr, image.path.c_str(), addr);
    fz::write_file(cfg, std::string_view(text));
    stPrimCliCfg request{};
    cut_text(request.port, "/dev/fuzz");
    cut_text(request.cfgFile, cfg);
    // Flag bits 5 and 6 choose skipping the agent stage and the final reset; bits 1 to 4 went into
    // the configuration above, and bit 7 selects the range of the length below.
    request.skipAgDl = static_cast<char>((flags >> 5) & 1);
    request.reset = static_cast<char>((flags >> 6) & 1);
    const uint32_t from = in.u32();
    const uint32_t len = flags & 0x80 ? in.u32() : in.u16() % kReadMax;
    const std::string out = fz::work_file("read.bin");
    // No init_port follows here, unlike in the other operations: opening the port is part of the
    // action under test.
    fz::device_reset(fz::DeviceMode::Fuzzed, &in);
    int32_t rc = -1;
    switch (which) {
    case 0:
        cut_text(request.burnFileType, cp ? "cp" : "AP");
        rc = action_burn(fz::quillo_ctx(), &request);
        break;
    case 1:
        std::snprintf(request.eraseSection, sizeof request.eraseSection, "%x %x", from, len);
        rc = action_erase(fz::quillo_ctx(), &request);
        break;
    default:
        std::snprintf(request.readSection, sizeof request.readSection, "%x %x %s", from, len, out.c_str());
        rc = action_read_memory(fz::quillo_ctx(), &request);
        break;
    }
    // Stands before the return on failure, because an action that fails halfway must close the
    // port too.
    expect(!fz::device_port_open(), "the action left the port open");
    if (rc != 0 || !judged()) return;
    const fz::DeviceTruth &t = truth();
    if (request.skipAgDl == 0) {
        expect(agent.exists && !agent.bytes.empty(), "agent stage succeeded without an agent file");
        // The agent stage runs first, so its header is done[0] and the agent done[1]; counting
        // from the end would meet the image's chunks instead.
        expect(t.done.size() >= 2 && t.done[1].bytes == agent.bytes, "agent stage succeeded without the agent on the device");
    }
    switch (which) {
    case 0:
        expect(image.exists && !image.bytes.empty(), "burn action succeeded without an image file");
        expect_burned(image, cp ? BTYPE_CP : BTYPE_AP, cp ? STYPE_CP_FLASH : STYPE_AP_FLASH, addr);
        if (request.reset == 1 && intent_judged()) expect(t.lastResetOk, "burn action reset unacknowledged");
        break;
    case 1: expect_erased(from, len); break;
    default: expect_read(out, from, len); break;
    }
}

using Op = void (*)(Input &);
// The position in this table is what an input's first byte selects, so reordering entries gives
// saved inputs another operation. Adding one shifts the remainder as well: with 14 entries a value
// of 15 selects entry 1, with 15 entries it would select entry 0.
constexpr Op kOps[] = {op_cmd_exchange, op_lpc_exchange, op_sync,     op_base_info, op_data,
                       op_image_head,   op_agboot,       op_burn_image, op_erase,   op_read_mem,
                       op_reset,        op_at,           op_lpc_command, op_action};

}  // namespace

// Called once by libFuzzer before the first input, so the log setting and the work folder hold for
// the whole process.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::quiet_log();
    fz::work_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Input in(data, size);
    const uint8_t first = in.u8();
    // The top bit of the first byte switches debugging and the low seven choose the operation:
    // 0x8F runs with debugging on and, as 15 % 14 = 1, op_lpc_exchange. It is set for each input,
    // so the setting does not carry over.
    set_debug(first >> 7);  // the DEBUG lines and their arguments too, now and then
    kOps[(first & 0x7F) % std::size(kOps)](in);
    // Clears up what an operation left open, since they return early on many paths without closing
    // the port.
    free_port(fz::fake_link());
    // The device was given a pointer to in, which ends with this function; leaving the Fuzzed mode
    // here keeps it from drawing on a dead object.
    fz::device_reset(fz::DeviceMode::Absent);
    // Files left behind would make the next input's outcome depend on this one: a file chosen as
    // missing could still be there.
    fz::clear_work_dir({});
    return 0;
}
