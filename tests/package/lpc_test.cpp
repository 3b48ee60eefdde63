// LPC frames and commands, and the AT command, against a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "pty_peer.h"

using pt::Bytes;
using pt::hex;
using pt::to_hex;

namespace {

using Answerer = std::function<Bytes(const Bytes &frame)>;

// Builds the answer from the frame just received, so its echo always matches and the CRC-32 is
// right; a case using it tests how the host judges the data alone. The lambda keeps the pointer,
// not the text, so pass a string that outlives it, such as a literal.
Answerer with_data(const char *data) {
    return [data](const Bytes &f) { return pt::ack(f, hex(data), true); };
}
Answerer with_bytes(Bytes data) {
    return [data](const Bytes &f) { return pt::ack(f, data, true); };
}
// Ignores the request and sends the bytes as they stand, including any check value written in
// them. The echo is therefore fixed, and fits just the command whose first four bytes it repeats.
Answerer raw(const char *bytes) {
    return [bytes](const Bytes &) { return hex(bytes); };
}
// The head is the caller's choice but the CRC-32 is computed over it, so when the host rejects
// this answer the cause is the echo or the state, not a damaged frame.
Answerer echo_then(const char *head4, uint8_t state) {
    return [head4, state](const Bytes &) { return pt::answer(hex(head4), state, {}, true); };
}

// One entry in answers stands for one attempt by the host. The list thus also fixes the number of
// attempts, since the test expects silence once it is used up.
struct Case {
    const char *name;
    std::function<int32_t()> op;
    const char *frame;  // how every attempt's frame begins, or null
    std::vector<Answerer> answers;
    int32_t rc;
};

std::vector<Answerer> repeat(Answerer a, int n) { return std::vector<Answerer>(static_cast<std::size_t>(n), a); }

// Echo of four bytes, state 00, length 04, four data bytes, then the CRC-32, low byte first. Being
// written out, it checks the host against a fixed value instead of one computed by the crc32 the
// tests share with it.
const char *const STATUS_OK = "44 00 4C B3 00 04 00 00 00 00 F3 EB F4 EE";
// Differs from STATUS_OK in one bit of the second data byte while the CRC-32 is unchanged, so only
// the check value reveals the damage.
const char *const STATUS_FLIPPED = "44 00 4C B3 00 04 00 01 00 00 F3 EB F4 EE";

}  // namespace

