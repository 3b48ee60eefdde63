// The trace decoder on traces built here byte by byte: answers split over
// reads, the framing each stage takes, every kind of anomaly, and input that
// is no trace of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crc.h"
#include "test_files.h"
#include "trace_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using trace_decode::Decoded;
using trace_decode::Dir;
using trace_decode::UnitKind;

// The three handshake words differ only in their low byte, which put32 sends first. On the wire
// they read 00 D3 02 2B, AA D3 02 2B and CD D3 02 2B, so an echo can be matched to its handshake
// by its first byte.
constexpr uint32_t DL_WORD = 0x2B02D300u;
constexpr uint32_t AG_WORD = 0x2B02D3AAu;
constexpr uint32_t LPC_WORD = 0x2B02D3CDu;

// Shifts the value out low byte first, so the result does not depend on the byte order of the
// machine running the tests: 0x2B02D3AA becomes AA D3 02 2B.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes word(uint32_t w) {
    Bytes b;
    put32(b, w);
    return b;
}

// The first argument is taken by value, so the caller's buffer stays as it was and the same block
// can be joined several times.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A command in the CRC framing: CRC-32 over the plain head and data, then the
// CRC-8 of the three length bytes in byte 7.
Bytes crc_frame(uint8_t cmd, const Bytes &data, bool lpc = false, uint8_t index = 0) {
    // Bytes 2 and 3 are a marker and its complement (CD and 32, or 4C and B3 for LPC; each pair
    // adds up to FF). This pair is what sets an LPC frame apart from an agent one when the command
    // byte is the same.
    Bytes f = {cmd, index, static_cast<uint8_t>(lpc ? 0x4C : 0xCD), static_cast<uint8_t>(lpc ? 0xB3 : 0x32)};
    // The length takes bytes 4 to 7, low byte first. For data under 16 MiB byte 7 is zero here,
    // which leaves it free for the CRC-8 written below.
    put32(f, static_cast<uint32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    // The CRC-32 has to be taken while byte 7 is still zero, because it covers the plain head.
    // Moving this below the CRC-8 step would give a different value, and the decoder would report
    // these frames as bad.
    put32(f, crc32(f.data(), static_cast<int32_t>(f.size())));
    // A command without data has no CRC-8 and keeps zero in byte 7. That is why expectations for
    // data-less commands must not ask for "crc8 ok".
    if (!data.empty()) f[7] = crc8(f.data() + 4, 3);
    return f;
}

// A command in the DL-boot framing: a data frame ends in the byte sum of head and data.
Bytes dl_frame(uint8_t cmd, const Bytes &data, uint8_t index = 0) {
    // There is no LPC variant of this framing, so the marker pair is fixed.
    Bytes f = {cmd, index, 0xCD, 0x32};
    put32(f, static_cast<uint32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    // Only command 0x32 carries the sum; the others end right after their data, or after the
    // eight-byte head if they have none.
    if (cmd == 0x32) {
        uint32_t sum = 0;
        // The sum runs over the head as well as the data. For the block 1 2 3 4 5 the head gives
        // 0x32 + 0xCD + 0x32 = 305, the length adds 5 and the data 15, so 325 (0x145) goes out as
        // 45 01 00 00.
        for (uint8_t c : f) sum += c;
        put32(f, sum);
    }
    return f;
}

// Builds a device answer: a six-byte head with the state in byte 4 and the data length in byte 5,
// then the data, then a CRC-32 over both. The length is a single byte, so data must stay at 255
// bytes or fewer. Pass crc = false for boot ROM answers, which end with their data.
Bytes answer(uint8_t cmd, uint8_t state, const Bytes &data, bool crc = true, bool lpc = false, uint8_t index = 0) {
    Bytes a = {cmd,
               index,
               static_cast<uint8_t>(lpc ? 0x4C : 0xCD),
               static_cast<uint8_t>(lpc ? 0xB3 : 0x32),
               state,
               static_cast<uint8_t>(data.size())};
    a.insert(a.end(), data.begin(), data.end());
    if (crc) put32(a, crc32(a.data(), static_cast<int32_t>(a.size())));
    return a;
}

// Builds a trace in memory through chained calls, one transfer per out() or in(). The grouping of
// bytes into calls is part of what is tested, since it stands for the host's separate reads and
// writes. Tests that need something the chain cannot express change the public trace directly.
class TraceBuilder {
public:
    // Adds one more interface, and the transfers that follow belong to it. Opening the same port
    // name again therefore models a reopening, usually at another rate, and not a second device.
    TraceBuilder &open(const std::string &port = "/dev/pts/7", uint64_t baud = 921600) {
        pcapng::Interface i;
        i.name = port;
        i.description = std::to_string(baud) + " baud 8N1";
        i.speed = baud;
        // The decoder takes no other link type; TracesItDoesNotTake changes this value to 1 and
        // expects a refusal.
        i.linkType = 147;
        trace.interfaces.push_back(i);
        return *this;
    }
    // A comment on an outbound transfer marks a failed write. expect_units_tile leaves the bytes
    // of such a transfer out of the stream, so do not use the argument for plain notes.
    TraceBuilder &out(const Bytes &b, const std::string &comment = "") { return add(false, b, comment); }
    // A comment here marks a failed read. Unlike a failed write, it may still carry the bytes that
    // did arrive, and these count as part of the stream.
    TraceBuilder &in(const Bytes &b, const std::string &comment = "") { return add(true, b, comment); }
    // The host's handshake: a burst of two words, one echo.
    TraceBuilder &sync(uint32_t w) { return out(word(w)).out(word(w)).in(word(w)); }

    pcapng::Trace trace;

private:
    TraceBuilder &add(bool inbound, const Bytes &b, const std::string &comment) {
        pcapng::Transfer t;
        // Transfers go to the interface opened last, so open() must come first: with no interface
        // the subtraction wraps round to a huge index.
        t.interface = static_cast<uint32_t>(trace.interfaces.size() - 1);
        // The clock moves on before the stamp is taken, so successive transfers lie 250
        // microseconds apart. Expected times follow from this: the fifth transfer is shown at 4 x
        // 250 us = 0.001000.
        t.timeUs = now_ += 250;
        t.inbound = inbound;
        t.bytes = b;
        t.comment = comment;
        trace.transfers.push_back(t);
        return *this;
    }
    uint64_t now_ = 1'700'000'000'000'000ull;
};

// Uses EXPECT and not ASSERT because a function that returns a value cannot use the fatal form.
// After a failure the test goes on with whatever was decoded, so tests that index into lines
// should check the size first where a crash would hide the cause.
Decoded decoded(const pcapng::Trace &t) {
    Decoded d;
    std::string error;
    EXPECT_TRUE(trace_decode::decode(t, d, error)) << error;
    return d;
}

// Every byte of every stream lies in exactly one unit, in order.
void expect_units_tile(const pcapng::Trace &t, const Decoded &d) {
    // Streams are keyed by port name and direction, not by interface. Offsets therefore run on
    // when a port is reopened under the same name.
    std::map<std::pair<std::string, bool>, uint64_t> bytes;
    // Inbound bytes count even when the read failed, but outbound bytes only when the write has no
    // comment.
    for (const auto &x : t.transfers)
        if (x.inbound || x.comment.empty()) bytes[{t.interfaces[x.interface].name, x.inbound}] += x.bytes.size();
    std::map<std::pair<std::string, bool>, uint64_t> next;
    for (const auto &u : d.units) {
        // A stream seen for the first time starts at offset 0. Since `at` is a reference, moving
        // it to the end of this unit sets the offset the next unit must have: a gap or an overlap
        // fails on the following unit.
        auto &at = next[{u.port, u.dir == Dir::Device}];
        EXPECT_EQ(u.offset, at) << d.lines[u.line].name;
        at = u.offset + u.size;
    }
    // Catches bytes left over at the end of a stream. A stream with bytes but no unit at all is
    // caught too, because next[key] then yields 0.
    for (const auto &[key, n] : bytes) EXPECT_EQ(next[key], n) << key.first << (key.second ? " inbound" : " outbound");
}

// "dir name" of every line, the way the listing's columns read.
std::vector<std::string> names(const Decoded &d) {
    std::vector<std::string> v;
    // Lines with no direction, such as "open" or "trace ends with ...", get no prefix.
    for (const auto &l : d.lines)
        v.push_back(std::string(l.dir == Dir::Host ? "> " : l.dir == Dir::Device ? "< " : "") + l.name);
    return v;
}

// The summary holds an optional index into lines, so the result is the empty string when nothing
// was wrong. The case table relies on that by using "" for a clean trace.
std::string first_anomaly(const Decoded &d) {
    return d.summary.firstAnomaly ? d.lines[*d.summary.firstAnomaly].anomaly : "";
}

TEST(TraceDecoder, AnswerReadInPiecesIsOneFrame) {
    TraceBuilder b;
    // This answer is 14 bytes long: a head of 6, data of 4 and a CRC-32 of 4. The three reads
    // below cut it exactly at offsets 6 and 10, so no single read holds a whole frame.
    const Bytes ans = answer(0x21, 0, word(0x444B4249u));
    b.open().sync(AG_WORD).out(crc_frame(0x21, {}));
    b.in(Bytes(ans.begin(), ans.begin() + 6))
        .in(Bytes(ans.begin() + 6, ans.begin() + 10))
        .in(Bytes(ans.begin() + 10, ans.end()));
    const Decoded d = decoded(b.trace);
    EXPECT_EQ(names(d),
              (std::vector<std::string>{"open", "> sync agent", "< echo agent", "> sel-image", "< answer sel-image"}));
    const auto &l = d.lines.back();
    EXPECT_EQ(l.fields, "state 0 image 0x444b4249 (AP)");
    EXPECT_EQ(l.checks, "crc32 ok");
    // The two handshake words came in separate writes but are shown as one line, which is why the
    // list above has a single "> sync agent".
    EXPECT_EQ(d.lines[1].fields, "2 words");
    EXPECT_FALSE(d.summary.firstAnomaly);
    // Echoes are not counted as frames, so only the answer counts here, while the host's
    // handshakes are counted in words and give 2 for one burst.
    EXPECT_EQ(d.summary.device.frames, 1u);
    EXPECT_EQ(d.summary.host.handshakes, 2u);
    expect_units_tile(b.trace, d);
    // Times are relative to the first transfer. The answer's line below carries the time of its
    // first read, the fifth transfer, and not that of the read that completed it.
    EXPECT_EQ(trace_decode::render_line(d, d.lines[0]), "  0.000000         open /dev/pts/7 at 921600 baud");
    EXPECT_EQ(trace_decode::render_line(d, l),
              "  0.001000  <dev   agent      answer sel-image        state 0 image 0x444b4249 (AP)  crc32 ok");
}

// The same command bytes are a DL-boot frame after the DL handshake and a
// CRC-framed one after the agent's; the boot ROM answers without a CRC.
TEST(TraceDecoder, TheStageChoosesTheFraming) {
    const Bytes block = {1, 2, 3, 4, 5};
    TraceBuilder b;
    // The lone zero after the echo is the fifth byte that the boot ROM adds to it. It belongs to
    // the echo and gets no line of its own, as the check on lines[2] shows.
    b.open("/dev/pts/7", 115200).sync(DL_WORD).in({0x00});
    b.out(dl_frame(0x31, word(5))).in(answer(0x31, 0, word(5), false));
    b.out(dl_frame(0x32, block)).in(answer(0x32, 0, {}, false, false, 1));
    b.open("/dev/pts/7", 921600).sync(AG_WORD);
    // The same block as above, now CRC-framed. Only the agent handshake just before it tells the
    // decoder to expect a CRC-8 and a CRC-32 in place of the byte sum.
    b.out(crc_frame(0x32, block)).in(answer(0x32, 0, {}, true, false, 1));
    const Decoded d = decoded(b.trace);
    // Fatal on purpose, since the indexes below would run past the end of a shorter list. The
    // count is 2 opens, 2 handshakes with 2 echoes, and 3 commands with 3 answers.
    ASSERT_EQ(d.lines.size(), 12u);
    EXPECT_EQ(d.lines[2].checks, "fifth byte ok");
    EXPECT_EQ(d.lines[5].name, "download-data");
    EXPECT_EQ(d.lines[5].framing, trace_decode::Framing::DlBoot);
    EXPECT_EQ(d.lines[5].fields, "index 0 length 5");
    EXPECT_EQ(d.lines[5].checks, "sum ok");
    // A boot ROM answer carries no check value, so the column stays empty and that is no anomaly.
    EXPECT_EQ(d.lines[6].checks, "");
    EXPECT_EQ(d.lines[10].framing, trace_decode::Framing::Agent);
    EXPECT_EQ(d.lines[10].checks, "crc8 ok crc32 ok");
    EXPECT_EQ(d.lines[11].fields, "state 0 index 1");
    // The message dereferences the optional, which is fine because gtest evaluates the streamed
    // part only when the expectation fails, and then the index is there.
    EXPECT_FALSE(d.summary.firstAnomaly) << d.lines[*d.summary.firstAnomaly].anomaly;
    EXPECT_TRUE(d.summary.bootRom && d.summary.agent);
    expect_units_tile(b.trace, d);
}

TEST(TraceDecoder, AnomaliesAndRetries) {
    // The data of an LPC erase holds the length first and the address second, so this one erases
    // 0x10000 bytes from address 0.
    const Bytes erase = crc_frame(0x10, cat(word(0x10000), word(0)), true);
    Bytes bad_crc = answer(0x10, 0, {}, true, true);
    bad_crc.back() ^= 0xFF;
    Bytes bad_crc8 = crc_frame(0x44, {1}, true);
    // Byte 7 holds the CRC-8 and lies outside what the CRC-32 covers, so flipping one bit of it
    // spoils the CRC-8 alone.
    bad_crc8[7] ^= 0x01;
    Bytes bad_sum = dl_frame(0x32, {9, 9});
    bad_sum.back() ^= 0x01;
    // State 1 with no data makes ten bytes, six of head and four of CRC-32. The cases below
    // deliver them in different portions, as a host may stop after the head.
    const Bytes refused = answer(0x10, 1, {}, true, true);
    struct Case {
        const char *what;
        std::function<void(TraceBuilder &)> run;
        std::string anomaly;
        uint64_t retries;
        // Packets count from 1 over transfers only, so open() adds none. A handshake takes packets
        // 1 to 3, a command is then 4 and its answer 5. Cases without an anomaly hold 0 here,
        // which is not checked.
        uint64_t packet;  // where the first anomaly is, as tshark counts
    };
    const Case cases[] = {
        {"bad crc32, then the same erase again",
         [&](TraceBuilder &b) {
             // The handshake between the two attempts does not hide the retry: the same command
             // after a bad answer still counts as one.
             b.sync(LPC_WORD).out(erase).in(bad_crc).sync(LPC_WORD).out(erase).in(answer(0x10, 0, {}, true, true));
         },
         "crc32 BAD", 1, 5},
        {"refused: the host reads the head only",
         [&](TraceBuilder &b) {
             // Only the six head bytes are read. The missing CRC-32 is not reported as a cut-off
             // frame; the anomaly is the refusal itself.
             b.sync(LPC_WORD).out(erase).in(Bytes(refused.begin(), refused.begin() + 6)).sync(LPC_WORD).out(erase);
             b.in(answer(0x10, 0, {}, true, true));
         },
         "refused", 1, 5},
        {"two erases of one range, each answered",
         [&](TraceBuilder &b) {
             // The counterpart of the cases above: equal bytes alone do not make a retry, because
             // the first erase had been answered properly.
             b.sync(LPC_WORD).out(erase).in(answer(0x10, 0, {}, true, true));
             b.sync(LPC_WORD).out(erase).in(answer(0x10, 0, {}, true, true));
         },
         "", 0, 0},
        {"bad crc8", [&](TraceBuilder &b) { b.sync(LPC_WORD).out(bad_crc8); }, "crc8 BAD", 0, 4},
        {"bad sum", [&](TraceBuilder &b) { b.sync(DL_WORD).in({0}).out(bad_sum); }, "sum BAD", 0, 5},
        {"no answer", [&](TraceBuilder &b) { b.sync(LPC_WORD).out(erase).in({}, "read of 6 bytes failed"); },
         "read of 6 bytes failed after 0 bytes", 0, 5},
        {"answer cut short",
         [&](TraceBuilder &b) {
             // Three bytes of a six-byte head arrive before the read fails. The anomaly is the
             // incomplete head with its bytes in hex, not the comment of the failed read.
             b.sync(LPC_WORD).out(erase).in({0x10, 0x00, 0x4C}, "read of 6 bytes failed");
         },
         "incomplete head: 10 00 4c", 0, 5},
        {"an answer to another command",
         [&](TraceBuilder &b) { b.sync(LPC_WORD).out(erase).in(answer(0x21, 0, {}, true, true)); },
         "wrong head: 21 00 4c b3 00 00", 0, 5},
        {"stray bytes",
         [&](TraceBuilder &b) {
             b.sync(LPC_WORD).in({0xA5, 0x5A, 0xA5});
         },
         "bytes that fit no frame", 0, 4},
        {"wrong echo",
         [&](TraceBuilder &b) {
             // The echo should read AA D3 02 2B; the second byte is wrong here, so these four
             // bytes match none of the handshake words.
             b.out(word(AG_WORD)).in({0xAA, 0x2C, 0x02, 0x2B});
         },
         "wrong echo: aa 2c 02 2b", 0, 2},
        {"echo of another handshake", [&](TraceBuilder &b) { b.out(word(AG_WORD)).in(word(LPC_WORD)); },
         "does not answer sync agent", 0, 2},
        {"boot ROM's fifth byte", [&](TraceBuilder &b) { b.sync(DL_WORD).in({0x01}); }, "fifth byte BAD", 0, 4},
        {"burn failed",
         [&](TraceBuilder &b) {
             // The answer's state is 0 and its CRC-32 holds. The failure is only in the status
             // carried by the four data bytes, so the decoder has to look into the data.
             b.sync(LPC_WORD).out(crc_frame(0x44, {}, true)).in(answer(0x44, 0, {1, 0, 0, 0}, true, true));
         },
         "burn status 1", 0, 5},
        {"short read",
         [&](TraceBuilder &b) {
             // The request asks for 240 bytes at address 0 and the answer is well-formed but holds
             // only 10. The shortfall is found by comparing the answer with the command before it.
             b.sync(LPC_WORD).out(crc_frame(0x21, cat(word(240), word(0)), true));
             b.in(answer(0x21, 0, Bytes(10, 0xEE), true, true));
         },
         "short read: 10 of 240 bytes", 0, 5},
        {"failed write", [&](TraceBuilder &b) { b.out(word(LPC_WORD), "write of 4 bytes failed"); },
         "write of 4 bytes failed", 0, 1},
        {"AT line answered OK",
         [&](TraceBuilder &b) {
             // The read asked for more than the reply holds, so it ends in a failure. With an OK
             // received that is normal and no anomaly, while the next case gets nothing and is
             // reported.
             b.out({'A', 'T', '+', 'Q', 'R', 'S', 'T', '\r', '\n'})
                 .in({'\r', '\n', 'O', 'K', '\r', '\n'}, "read of 100 bytes failed");
         },
         "", 0, 0},
        {"AT line unanswered",
         [&](TraceBuilder &b) {
             b.out({'A', 'T', '\r', '\n'}).in({}, "read of 100 bytes failed");
         },
         "read of 100 bytes failed after 0 bytes", 0, 2},
        {"refused: the host reads it to its CRC-32 and asks again",
         [&](TraceBuilder &b) {
             // The refusal comes in two reads, so its last byte is in packet 6 and that is the
             // packet reported. The repeated command counts as a retry with no handshake before
             // it, too.
             b.sync(LPC_WORD).out(erase).in(Bytes(refused.begin(), refused.begin() + 6));
             b.in(Bytes(refused.begin() + 6, refused.end())).out(erase).in(answer(0x10, 0, {}, true, true));
         },
         "refused", 1, 6},
        {"a run killed before the answer came",
         [&](TraceBuilder &b) { b.sync(AG_WORD).out(crc_frame(0x32, Bytes(64, 7))); },
         "trace ends with download-data unanswered", 0, 4},
        {"a handshake left unanswered", [&](TraceBuilder &b) { b.out(word(LPC_WORD)).out(word(LPC_WORD)); },
         "trace ends with sync lpc unanswered", 0, 2},
        {"interrupted while waiting: nothing is left unanswered",
         [&](TraceBuilder &b) { b.sync(LPC_WORD).out(erase).in({}, "interrupted by SIGINT"); },
         "interrupted by SIGINT", 0, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TraceBuilder b;
        b.open();
        c.run(b);
        const Decoded d = decoded(b.trace);
        EXPECT_EQ(first_anomaly(d), c.anomaly) << trace_decode::render_listing(d);
        EXPECT_EQ(d.summary.retries, c.retries) << trace_decode::render_listing(d);
        expect_units_tile(b.trace, d);
        if (!c.anomaly.empty()) {
            const std::string summary = trace_decode::render_summary(d);
            // Checks the packet number through the summary's text, so numbering and wording are
            // both covered. The trailing " at " keeps packet 5 from matching a longer number.
            EXPECT_NE(summary.find("first anomaly: packet " + std::to_string(c.packet) + " at "), std::string::npos)
                << summary;
        }
    }
}

// The host's read of the echo fifth byte fails when the boot ROM sends none:
// the echo stands, the failed read is the anomaly.
TEST(TraceDecoder, DlEchoWithoutItsFifthByte) {
    TraceBuilder b;
    // The get-version command at the end is never answered, which accounts for the last line of
    // the expected list.
    b.open().sync(DL_WORD).in({}, "read of 1 bytes failed").out(dl_frame(0x20, {}));
    const Decoded d = decoded(b.trace);
    EXPECT_EQ(names(d), (std::vector<std::string>{"open", "> sync dl-boot", "< echo dl-boot",
                                                  "< read of 1 byte failed after 0 bytes", "> get-version",
                                                  "trace ends with get-version unanswered"}));
    EXPECT_EQ(d.lines[2].fields, "no fifth byte");
    EXPECT_EQ(d.summary.failedReads, 1u);
}

// A reopening ends what was half read; the stage carries over, as the host's does.
TEST(TraceDecoder, ReopeningEndsAHalfReadAnswer) {
    TraceBuilder b;
    // Three bytes of a six-byte answer head are left waiting when the port is opened again.
    b.open("/dev/pts/7", 115200).sync(DL_WORD).in({0}).out(dl_frame(0x22, {})).in({0x22, 0x00, 0xCD});
    // There is no handshake after the reopening. The frame without a CRC and its answer can be
    // read only if the decoder still holds the boot ROM stage.
    b.open("/dev/pts/7", 921600).out(dl_frame(0x3A, {})).in(answer(0x3A, 0, {}, false));
    const Decoded d = decoded(b.trace);
    EXPECT_EQ(names(d), (std::vector<std::string>{"open", "> sync dl-boot", "< echo dl-boot", "> verify-image",
                                                  "< answer verify-image", "open", "> done", "< answer done"}));
    EXPECT_EQ(d.lines[4].anomaly, "incomplete head: 22 00 cd");
    EXPECT_EQ(d.lines[6].framing, trace_decode::Framing::DlBoot);
    // The half-read head counts once; neither the reopening nor the exchange after it adds another
    // anomaly.
    EXPECT_EQ(d.summary.anomalies, 1u);
}

// A frame whose length runs past everything ends, unfinished, when the device speaks.
TEST(TraceDecoder, HostileLengthsEndAsIncompleteFrames) {
    // The length field claims 4294967295 data bytes. With 8 bytes of head and 4 of sum the frame
    // would be 4294967307 bytes long, more than 32 bits can hold, so the expected text also shows
    // that the total does not wrap. Only 11 bytes are there.
    Bytes huge = {0x32, 0, 0xCD, 0x32, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    TraceBuilder b;
    b.open().sync(DL_WORD).in({0}).out(huge).in({0x32, 0x01, 0xCD, 0x32, 0x00, 0x00});
    b.out(crc_frame(0x10, Bytes(5000, 1), true));  // more than an LPC frame holds: no frame at all
    const Decoded d = decoded(b.trace);
    EXPECT_EQ(d.lines[3].anomaly, "incomplete frame: 11 of 4294967307 bytes");
    EXPECT_EQ(d.lines[4].name, "answer download-data");  // read as nothing asked for it
    EXPECT_EQ(d.units.back().kind, UnitKind::Junk);
    expect_units_tile(b.trace, d);
}

// Any bytes at all, in any packets, decode into units that cover them.
TEST(TraceDecoder, ArbitraryBytesDecodeWithoutLoss) {
    // A failure can be repeated from the seed alone, which is why it is put into the failure
    // message.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes noise = qt::pattern_bytes(600, seed);
        TraceBuilder b;
        b.open();
        // Real heads and words among the noise, so that every path is taken.
        const Bytes seeds[] = {word(DL_WORD),
                               word(AG_WORD),
                               word(LPC_WORD),
                               crc_frame(0x21, {}),
                               answer(0x21, 0, word(1)),
                               dl_frame(0x32, {1, 2}),
                               {'A', 'T', '\r', '\n'}};
        for (std::size_t at = 0; at < noise.size();) {
            // Pieces are 1 to 23 bytes long, and the noise byte at the start of a piece decides
            // everything else about it. Byte 10, for example, gives 11 bytes, puts seeds[3] in
            // front and makes it a plain outbound write.
            const std::size_t n = 1 + noise[at] % 23;
            // The end is capped because the last piece may reach past the noise; `at` may then
            // overshoot the size, which ends the loop.
            Bytes piece(noise.begin() + static_cast<std::ptrdiff_t>(at),
                        noise.begin() + static_cast<std::ptrdiff_t>(std::min(noise.size(), at + n)));
            // Since 5 and 7 share no factor, the multiples of 5 can reach all seven seeds. They go
            // out in either direction, so host words also turn up as device bytes.
            if (noise[at] % 5 == 0) piece = cat(seeds[noise[at] % 7], piece);
            const bool inbound = noise[at] & 1;
            const bool failed = noise[at] % 11 == 0;
            if (inbound)
                b.in(piece, failed ? "read of 6 bytes failed" : "");
            else
                b.out(piece, noise[at] % 13 == 0 ? "write of 4 bytes failed" : "");
            // Switches among three port names, so several streams are open in one trace and may be
            // taken up again later.
            if (noise[at] % 17 == 0) b.open("/dev/pts/" + std::to_string(noise[at] % 3));
            at += n;
        }
        // After the tiling check both renderers run as well. Their text is dropped, as noise has
        // no expected listing; they only have to cope with it.
        const Decoded d = decoded(b.trace);
        expect_units_tile(b.trace, d);
        (void)trace_decode::render_listing(d);
        (void)trace_decode::render_summary(d);
    }
}

TEST(TraceDecoder, TracesItDoesNotTake) {
    struct Case {
        const char *what;
        // Damages a trace that is otherwise good, so the error can come only from the one change
        // made here.
        std::function<void(pcapng::Trace &)> spoil;
        std::string error;
    } cases[] = {
        {"no interface", [](pcapng::Trace &t) { t.interfaces.clear(), t.transfers.clear(); }, "no port opening in it"},
        {"another link type", [](pcapng::Trace &t) { t.interfaces[0].linkType = 1; },
         "interface 0 has link type 1, not 147"},
        {"an interface that is not there", [](pcapng::Trace &t) { t.transfers[1].interface = 4; },
         "packet 2 is on interface 4, which the file does not describe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TraceBuilder b;
        // Gives three transfers, so the case that changes transfers[1] has one to change. The
        // error calls it packet 2 because packets count from 1, while interfaces count from 0.
        b.open().sync(LPC_WORD);
        c.spoil(b.trace);
        Decoded d;
        std::string error;
        EXPECT_FALSE(trace_decode::decode(b.trace, d, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

namespace {

// The fields of the lines named `name`, in order.
std::vector<std::string> fields_named(const Decoded &d, const std::string &name) {
    std::vector<std::string> v;
    // Joins the check results to the fields with " | ", and leaves the bar out for a line without
    // checks. A refusal read only to its head can thus be told from one read to its CRC-32.
    for (const auto &l : d.lines)
        if (l.name == name) v.push_back(l.fields + (l.checks.empty() ? "" : " | " + l.checks));
    return v;
}

}  // namespace

// A refusal is a whole answer as far as the host reads it, with its CRC-32
// where the host reads that too; an erase answer that comes after its attempt
// was given up on says which attempt it answers.
TEST(TraceDecoder, RefusalsAndLateAnswersSayWhatTheyAre) {
    // Length 0x1000 comes before address 0x2000, hence "address 0x00002000 length 4096" in the
    // expected lines.
    const Bytes erase = crc_frame(0x10, cat(word(0x1000), word(0x2000)), true);
    const Bytes refused = answer(0x10, 1, {}, true, true);
    const Bytes ok = answer(0x10, 0, {}, true, true);
    TraceBuilder b;
    b.open().sync(LPC_WORD);
    b.out(erase).in(Bytes(refused.begin(), refused.begin() + 6));                   // head only
    b.out(erase).in(Bytes(refused.begin(), refused.begin() + 6)).in(Bytes(refused.begin() + 6, refused.end()));
    b.out(erase).in({}, "read of 6 bytes failed");                                  // attempt 3 unanswered
    // One read brings the late answer and the echo together, answer first. The decoder must take
    // the first ten bytes as a frame of their own and must not treat them as a wrong echo.
    b.out(word(LPC_WORD)).out(word(LPC_WORD)).in(cat(ok, word(LPC_WORD)));          // its answer comes late
    // The fourth attempt is still marked as a retry: the late success belongs to attempt 3, which
    // the host had already given up.
    b.out(erase).in(ok);
    b.out(crc_frame(0x44, {}, true)).in(answer(0x44, 2, {}, true, true));           // state 2, read whole
    const Decoded d = decoded(b.trace);
    EXPECT_EQ(fields_named(d, "answer lpc erase"),
              (std::vector<std::string>{"refused", "refused | crc32 ok", "state 0 (late answer to attempt 3) | crc32 ok",
                                        "state 0 | crc32 ok"}))
        << trace_decode::render_listing(d);
    EXPECT_EQ(fields_named(d, "answer lpc burn-status"), std::vector<std::string>{"refused, state 2 | crc32 ok"});
    EXPECT_EQ(fields_named(d, "lpc erase"),
              (std::vector<std::string>{"address 0x00002000 length 4096 | crc8 ok crc32 ok",
                                        "address 0x00002000 length 4096 (retry) | crc8 ok crc32 ok",
                                        "address 0x00002000 length 4096 (retry) | crc8 ok crc32 ok",
                                        "address 0x00002000 length 4096 (retry) | crc8 ok crc32 ok"}));
    for (const auto &l : d.lines) {
        // Picks out the refusal that was read only to its head; the others have check results or
        // other fields.
        if (l.name != "answer lpc erase" || l.fields != "refused" || !l.checks.empty()) continue;
        // The first ten characters are the time column ("  0.001000"), cut off so that the test
        // does not depend on how many transfers came before. The closing "!" is the mark of a line
        // with an anomaly.
        EXPECT_EQ(trace_decode::render_line(d, l).substr(10), "  <dev   lpc        answer lpc erase        refused  !");
    }
    expect_units_tile(b.trace, d);
    // An unasked answer with no attempt given up on stays one nothing asked for.
    TraceBuilder c;
    c.open().sync(LPC_WORD).out(word(LPC_WORD)).in(cat(ok, word(LPC_WORD)));
    EXPECT_EQ(fields_named(decoded(c.trace), "answer lpc erase"),
              std::vector<std::string>{"state 0 (not asked for) | crc32 ok"});
}

// How the run was started: the section header's comments in the head, a
// configuration text indented under its line; a later call's origin packet is
// a line where it came, the first (the header's again) none.
TEST(TraceDecoder, TheHeadShowsHowTheRunWasStarted) {
    TraceBuilder b;
    b.trace.comments = {"command: Quillo -p /dev/ttyUSB0 -c cfg.ini -b AP", "version: Quillo V1.0.0",
                        "config: cfg.ini sha256 00ff", "config text:\n[config]\nagbaud = 921600\n"};
    b.open();
    pcapng::Transfer origin;
    // The origin packet is pushed straight into the trace because the builder makes only inbound
    // and outbound transfers.
    origin.noDirection = true;
    // Joined by line breaks, this text equals the header's comments, and that is the condition
    // under which the packet gets no line of its own.
    origin.comment = b.trace.comments[0] + "\n" + b.trace.comments[1] + "\n" + b.trace.comments[2] + "\n" +
                     b.trace.comments[3];
    b.trace.transfers.push_back(origin);
    b.sync(LPC_WORD);
    // The text differs from the header's, so this packet does get a line. Only its first row, the
    // command, becomes the line's name; the version stays out of it.
    origin.comment = "command: erase_api(\"/dev/ttyUSB0\", \"cfg.ini\", 0x0, 0x1000, 0, 1)\nversion: Tessaline V1.0.0";
    b.trace.transfers.push_back(origin);
    const Decoded d = decoded(b.trace);
    EXPECT_EQ(trace_decode::render_head(d),
              "command: Quillo -p /dev/ttyUSB0 -c cfg.ini -b AP\nversion: Quillo V1.0.0\nconfig: cfg.ini sha256 00ff\n"
              "config text:\n  [config]\n  agbaud = 921600\n");
    EXPECT_EQ(names(d), (std::vector<std::string>{"open", "> sync lpc", "< echo lpc",
                                                  "command: erase_api(\"/dev/ttyUSB0\", \"cfg.ini\", 0x0, 0x1000, 0, 1)"}));
    EXPECT_FALSE(d.summary.firstAnomaly);
    // Without comments in the section header the head is empty, so a listing has nothing to put
    // before its first line.
    EXPECT_EQ(trace_decode::render_head(decoded(TraceBuilder().open().trace)), "");
}
