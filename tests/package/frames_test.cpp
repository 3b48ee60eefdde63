// Command frames, their exchange and the boot-loader commands, byte for byte
// against a scripted peer.
#include <gtest/gtest.h>

#include <functional>

#include "package_internal.h"
#include "pty_peer.h"

using pt::Bytes;
using pt::hex;
using pt::to_hex;

namespace {

// One call and the bytes on both sides of it. A null frame means that the sent bytes are not
// compared, and with_crc tells the peer whether a CRC-32 ends the frame.
struct KnownExchange {
    const char *name;
    std::function<int32_t()> op;
    const char *frame;   // what the host must send
    const char *answer;  // what the device answers
    bool with_crc;
};

// Lives outside the tests so that lambdas without captures can pass its address. The call runs
// beside the test, so the value is read only after rc.get().
uint32_t g_tb_size = 0;

// Builds a block with the data AA BB. The length stands little-endian in bytes 4 to 7, and the
// last four bytes are room for the check value. The frame is a local copy, so each call starts
// with that room zeroed.
int32_t send_data_frame(bool bDlBoot, uint8_t index) {
    Bytes f = hex("32 00 CD 32 02 00 00 00 AA BB 00 00 00 00");
    f[1] = index;
    return package_data_single(line, f.data(), bDlBoot);
}

}  // namespace

TEST_F(PeerTest, KnownFramesAndAnswers) {
    // Agent framing ends in a CRC-32 in both directions. In DL framing commands and answers have
    // none, but a data block carries the sum of its bytes: 0x298, sent as 98 02 00 00. In an
    // answer byte 4 is the state and byte 5 the data length, so 04 00 10 00 00 hands over the
    // block size 4096.
    const KnownExchange cases[] = {
        {"version, agent framing", [] { return package_get_version(line, false); },
         "20 00 CD 32 00 00 00 00 B3 5B C3 EA", "20 00 CD 32 00 00 B0 A3 A6 15", true},
        {"version, DL framing", [] { return package_get_version(line, true); }, "20 00 CD 32 00 00 00 00",
         "20 00 CD 32 00 00", false},
        {"data head 272, agent framing", [] { return package_data_head(line, 272, &g_tb_size, false); },
         "31 00 CD 32 04 00 00 9E 10 01 00 00 13 E2 4E AC", "31 00 CD 32 00 04 00 10 00 00 5D 62 42 53", true},
        {"data head 272, DL framing", [] { return package_data_head(line, 272, &g_tb_size, true); },
         "31 00 CD 32 04 00 00 00 10 01 00 00", "31 00 CD 32 00 04 00 10 00 00", false},
        {"data AA BB, DL framing", [] { return send_data_frame(true, 0); }, "32 00 CD 32 02 00 00 00 AA BB 98 02 00 00",
         "32 01 CD 32 00 00", false},
        {"data index 0 acknowledged with index 1", [] { return send_data_frame(false, 0); }, nullptr,
         "32 01 CD 32 00 00 90 29 D8 66", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the second data head cannot pass on the value left by the first.
        g_tb_size = 0;
        // The call has to run at the same time as the test: it waits for an answer that is written
        // further down. rc.get() then waits for its end.
        auto rc = host(c.op);
        const Bytes sent = peer.read_frame(c.with_crc);
        if (c.frame) {
            EXPECT_EQ(to_hex(sent), to_hex(hex(c.frame)));
        }
        peer.write(hex(c.answer));
        EXPECT_EQ(rc.get(), 0);
        if (sent[0] == CMD_DATA_HEAD) {
            EXPECT_EQ(g_tb_size, 4096u);
        }
        EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty()) << "nothing more is sent";
    }
}