TEST_F(PeerTest, LpcCommandsFramesAndAnswers) {
    const auto status = [] { return package_lpc_get_burn_status(line); };
    const auto reset = [] { return package_lpc_sys_reset(line); };
    // Two kinds of bad answer are told apart. A wrong CRC, echo, state or an oversized length
    // costs one attempt and the request goes out again, up to ten times. An intact answer with the
    // wrong content, such as status 01 00 00 00 or a short reset text, ends the command with -1 at
    // once. The erase frame carries the size before the address: 00 00 01 00 is 0x10000, 00 00 02
    // 00 is 0x20000.
    const Case cases[] = {
        {"burn status, four zero bytes", status, "44 00 4C B3 00 00 00 00 AD AB 08 E7", {raw(STATUS_OK)}, 0},
        {"burn status, a flipped bit every time", status, "44 00 4C B3 00 00 00 00 AD AB 08 E7",
         repeat(raw(STATUS_FLIPPED), 10), -1},
        {"burn status, flipped then good", status, nullptr, {raw(STATUS_FLIPPED), raw(STATUS_OK)}, 0},
        {"burn status, two zero bytes", status, nullptr, {with_data("00 00")}, 0},
        {"burn status, one zero byte", status, nullptr, {with_data("00")}, -1},
        {"burn status, no data", status, nullptr, {with_data("")}, -1},
        {"burn status, failure reported", status, nullptr, {with_data("01 00 00 00")}, -1},
        {"burn status, five bytes do not fit", status, nullptr, {with_data("00 00 00 00 00"), raw(STATUS_OK)}, 0},
        {"wrong order_id costs an attempt", status, nullptr, {echo_then("44 00 4D B3", 0), raw(STATUS_OK)}, 0},
        {"state 1 costs an attempt", status, nullptr, {echo_then("44 00 4C B3", 1), raw(STATUS_OK)}, 0},
        {"erase 0x10000 at 0x20000",
         [] { return package_lpc_erase(line, ETYPE_BLOCK, 0x20000, 0x10000); },
         "10 00 4C B3 08 00 00 25 00 00 01 00 00 00 02 00 38 70 6F 84",
         {with_data("")},
         0},
        {"reset acknowledged", reset, "AA 00 4C B3 00 00 00 00", {with_data("5A 7A 5A 7A 5A 7A 5A 7A")}, 0},
        {"reset text followed by zero bytes", reset, nullptr, {with_data("5A 7A 5A 7A 5A 7A 5A 7A 00 00")}, 0},
        {"reset with other text", reset, nullptr, {with_data("5A 7A 5A 7A")}, -1},
        {"reset text longer than 8", reset, nullptr, {with_data("5A 7A 5A 7A 5A 7A 5A 7A 5A")}, -1},
        {"reset answer of 11 bytes does not fit",
         reset,
         nullptr,
         {with_bytes(Bytes(11, 0x5A)), with_data("5A 7A 5A 7A 5A 7A 5A 7A")},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto rc = host(c.op);
        for (const auto &answer : c.answers) {
            const Bytes f = peer.read_frame(true);
            // The answerers read the first four bytes of the frame, so a missing or short one must
            // stop the test before answer(f) runs.
            ASSERT_GE(f.size(), 8u);
            if (c.frame) {
                const Bytes want = hex(c.frame);
                // The shorter of the two lengths bounds the copy, so a frame shorter than expected
                // shows as a mismatch and is not read past its end.
                EXPECT_EQ(to_hex(Bytes(f.begin(), f.begin() + std::min(f.size(), want.size()))), to_hex(want));
            }
            peer.write(answer(f));
        }
        // Waiting for the host's result comes before the silence check; otherwise an extra attempt
        // could still be on its way when the line is judged quiet.
        EXPECT_EQ(rc.get(), c.rc);
        EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty()) << "no attempt beyond the script";
        (void)clear_r_buffer(line);  // between cases: nothing to check
    }
}

TEST_F(PeerTest, BurnOneNamesImageAndStorage) {
    struct Case {
        enBurnImageType type;
        enStorageType stor;
        const char *data;
    };
    // The CP image with its flash storage adds two bytes after the four-byte image id; the other
    // two pairs send the id alone. That makes the expected data 6, 4 and 4 bytes long.
    for (const Case c : {Case{BTYPE_CP, STYPE_CP_FLASH, "49 42 50 43 01 E1"}, Case{BTYPE_AP, STYPE_AP_FLASH, "49 42 4B 44"},
                         Case{BTYPE_OTHER1, STYPE_INVALID, "49 58 4C 46"}}) {
        SCOPED_TRACE(c.data);
        auto rc = host([&] { return package_lpc_burn_one(line, c.type, c.stor); });
        const Bytes f = peer.read_frame(true);
        const Bytes data = hex(c.data);
        // 12 is the 8-byte head plus the trailing CRC-32, so the CP frame has 18 bytes. Asserting
        // the size first keeps the fixed offsets below within the frame.
        ASSERT_EQ(f.size(), 12 + data.size());
        EXPECT_EQ(to_hex(Bytes(f.begin(), f.begin() + 4)), "42 00 4C B3");
        // The length takes three bytes. The mask drops the fourth, which holds the CRC-8 of those
        // three and is checked next.
        EXPECT_EQ(pt::get_le32(f, 4) & 0xFFFFFFu, data.size());
        EXPECT_EQ(f[7], crc8(f.data() + 4, 3));
        EXPECT_EQ(to_hex(Bytes(f.begin() + 8, f.end() - 4)), to_hex(data));
        peer.write(pt::ack(f, {}, true));
        EXPECT_EQ(rc.get(), 0);
    }
}

