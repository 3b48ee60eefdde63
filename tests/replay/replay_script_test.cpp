// The replay's script and its timing, on hand-made traces and a virtual clock.
#include <gtest/gtest.h>

#include "replay.h"
#include "test_files.h"

namespace {

using sim::Clock;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

pcapng::Transfer xfer(bool inbound, uint64_t us, Bytes bytes, std::string comment = "") {
    pcapng::Transfer t;
    t.inbound = inbound;
    t.timeUs = 1'700'000'000'000'000ull + us;
    t.bytes = std::move(bytes);
    t.comment = std::move(comment);
    return t;
}

const Bytes W = {0x00, 0xD3, 0x02, 0x2B};

// 00 and then FF bytes, built in place: GCC 12 takes a concatenation of {0x00}
// and the rest for an overrun (-Warray-bounds).
Bytes zero_then_ff(std::size_t n) {
    Bytes b(n, 0xFF);
    b[0] = 0x00;
    return b;
}

// A burst of two words, its echo and fifth byte; a frame whose read failed
// with three bytes; a failed write; a frame answered 5 ms late.
pcapng::Trace sample() {
    pcapng::Trace t;
    t.interfaces.push_back({"/dev/ttyX", "115200 baud 8N1", 115200, 147});
    t.transfers = {
        xfer(false, 0, W),
        xfer(false, 2000, W),
        xfer(true, 2100, {0x00, 0xD3, 0x02, 0x2B}),
        xfer(true, 2150, {0x00}),
        xfer(false, 10000, {1, 2, 3, 4, 5, 6}),
        xfer(true, 60000, {7, 8, 9}, "read of 6 bytes failed"),
        xfer(false, 61000, {0xEE}, "write of 1 bytes failed"),
        xfer(true, 61500, {}, "read of 4 bytes failed"),
        xfer(false, 70000, {0xA1, 0xA2}),
        xfer(true, 75000, {0xB1}),
    };
    return t;
}

// A replayer on a virtual clock, its answers and events kept.
class Replay {
public:
    explicit Replay(const pcapng::Trace &trace) {
        sim::ReplayScript script;
        std::string error;
        if (!sim::make_script(trace, script, error) || !events_.open(record_, error)) throw std::runtime_error(error);
        replayer_ = std::make_unique<sim::Replayer>(
            std::move(script), events_,
            [this](std::span<const uint8_t> b) { sent.emplace_back(now_, Bytes(b.begin(), b.end())); }, t0);
    }
    void feed(Clock::duration at, const Bytes &b) {
        now_ = t0 + at;
        replayer_->on_bytes(b, now_);
    }
    void idle(Clock::duration at) {
        now_ = t0 + at;
        replayer_->on_idle(now_);
    }
    std::optional<Clock::time_point> deadline() const { return replayer_->idle_deadline(); }
    std::vector<std::string> events() const { return qt::lines_of(qt::read_text(record_)); }