// One exchange per case, each on a fresh line, since a refused answer leaves
// its unread bytes in the input.
TEST(Exchange, AcceptsOnlyAnswersThatBelongToTheCommand) {
    // The last four bytes are the place for the CRC-32, which the exchange writes itself.
    const Bytes version = hex("20 00 CD 32 00 00 00 00 00 00 00 00");
    const Bytes block0 = hex("32 00 CD 32 02 00 00 00 AA BB 00 00 00 00");
    // Differs from block0 in the index alone. An answer must carry the index plus one, and in
    // eight bits 255 + 1 is 0.
    Bytes block255 = block0;
    block255[1] = 255;
    struct Case {
        const char *name;
        Bytes frame;
        Bytes answer;
        int32_t rc;
    };
    // The damaged answer is the valid one for this command with its last byte raised from 15 to
    // 16. The command passes no buffer, so answer data are dropped without an error, yet they
    // still have to fit: 30 bytes are taken and 31 fail the exchange.
    const Case cases[] = {
        {"plain acknowledgement", version, pt::answer(hex("20 00 CD 32"), 0, {}, true), 0},
        {"state 1 refuses", version, pt::answer(hex("20 00 CD 32"), 1, {}, true), -1},
        {"wrong norder_id", version, pt::answer(hex("20 00 CD 33"), 0, {}, true), -1},
        {"wrong order_id", version, pt::answer(hex("20 00 CC 32"), 0, {}, true), -1},
        {"damaged CRC-32", version, hex("20 00 CD 32 00 00 B0 A3 A6 16"), -1},
        {"data dropped when not wanted", version, pt::answer(hex("20 00 CD 32"), 0, hex("01 02 03"), true), 0},
        {"30 data bytes fit", version, pt::answer(hex("20 00 CD 32"), 0, Bytes(30, 0x5A), true), 0},
        {"31 data bytes do not", version, pt::answer(hex("20 00 CD 32"), 0, Bytes(31, 0x5A), true), -1},
        {"block acknowledged with its own index", block0, pt::answer(hex("32 00 CD 32"), 0, {}, true), -1},
        {"block acknowledged with index + 1", block0, pt::answer(hex("32 01 CD 32"), 0, {}, true), 0},
        {"block 255 acknowledged with index 0", block255, pt::answer(hex("32 00 CD 32"), 0, {}, true), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pt::PtyPeer peer;
        ASSERT_EQ(init_port(line, peer.path().c_str(), 115200, 20), 0);
        // A copy, because the exchange writes into the frame and the cases are const. It is
        // declared before rc, whose destructor waits for the running call, so the frame outlives
        // its use even if a check fails.
        Bytes frame = c.frame;
        auto rc =
            std::async(std::launch::async, [&] { return send_recv_Cmd(line, frame.data(), nullptr, nullptr, false); });
        EXPECT_EQ(peer.read_frame(true).size(), c.frame.size());
        peer.write(c.answer);
        EXPECT_EQ(rc.get(), c.rc);
        free_port(line);
    }
}

TEST(Exchange, HandsOverAnswerDataAndItsLength) {
    pt::PtyPeer peer;
    ASSERT_EQ(init_port(line, peer.path().c_str(), 115200, 20), 0);
    Bytes frame = hex("21 00 CD 32 00 00 00 00 00 00 00 00");
    // Exactly as large as the expected data; the capacity goes along as the last argument. The
    // length comes back separately in len.
    uint8_t data[4] = {};
    uint8_t len = 0;
    auto rc = std::async(std::launch::async,
                         [&] { return send_recv_Cmd(line, frame.data(), data, &len, false, sizeof data); });
    peer.read_frame(true);
    peer.write(pt::answer(hex("21 00 CD 32"), 0, hex("49 42 4B 44"), true));
    EXPECT_EQ(rc.get(), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(to_hex(Bytes(data, data + 4)), "49 42 4B 44");
    // The exchange seals the frame in place: CRC-32 behind the (empty) data.
    EXPECT_EQ(pt::get_le32(frame, 8), crc32(frame.data(), 8));
    free_port(line);
}

TEST(Checks, AdditiveChecksumAndEchoRule) {
    // The sum runs over header and data: 0x32 + 0xCD + 0x32 + 0x02 + 0xAA + 0xBB = 0x298. How many
    // data bytes count is read from the length field.
    EXPECT_EQ(self_def_check1(hex("32 00 CD 32 02 00 00 00 AA BB").data()), 0x298u);
    // Every byte counts as 0..255 and the sum wraps modulo 2^32 only.
    Bytes big = pt::cat(hex("32 00 CD 32 00 01 00 00"), Bytes(256, 0xFF));
    // Comes to 0x10032, which needs more than 16 bits, so a narrower sum would fail here. Bytes
    // taken as signed would fail too, since 0xFF would count as -1.
    EXPECT_EQ(self_def_check1(big.data()), 0x32u + 0xCDu + 0x32u + 0x01u + 256u * 0xFFu);
    const Bytes cmd = hex("20 00 CD 32");
    EXPECT_FALSE(check_cmd_bwt_send_recv(nullptr, cmd.data()));
    EXPECT_FALSE(check_cmd_bwt_send_recv(cmd.data(), nullptr));
    // Only the first four bytes are compared. An answer with state 1 therefore passes this check,
    // and the state has to be judged separately.
    EXPECT_TRUE(check_cmd_bwt_send_recv(cmd.data(), hex("20 00 CD 32 01 00").data()));
    EXPECT_FALSE(check_cmd_bwt_send_recv(cmd.data(), hex("20 01 CD 32").data()));
}

TEST(Tables, ImageIdentifiersAndHashTypes) {
    // Several types share one identifier, so a type cannot be found from its identifier alone. The
    // value 99 belongs to no enumerator and must give the same result as BTYPE_INVALID.
    const std::pair<enBurnImageType, uint32_t> ids[] = {
        {BTYPE_BOOTLOADER, 0x4F424D49u}, {BTYPE_AGBOOT, 0x4F424D49u}, {BTYPE_AP, 0x444B4249u},
        {BTYPE_CP, 0x43504249u},         {BTYPE_FLEXFILE, 0x464C5849u}, {BTYPE_OTHER3, 0x464C5849u},
        {BTYPE_OTHER5, 0x464C5849u},     {BTYPE_HEAD, 0x54494D48u},   {BTYTE_DLBOOT, 0x54494D48u},
        {BTYPE_INVALID, 0xFFFFFFFFu},    {static_cast<enBurnImageType>(99), 0xFFFFFFFFu},
    };
    for (const auto &[type, id] : ids) EXPECT_EQ(get_imageid(type), id) << type;
    EXPECT_EQ(get_hashtype(HTYPE_SWHASH), 0xAA);
    EXPECT_EQ(get_hashtype(HTYPE_HWHASH), 0xDD);
    EXPECT_EQ(get_hashtype(HTYPE_NOHASH), 0xEE);
    // A value outside the enumeration falls back to the code for no hash.
    EXPECT_EQ(get_hashtype(static_cast<enHashType>(7)), 0xEE);
}

// ---------------------------------------------------------------------------
// Retry budgets: the device answers each attempt from a script.
// ---------------------------------------------------------------------------
namespace {

using Answerer = std::function<Bytes(const Bytes &frame)>;

// Repeats the four command bytes correctly and sets state 1, so the state is the one reason for
// the refusal.
Answerer refuse() {
    return [](const Bytes &f) { return pt::answer(Bytes(f.begin(), f.begin() + 4), 1, {}, true); };
}
// The lambda keeps the pointer and not the text, so data must outlive it; the string literals used
// here do.
Answerer accept(const char *data = "") {
    return [data](const Bytes &f) { return pt::ack(f, hex(data), true); };
}

// The length of answers is also the expected number of attempts: the test reads one frame per
// entry and then checks that no further one comes.
struct Scripted {
    const char *name;
    std::function<int32_t()> op;
    std::vector<Answerer> answers;
    int32_t rc;
    const char *exhausted;  // DEBUG line expected, or null
    bool crc = true;        // agent-boot framing
};

std::vector<Answerer> repeat(Answerer a, int n) { return std::vector<Answerer>(static_cast<std::size_t>(n), a); }

// Takes the list by value and appends one answer, so a case can be written as nine refusals and
// then an acceptance.
std::vector<Answerer> then(std::vector<Answerer> v, Answerer a) {
    v.push_back(std::move(a));
    return v;
}

}  // namespace

TEST_F(PeerTest, CommandsRetryUpToTenAttempts) {
    // An accepted state is not enough for a selection: 49 4D 42 4F is 0x4F424D49, which belongs to
    // another type than BTYPE_AP, and so the command is sent again. The data length must be
    // exactly four. Even 00 10 00, which would read as 4096, is turned down as a block size and
    // asked for once more.
    const Scripted cases[] = {
        {"tenth attempt succeeds", [] { return package_verify_image(line, false); },
         then(repeat(refuse(), 9), accept()), 0, nullptr},
        {"ten refusals", [] { return package_verify_image(line, false); }, repeat(refuse(), 10), -1,
         "Verify image 10 times and fail"},
        {"selection needs the type's identifier",
         [] { return package_sel_image(line, BTYPE_AP, false); },
         {accept("49 4D 42 4F"), accept("49 42 4B 44")},
         0,
         nullptr},
        {"ten foreign identifiers", [] { return package_sel_image(line, BTYPE_AP, false); },
         repeat(accept("49 4D 42 4F"), 10), -1, "Sel image 10 times and fail"},
        {"identifier of 3 bytes, then 5, then 4",
         [] { return package_sel_image(line, BTYPE_AP, false); },
         {accept("49 42 4B"), accept("49 42 4B 44 00"), accept("49 42 4B 44")},
         0,
         nullptr},
        {"block size of 3 bytes",
         [] { return package_data_head(line, 10, &g_tb_size, false); },
         {accept("00 10 00"), accept("00 10 00 00")},
         0,
         nullptr},
        {"done exhausted", [] { return package_done(line, false); }, repeat(refuse(), 10), -1,
         "Package done 10 times and fail"},
        {"version exhausted", [] { return package_get_version(line, true); },
         repeat([](const Bytes &f) { return pt::answer(Bytes(f.begin(), f.begin() + 4), 1, {}, false); }, 10), -1,
         "Get version 10 times and fail", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_debug(1);
        testing::internal::CaptureStdout();
        auto rc = host(c.op);
        for (const auto &answer : c.answers) {
            const Bytes f = peer.read_frame(c.crc);
            // The answerers copy the first four bytes of the frame. Should the host give up early,
            // the frame read here is too short, and the case must stop before that copy.
            ASSERT_GE(f.size(), 8u);
            peer.write(answer(f));
        }
        EXPECT_EQ(rc.get(), c.rc);
        // Taken after rc.get(), so the messages of the finished call are all in the text.
        const std::string out = testing::internal::GetCapturedStdout();
        set_debug(0);
        EXPECT_TRUE(peer.drain(std::chrono::milliseconds(50)).empty()) << "no attempt beyond the script";
        if (c.exhausted) {
            EXPECT_TRUE(pt::has_text(out, c.exhausted)) << out.substr(0, 2000);
        }
        (void)clear_r_buffer(line);  // between cases: nothing to check
    }
}

// A refused answer leaves its CRC-32 unread. The commands that purge after a
// failed attempt take the next answer as it comes; the others read the stale
// bytes as the start of the next answer and lose further attempts to them.
// (Erase and read bring the line back in step instead: see lpc_test.cpp.)
TEST_F(PeerTest, PurgeAfterAFailedAttemptOnlyWhereTheCommandDoes) {
    struct Case {
        const char *name;
        std::function<int32_t()> op;
        const char *answer_data;  // of an accepted answer
        bool purges_after_failure;
    };
    // The third column is data that the command accepts, so any attempt after the first can fail
    // only because of leftover bytes. For the selection this is the identifier of BTYPE_AP, for
    // the data head a block size of 16.
    const Case cases[] = {
        {"version", [] { return package_get_version(line, false); }, "", false},
        {"selection", [] { return package_sel_image(line, BTYPE_AP, false); }, "49 42 4B 44", true},
        {"verify", [] { return package_verify_image(line, false); }, "", true},
        {"data head", [] { return package_data_head(line, 16, &g_tb_size, false); }, "10 00 00 00", true},
        {"data block", [] { return send_data_frame(false, 3); }, "", true},
        {"done", [] { return package_done(line, false); }, "", false},
        {"lpc burn one", [] { return package_lpc_burn_one(line, BTYPE_AP, STYPE_AP_FLASH); }, "", true},
        {"lpc burn status", [] { return package_lpc_get_burn_status(line); }, "00 00 00 00", true},
        {"lpc reset", [] { return package_lpc_sys_reset(line); }, "5A 7A 5A 7A 5A 7A 5A 7A", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto rc = host(c.op);
        int frames = 0;
        // The number of attempts is not known beforehand, so the loop goes on until no complete
        // header arrives within 300 ms, which means that the host has finished.
        for (Bytes f = peer.read_frame(true); f.size() >= 8; f = peer.read_frame(true, std::chrono::milliseconds(300))) {
            ++frames;
            Bytes echo(f.begin(), f.begin() + 4);
            // A data block is acknowledged with the next index. Without this step the block would
            // be refused for its index, and the leftover bytes would not be what is tested.
            if (echo[0] == CMD_DOWNLOAD_DATA) echo[1] = static_cast<uint8_t>(echo[1] + 1);
            peer.write(frames == 1 ? pt::answer(echo, 1, {}, true) : pt::answer(echo, 0, hex(c.answer_data), true));
        }
        EXPECT_EQ(rc.get(), 0);
        if (c.purges_after_failure) {
            EXPECT_EQ(frames, 2) << "the second attempt reads a clean answer";
        } else {
            // Not an exact number: after one refusal a clean line would need two frames, and more
            // than two is enough to show that stale bytes were read.
            EXPECT_GT(frames, 2) << "the refused answer's CRC-32 spoils the second attempt";
        }
        (void)clear_r_buffer(line);  // between cases: nothing to check
    }
}

TEST_F(PeerTest, BaseInfoStopsAtAFailedSelection) {
    auto rc = host([] { return package_base_info(line, BTYPE_AP, false); });
    const Bytes v = peer.read_frame(true);
    ASSERT_EQ(v[0], CMD_GET_VERSION);
    peer.write(pt::ack(v, {}, true));
    // Answers all ten attempts of the selection with an identifier that is not the one for
    // BTYPE_AP. The call must then stop, although the version exchange before it went well.
    for (int i = 0; i < 10; ++i) {
        const Bytes f = peer.read_frame(true);
        ASSERT_EQ(f[0], CMD_SEL_IMAGE);
        peer.write(pt::ack(f, hex("49 43 50 43"), true));
    }
    EXPECT_EQ(rc.get(), -1);
    EXPECT_TRUE(peer.drain().empty()) << "no CMD_VERIFY_IMAGE after the failed selection";
}

// ---------------------------------------------------------------------------
// Transfers: the device decides every block size.
// ---------------------------------------------------------------------------
TEST_F(PeerTest, TransfersSendExactlyTheGrantedBlocks) {
    using Grants = std::vector<uint32_t>;  // grant at each announcement; the last repeats
    // announced is the remaining count the host names before each block, and blocks holds index
    // and size of what it sends in reply to the grant.
    struct Case {
        const char *name;
        uint32_t size;
        Grants grants;
        bool min_with_remaining;  // the device grants at most the remaining count
        int32_t rc;
        Grants announced;
        std::vector<std::pair<uint8_t, uint32_t>> blocks;
    };
    // In the first case the host announces 10000, 5904 and 1808, as each block of 4096 comes off.
    // A first grant above the size is cut to it, so 272 bytes go out whole under a grant of 4096.
    // Later on, a grant above the rest is an error unless it covers the whole transfer: with 5904
    // left, 8000 and 9999 fail while 10000 starts again.
    const Case cases[] = {
        {"10000 in 4096 blocks", 10000, {4096}, true, 0, {10000, 5904, 1808}, {{0, 4096}, {1, 4096}, {2, 1808}}},
        {"272 in one piece", 272, {4096}, false, 0, {272}, {{0, 272}}},
        {"grant 0", 10000, {0}, false, -1, {10000}, {}},
        {"grant beyond the rest", 10000, {4096, 8000}, false, -1, {10000, 5904}, {{0, 4096}}},
        // The device starts over: the whole frame again, with index 0.
        {"later grant of the whole size", 10000, {4096, 10000}, false, 0, {10000, 5904}, {{0, 4096}, {0, 10000}}},
        {"later grant between the rest and the whole", 10000, {4096, 9999}, false, -1, {10000, 5904}, {{0, 4096}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = qt::pattern_bytes(c.size);
        Bytes frame = pt::cat(pt::cat(hex("32 00 CD 32"), pt::le32(c.size)), data);
        // Adds the four bytes for the check value behind the data; the host writes it there, so
        // the buffer must not end with the data.
        frame.resize(frame.size() + 4);
        auto rc = host([&] { return package_data(line, frame.data(), c.size, false); });
        const pt::TransferLog log = pt::serve_transfer(peer, true, [&](uint32_t announced, std::size_t n) {
            // n counts the announcements from 0. Past the end of the list the last grant is used
            // again, so {4096} stands for a constant grant.
            const uint32_t g = c.grants[std::min(n, c.grants.size() - 1)];
            return c.min_with_remaining ? std::min(g, announced) : g;
        });
        EXPECT_EQ(rc.get(), c.rc);
        EXPECT_EQ(log.announced, c.announced);
        EXPECT_EQ(log.blocks, c.blocks);
        // The closing done command belongs to a complete transfer; after a failure it must not be
        // sent.
        EXPECT_EQ(log.done, c.rc == 0);
        if (c.rc == 0) {  // the last data sent are the whole transfer
            ASSERT_GE(log.data.size(), data.size());
            // Compares from the end because a restart leaves the first block in the log as well:
            // 4096 + 10000 bytes were received there, and the last 10000 are the transfer.
            EXPECT_TRUE(std::equal(data.begin(), data.end(), log.data.end() - static_cast<long>(data.size())));
        }
        (void)clear_r_buffer(line);  // between cases: nothing to check
    }
}

TEST(Progress, PercentIsExactForEverySize) {
    struct Case {
        uint32_t size;
        uint32_t remain;
        int percent;
    };
    // The result is rounded down, so one missing byte still gives 99 and 100 appears only when
    // nothing remains. With 42949673 of 0xFFFFFFFF bytes left, slightly more than one percent is
    // missing, hence 98. The last case is the first progress line of a 200000-byte burn from
    // 0x8000.
    const Case cases[] = {
        {1, 0, 100},
        {42949673, 1, 99},            // (size - remain) * 100 no longer fits 32 bits
        {42949673, 21474837, 49},
        {0xFFFFFFFFu, 0xFFFFFFFEu, 0}, // one byte of 4 GiB
        {0xFFFFFFFFu, 42949673, 98},
        {0xFFFFFFFFu, 0, 100},
        {200000, 167232, 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(package_detail::progress_percent(c.size, c.remain), c.percent) << c.size << " " << c.remain;
}

TEST_F(PeerTest, BlockIndexWrapsPast255) {
    // Makes 260 full blocks and one of 5 bytes. The last block is number 260 counted from 0, and
    // 260 - 256 = 4 is the index it carries.
    const uint32_t size = 16 * 260 + 5;
    const Bytes data = qt::pattern_bytes(size);
    Bytes frame = pt::cat(pt::cat(hex("32 00 CD 32"), pt::le32(size)), data);
    frame.resize(frame.size() + 4);
    auto rc = host([&] { return package_data(line, frame.data(), size, false); });
    const pt::TransferLog log =
        pt::serve_transfer(peer, true, [](uint32_t announced, std::size_t) { return std::min(announced, 16u); });
    EXPECT_EQ(rc.get(), 0);
    ASSERT_EQ(log.blocks.size(), 261u);
    EXPECT_EQ(log.blocks[255].first, 255);
    EXPECT_EQ(log.blocks[256].first, 0);
    EXPECT_EQ(log.blocks[260], (std::pair<uint8_t, uint32_t>{4, 5}));
    EXPECT_TRUE(log.done);
    // Equality of the whole log shows that no block was lost, repeated or sent again when the
    // index went back to 0.
    EXPECT_TRUE(log.data == data);
}