TEST_F(PeerTest, ReadMemPieceCarriesItsData) {
    uint8_t buf[255] = {};
    // Starts at a value other than the expected 240, so the check below proves that the call
    // stored the count.
    uint32_t readLen = 99;
    auto rc = host([&] { return package_lpc_readmem(line, 0x80000010, 240, &readLen, buf); });
    const Bytes f = peer.read_frame(true);
    EXPECT_EQ(to_hex(Bytes(f.begin() + 8, f.begin() + 16)), "F0 00 00 00 10 00 00 80") << "length, then address";
    const Bytes mem = qt::pattern_bytes(240);
    peer.write(pt::ack(f, mem, true));
    EXPECT_EQ(rc.get(), 0);
    EXPECT_EQ(readLen, 240u);
    EXPECT_EQ(Bytes(buf, buf + 240), mem);
}

TEST_F(PeerTest, AtCommandLooksForOkBeforeTheFirstZeroByte) {
    struct Case {
        const char *name;
        std::vector<Bytes> answers;  // one per attempt
        int32_t rc;
    };
    const Bytes mid_ok = {'\r', '\n', '+', 'X', 'O', 'K', 'Y', '\r', '\n'};
    // A search over the whole answer would find this OK. The expected -1 shows that text behind a
    // zero byte does not count.
    const Bytes ok_after_zero = {'A', 'B', 0, 'O', 'K'};
    const Bytes no = {'E', 'R', 'R', 'O', 'R'};
    const Case cases[] = {
        {"OK in the middle of other text", {mid_ok}, 0},
        {"OK only after a zero byte, four times", {ok_after_zero, ok_after_zero, ok_after_zero, ok_after_zero}, -1},
        {"fourth attempt answered", {no, no, no, mid_ok}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto rc = host([] { return at_command(line, "AT+RST"); });
        for (const auto &a : c.answers) {
            // Six characters plus CR LF make 8 bytes, and each retry must repeat the command in
            // full.
            EXPECT_EQ(to_hex(peer.read(8)), "41 54 2B 52 53 54 0D 0A");
            peer.write(a);
        }
        EXPECT_EQ(rc.get(), c.rc);
        EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty()) << "at most four attempts";
    }
}

TEST_F(PeerTest, RefusedRequestsSendNothing) {
    const std::string longest(48, 'A');
    const std::string too_long(49, 'A');
    // The log goes to standard output, so the refusals' error messages can be read back from the
    // capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(at_command(line, too_long.c_str()), -1);
    // 0x80000000 is the first value that would turn negative as a signed 32-bit number. The
    // message expected below prints it as 2147483648, so the size must be refused and logged as
    // unsigned.
    EXPECT_EQ(read_mem(line, 0, 0x80000000u, "/nonexistent/never-created"), -1);
    EXPECT_EQ(read_mem(line, 0, 0xFFFFFFFFu, "/nonexistent/never-created"), -1);
    const auto errors = qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
    EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty());
    EXPECT_TRUE(qt::contains_line(errors, "ReadMem size too large, size = 2147483648"));
    EXPECT_TRUE(qt::contains_line(errors, "ReadMem size too large, size = 4294967295"));

    // 48 characters still fit with CR LF.
    auto rc = host([&] { return at_command(line, longest.c_str()); });
    // 48 characters and CR LF fill 50 bytes; the 49-character command refused above would have
    // needed 51.
    EXPECT_EQ(peer.read(50), pt::cat(Bytes(48, 'A'), {'\r', '\n'}));
    peer.write({'O', 'K'});
    EXPECT_EQ(rc.get(), 0);
}