    const Clock::time_point t0 = Clock::now();
    std::vector<std::pair<Clock::time_point, Bytes>> sent;

private:
    qt::TempDir dir_;
    std::string record_ = dir_.file("events.log");
    sim::FaultOptions faults_;
    sim::EventLog events_{faults_};
    Clock::time_point now_ = t0;
    std::unique_ptr<sim::Replayer> replayer_;
};

// The host's bytes are a stream: a burst split across reads and a frame
// that arrives in pieces release their answers only once whole, and each
// answer keeps its delay behind the host packet before it.
TEST(Replayer, AnswersFollowTheHostStreamWithTheirDelays) {
    Replay run(sample());
    const auto t0 = run.t0;
    run.feed(1ms, {0x00, 0xD3, 0x02, 0x2B, 0x00, 0xD3});
    EXPECT_FALSE(run.deadline());
    run.feed(3ms, {0x02, 0x2B});
    ASSERT_EQ(run.deadline(), t0 + 3ms + 100us);
    run.idle(3ms + 99us);
    EXPECT_TRUE(run.sent.empty());
    run.idle(3ms + 200us);  // both are due by now, in order
    ASSERT_EQ(run.sent.size(), 2u);
    EXPECT_EQ(run.sent[0].second, (Bytes{0x00, 0xD3, 0x02, 0x2B}));
    EXPECT_EQ(run.sent[1].second, Bytes{0x00});

    // A failed read's bytes go out when that read began: at once here.
    run.feed(20ms, {1, 2, 3});
    EXPECT_EQ(run.sent.size(), 2u);
    run.feed(21ms, {4, 5, 6});
    ASSERT_EQ(run.sent.size(), 3u);
    EXPECT_EQ(run.sent[2], std::make_pair(t0 + 21ms, Bytes{7, 8, 9}));

    // The failed write is no part of the host's stream.
    run.feed(30ms, {0xA1, 0xA2});
    EXPECT_EQ(run.deadline(), t0 + 35ms);
    run.idle(35ms);
    ASSERT_EQ(run.sent.size(), 4u);
    EXPECT_EQ(run.sent[3].second, Bytes{0xB1});
    EXPECT_EQ(run.events(), std::vector<std::string>{"replay_complete packets=4 host_bytes=16"});
    EXPECT_FALSE(run.deadline());
}

// The first byte off the trace is reported with its packet and offset, and
// the device says nothing from then on, not even the answers already due.
TEST(Replayer, FirstByteOffTheTraceSilencesTheDevice) {
    Bytes longFrame(40);
    for (std::size_t i = 0; i < longFrame.size(); ++i) longFrame[i] = static_cast<uint8_t>(i);
    auto withLong = sample();
    withLong.transfers[4].bytes = longFrame;
    const std::string shown32 = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20...";
    const struct {
        const char *name;
        pcapng::Trace trace;
        std::vector<Bytes> host;
        std::string event;
    } cases[] = {
        {"inside a packet", sample(), {W, W, {1, 2, 3, 9, 9}},
         "replay_mismatch packet=5 time=0.010000 offset=3 expected=040506 received=0909"},
        {"in the read that ends a packet", sample(), {W, {0x00, 0xD3, 0x02, 0x2B, 0x33}},
         "replay_mismatch packet=5 time=0.010000 offset=0 expected=010203040506 received=33"},
        {"cut to 32 bytes", withLong, {W, W, zero_then_ff(50)},
         "replay_mismatch packet=5 time=0.010000 offset=1 expected=" + shown32 + " received=" + std::string(64, 'f') +
             "..."},
        {"past the trace's end", sample(), {W, W, {1, 2, 3, 4, 5, 6}, {0xA1, 0xA2, 0xC0, 0xC1}},
         "replay_mismatch packet=end time=0.075000 offset=0 expected= received=c0c1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Replay run(c.trace);
        for (std::size_t i = 0; i < c.host.size(); ++i) run.feed(std::chrono::milliseconds(10 * i), c.host[i]);
        const auto before = run.sent.size();
        run.idle(1s);
        run.feed(1s, {1, 2, 3, 4, 5, 6, 0xA1, 0xA2});
        EXPECT_EQ(run.sent.size(), before);
        EXPECT_FALSE(run.deadline());
        EXPECT_EQ(run.events(), std::vector<std::string>{c.event});
    }
}

// Traces that are not of this tool's kind are refused whole.
TEST(Replayer, ForeignTracesAreRefused) {
    auto otherLink = sample();
    otherLink.interfaces[0].linkType = 1;
    auto noInterface = sample();
    noInterface.transfers[6].interface = 1;
    const struct {
        pcapng::Trace trace;
        std::string error;
    } cases[] = {
        {otherLink, "interface 0 has link type 1, not a wire trace (147)"},
        {noInterface, "packet 7 belongs to interface 1, which the trace does not describe"},
        {pcapng::Trace{}, "no interface described, not a wire trace (147)"},
    };
    for (const auto &c : cases) {
        sim::ReplayScript script;
        std::string error;
        EXPECT_FALSE(sim::make_script(c.trace, script, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