// ---------------------------------------------------------------------------
// Erase and read after a failed attempt: the LPC handshake burst goes out and
// the host reads up to its echo, whole stale answers skipped, before the
// request goes out again. The peer plays each step of a script.
// ---------------------------------------------------------------------------
namespace {

const Bytes LPC_WORD = hex("CD D3 02 2B");

// What the host sent: 'F' a request frame, 'B' a handshake burst of two
// words, '-' nothing, '?' anything else.
struct Unit {
    char kind;
    Bytes bytes;
};

// Reads four bytes first because a burst has no length field, while a frame states its length in
// bytes 4 to 6. For a memory read those say 8, so 8 + 4 more bytes follow the 8-byte head, 20 in
// total. The wait applies to the first four bytes; later reads use the peer's default time-out.
Unit read_unit(pt::PtyPeer &peer, std::chrono::milliseconds wait) {
    const Bytes head = peer.read(4, wait);
    if (head.empty()) return {'-', head};
    if (head == LPC_WORD) {
        const Bytes second = peer.read(4);
        return {second == LPC_WORD ? 'B' : '?', pt::cat(head, second)};
    }
    const Bytes f = pt::cat(head, peer.read(4));
    // The length lies in bytes 4 to 7, so a shorter head must be turned away before get_le32
    // indexes it.
    if (f.size() < 8) return {'?', f};
    return {'F', pt::cat(f, peer.read((pt::get_le32(f, 4) & 0xFFFFFFu) + 4))};
}

struct Step {
    char kind;        // what the host must send
    Answerer reply;   // what the peer writes back
    Bytes later{};    // written after a pause in which the host must send nothing
};

// words(60) gives 240 bytes, exactly the data of one memory read, which lets a case fill a stale
// answer with nothing but handshake words.
Bytes words(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b = pt::cat(b, LPC_WORD);
    return b;
}
// State 1 with the right echo and a valid CRC-32: the host can read it to its end and knows where
// the next answer starts.
Answerer refused() {
    return [](const Bytes &f) { return pt::answer(Bytes(f.begin(), f.begin() + 4), 1, {}, true); };
}
// A refusal whose CRC-32 does not check, or that ends before its CRC-32.
Answerer damaged_refusal() {
    return [](const Bytes &f) {
        Bytes b = pt::answer(Bytes(f.begin(), f.begin() + 4), 1, {}, true);
        // Changes the last byte of the CRC-32 and leaves echo, state and length correct, so the
        // refusal fails on its check value alone.
        b.back() ^= 0xFF;
        return b;
    };
}
// Sends six bytes, echo, state and a zero length, so the host waits in vain for the four CRC
// bytes.
Answerer cut_refusal() {
    return [](const Bytes &f) { return pt::answer(Bytes(f.begin(), f.begin() + 4), 1, {}, false); };
}
Answerer nothing() { return raw(""); }
Answerer bytes(Bytes b) {
    return [b](const Bytes &) { return b; };
}
// A read answer to an earlier request: same head, other data.
Bytes stale_read(const Bytes &data) { return pt::answer(hex("21 00 4C B3"), 0, data, true); }

// Built with 3 where the stale answers use 9, so that old data left in buf does not pass for the
// answer to the last request.
const Bytes MEM = qt::pattern_bytes(240, 3);

}  // namespace

TEST_F(PeerTest, EraseAndReadRetriesWaitForTheLpcEcho) {
    uint8_t buf[255] = {};
    uint32_t readLen = 0;
    // Captures buf and readLen by reference; both are shared by all the cases and must be reset
    // before each one.
    const std::function<int32_t()> read = [&] { return package_lpc_readmem(line, 0x100, 240, &readLen, buf); };
    const std::function<int32_t()> erase = [] { return package_lpc_erase(line, ETYPE_BLOCK, 0, 0x10000); };
    Bytes broken = stale_read(qt::pattern_bytes(240, 9));
    broken.back() ^= 0xFF;
    struct Case {
        const char *name;
        std::function<int32_t()> op;
        std::vector<Step> steps;
        int32_t rc;
    };
    // A whole refusal leaves the line in step: the retry is the request alone.
    const std::vector<Step> refusals(10, Step{'F', refused()});
    std::vector<Step> silence = {{'F', nothing()}};
    // One request and nine bursts make ten attempts: a resync that gets no echo uses up its
    // attempt, and the request is not sent again in it.
    silence.insert(silence.end(), 9, Step{'B', nothing()});
    // A resync succeeds if the echo comes first or behind whole answers with a valid CRC. In the
    // late-answer case the host skips 4 + 1 + 1 + 240 + 4 = 250 bytes, finds the word and repeats
    // the request. Bytes that form no answer, or one with a bad CRC, fail the resync, and the next
    // attempt starts with another burst.
    const Case cases[] = {
        {"refused, asked again", read, {{'F', refused()}, {'F', with_bytes(MEM)}}, 0},
        {"a refusal with a bad CRC: resynced, asked again",
         read,
         {{'F', damaged_refusal()}, {'B', bytes(LPC_WORD)}, {'F', with_bytes(MEM)}},
         0},
        {"a refusal cut short: resynced, asked again",
         read,
         {{'F', cut_refusal()}, {'B', bytes(LPC_WORD)}, {'F', with_bytes(MEM)}},
         0},
        {"refused twice, then a missing answer: the resync only after it",
         read,
         {{'F', refused()}, {'F', refused()}, {'F', nothing()}, {'B', bytes(LPC_WORD)}, {'F', with_bytes(MEM)}},
         0},
        {"a late answer ahead of the echo is skipped",
         read,
         {{'F', nothing()}, {'B', bytes(pt::cat(stale_read(qt::pattern_bytes(240, 9)), LPC_WORD))},
          {'F', with_bytes(MEM)}},
         0},
        {"the word in a stale answer's data is no echo",
         read,
         {{'F', damaged_refusal()}, {'B', bytes(stale_read(words(60))), LPC_WORD}, {'F', with_bytes(MEM)}},
         0},
        {"no answer ahead of the echo fails the resync",
         read,
         {{'F', damaged_refusal()}, {'B', bytes(hex("01 02 03 04 05 06"))}, {'B', bytes(LPC_WORD)}, {'F', with_bytes(MEM)}},
         0},
        {"a stale answer with a bad CRC fails the resync",
         read,
         {{'F', damaged_refusal()}, {'B', bytes(pt::cat(broken, LPC_WORD))}, {'B', bytes(LPC_WORD)}, {'F', with_bytes(MEM)}},
         0},
        {"echoes ahead of the retry's answer are passed over",
         read,
         {{'F', damaged_refusal()},
          {'B', bytes(LPC_WORD)},
          {'F', [](const Bytes &f) { return pt::cat(words(2), pt::ack(f, MEM, true)); }}},
         0},
        {"ten refusals: the request ten times, no resync", erase, refusals, -1},
        {"silent: one request, then a resync per attempt", read, silence, -1},
    };
    // The short time-out keeps the silent cases quick. It must stay above the 30 ms pause used
    // with later, or the host would give up before the echo is written, and below the 1000 ms the
    // peer waits for the next attempt.
    reopen(20);  // 160 ms per read
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(buf), std::end(buf), 0);
        readLen = 0;
        // The resync message is logged at debug level, so debug output has to be on, and the
        // capture started, before the host thread runs.
        set_debug(1);
        testing::internal::CaptureStdout();
        auto rc = host(c.op);
        std::size_t bursts = 0;
        for (const auto &step : c.steps) {
            const Unit u = read_unit(peer, std::chrono::milliseconds(1000));
            // Records the failure and leaves the loop instead of the test, so that the capture is
            // still ended, debug is switched off again and the remaining cases run.
            if (u.kind != step.kind) {
                ADD_FAILURE() << "the host sent '" << u.kind << "', not '" << step.kind << "': " << to_hex(u.bytes);
                break;
            }
            bursts += u.kind == 'B';
            peer.write(step.reply(u.bytes));
            if (!step.later.empty()) {
                // The peer has sent a stale answer full of handshake words but no echo yet. A host
                // that took one of those words for the echo would send its request within this
                // pause.
                EXPECT_EQ(read_unit(peer, std::chrono::milliseconds(30)).kind, '-') << "the host waits for the echo";
                peer.write(step.later);
            }
        }
        // The host thread must have finished before the capture is collected, or its last log
        // lines could be missing.
        EXPECT_EQ(rc.get(), c.rc);
        const std::string out = testing::internal::GetCapturedStdout();
        set_debug(0);
        EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty()) << "nothing beyond the script";
        const auto debug = qt::log_messages(out, "DEBUG");
        // Ties the log to the line: one message for each burst the peer saw, and none where
        // refusals were simply asked again.
        EXPECT_EQ(static_cast<std::size_t>(std::count(debug.begin(), debug.end(), "Lpc resync")), bursts);
        if (c.rc == 0) {  // every case that succeeds is a read
            EXPECT_EQ(readLen, 240u);
            EXPECT_EQ(Bytes(buf, buf + 240), MEM) << "the data of the answer to the last request";
        }
        (void)clear_r_buffer(line);  // between cases: nothing to check
    }
}
