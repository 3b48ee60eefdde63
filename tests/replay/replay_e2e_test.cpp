// Wire traces against what crossed the wire, and quillo-sim --replay playing
// the device from them, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "e2e_fixture.h"
#include "replay_support.h"

namespace {

using e2e::shown;
using replay::Bytes;

const char *const kLayout = R"({
  "ap_flash_addr": "0", "ap_flash_length": "20000",
  "cp_flash_addr": "80000000", "cp_flash_length": "1000",
  "erallum": [
    {"begin": "1000", "length": "100", "offst_flag": "0", "stor_type": "ap_flash"},
    {"begin": "2000", "length": "200", "offst_flag": "0", "stor_type": "ap_flash"}
  ],
  "fs":   {"begin": "3000", "length": "300"},
  "fraw": {"begin": "4000", "length": "400"},
  "cal": [{"begin": "5000", "length": "10", "offst_flag": "0", "stor_type": "ap_flash"}]
})";

class Replay : public e2e::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        add_image(e2e::KIND_AP, 0, 5000);
        const std::string layout = dir_.file("layout.json");
        qt::write_file(layout, kLayout);
        ini_.set("storage_cfg", "format_path", layout);
    }

    // Quillo against the running model device, its traffic traced into `trace`.
    qt::RunResult traced(const std::vector<std::string> &action, const std::string &trace) {
        setenv("QUILLO_TRACE", trace.c_str(), 1);
        auto r = quillo(action);
        unsetenv("QUILLO_TRACE");
        return r;
    }

    // Captures `action` against a model device with `simArgs`; the trace's path.
    std::string capture(const std::vector<std::string> &action, const std::vector<std::string> &simArgs = {}) {
        const std::string trace = dir_.file("capture" + std::to_string(++captures_) + ".pcapng");
        capturedPort_ = start_sim(simArgs).port();
        captured_ = traced(action, trace);
        sim_.reset();
        return trace;
    }

    // `action` against a device replaying `trace`; its events land in `record`,
    // its wire log in `record`.wire.
    qt::RunResult replayed(const std::string &trace, const std::vector<std::string> &action, const std::string &record) {
        const qt::SimDevice sim("", record, {"--replay", trace, "--wire", record + ".wire"});
        replayPort_ = sim.port();
        std::vector<std::string> args = {"-p", sim.port(), "-c", cfg()};
        args.insert(args.end(), action.begin(), action.end());
        return qt::run_quillo(args);
    }

    std::vector<std::string> events(const std::string &record, const std::string &name) const {
        std::vector<std::string> out;
        for (const auto &e : qt::lines_of(qt::read_text(record)))
            if (e.rfind(name + " ", 0) == 0 || e == name) out.push_back(e);
        return out;
    }

    // The log messages of a run, its port's name (a pty of its own) put as "PORT".
    static std::vector<std::string> messages(const qt::RunResult &r, const std::string &port,
                                             const std::string &level = "") {
        auto msgs = qt::log_messages(r.out, level);
        for (auto &m : msgs)
            for (auto at = m.find(port); at != std::string::npos; at = m.find(port, at)) m.replace(at, port.size(), "PORT");
        return msgs;
    }
    std::vector<std::string> capturedLog(const std::string &level = "") const {
        return messages(captured_, capturedPort_, level);
    }
    std::vector<std::string> replayedLog(const qt::RunResult &r, const std::string &level = "") const {
        return messages(r, replayPort_, level);
    }

    qt::RunResult captured_;
    std::string capturedPort_;
    std::string replayPort_;
    int captures_ = 0;
};

// Every outbound byte of the trace is what the device received, and every
// inbound byte what it sent: in a clean run the host discards nothing.
TEST_F(Replay, TraceHoldsExactlyWhatCrossedTheWire) {
    const std::string readOut = dir_.file("read.bin");
    const std::vector<std::vector<std::string>> actions = {
        {"-b", "AP", "-r"}, {"-E", "all"}, {"-R", "0 100 " + readOut}};
    for (const auto &action : actions) {
        SCOPED_TRACE(action[0]);
        const std::string trace = dir_.file("trace" + action[0] + ".pcapng");
        const std::string wireLog = dir_.file("wire" + action[0] + ".log");
        start_sim({"--wire", wireLog});
        const auto r = traced(action, trace);
        sim_.reset();
        ASSERT_EQ(r.status, 0) << shown(r);
        const auto streams = replay::read_streams(trace);
        const auto wire = replay::read_wire(wireLog);
        EXPECT_FALSE(streams.out.empty());
        EXPECT_EQ(streams.failedReads, 0u);
        EXPECT_EQ(streams.out, wire.received);
        EXPECT_EQ(streams.in, wire.sent);
    }
}

// A good run played back: the same exit status, the same log, the whole
// trace used, and a memory read yields the same bytes.
TEST_F(Replay, GoodRunsPlayBackTheSame) {
    const std::string readOut = dir_.file("read.bin");
    const std::vector<std::vector<std::string>> actions = {
        {"-b", "AP", "-r"}, {"-E", "all"}, {"-R", "0 100 " + readOut}};
    for (const auto &action : actions) {
        SCOPED_TRACE(action[0]);
        const std::string trace = capture(action);
        ASSERT_EQ(captured_.status, 0) << shown(captured_);
        const Bytes readFirst = qt::read_bytes(readOut);
        qt::fs::remove(readOut);
        const std::string record = dir_.file("replay" + action[0] + ".log");
        const auto r = replayed(trace, action, record);
        EXPECT_EQ(r.status, captured_.status) << shown(r);
        EXPECT_EQ(replayedLog(r), capturedLog());
        EXPECT_EQ(qt::read_bytes(readOut), readFirst);
        const auto streams = replay::read_streams(trace);
        const auto wire = replay::read_wire(record + ".wire");
        EXPECT_EQ(wire.received, streams.out);
        EXPECT_EQ(wire.sent, streams.in);
        EXPECT_EQ(events(record, "replay_mismatch"), std::vector<std::string>{});
        EXPECT_EQ(events(record, "replay_complete").size(), 1u) << qt::read_text(record);
    }
}

// A run that met a faulty device fails again at the same point when played
// back: a refusal, answers later than the host waits, a damaged CRC.
TEST_F(Replay, FaultyRunsFailAgainAtTheSamePoint) {
    const struct {
        const char *name;
        std::vector<std::string> action;
        std::vector<std::string> fault;
        const char *uartTimeout;
    } cases[] = {
        {"refused reset", {"-b", "AP", "-r"}, {"--refuse", "reset:1:10"}, "100"},
        {"late erase", {"-e", "0 1000"}, {"--late", "erase:1:10:100"}, "5"},
        {"damaged CRC", {"-b", "AP"}, {"--corrupt-crc", "burn-status:1:10"}, "100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ini_.set("control", "uart_timeout", c.uartTimeout);
        const std::string trace = capture(c.action, c.fault);
        ASSERT_EQ(captured_.status, 255) << shown(captured_);
        const std::string record = dir_.file(std::string("replay-") + c.name + ".log");
        const auto r = replayed(trace, c.action, record);
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_FALSE(capturedLog("ERROR").empty());
        EXPECT_EQ(replayedLog(r, "ERROR"), capturedLog("ERROR"));
        EXPECT_EQ(replayedLog(r), capturedLog());
        EXPECT_EQ(events(record, "replay_mismatch"), std::vector<std::string>{});
        EXPECT_EQ(events(record, "replay_complete").size(), 1u) << qt::read_text(record);
    }
}

// A trace that cannot be played, or options of the device model beside it,
// stop quillo-sim before it opens a port, with the reason.
TEST_F(Replay, BadTracesAndModelOptionsAreRefused) {
    const std::string good = capture({"-b", "AP"});
    ASSERT_EQ(captured_.status, 0) << shown(captured_);
    const Bytes bytes = qt::read_bytes(good);
    const std::string cut = dir_.file("cut.pcapng");
    qt::write_bytes(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2 + 1)));
    const std::string text = dir_.file("text.pcapng");
    qt::write_file(text, "not a trace\n");
    // The first interface block follows the section header; its link type opens its body.
    Bytes otherLink = bytes;
    const std::size_t shb = otherLink[4] | otherLink[5] << 8;
    otherLink[shb + 8] = 1;
    const std::string other = dir_.file("other.pcapng");
    qt::write_bytes(other, otherLink);
    const std::string missing = dir_.file("missing.pcapng"), empty = dir_.file("empty.pcapng");
    qt::write_file(empty, "");
    const std::string sectionOnly = dir_.file("section-only.pcapng");
    qt::write_bytes(sectionOnly, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(shb)));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--replay", missing}, 1, "quillo-sim: cannot read " + missing + "\n"},
        {{"--replay", text}, 1, "quillo-sim: " + text + ": "},
        {{"--replay", cut}, 1, "quillo-sim: " + cut + ": bad block at offset "},
        {{"--replay", other}, 1, "quillo-sim: " + other + ": interface 0 has link type 1, not a wire trace (147)\n"},
        {{"--replay", empty}, 1, "quillo-sim: " + empty + ": no interface described, not a wire trace (147)\n"},
        {{"--replay", sectionOnly}, 1,
         "quillo-sim: " + sectionOnly + ": no interface described, not a wire trace (147)\n"},
        {{"--replay", good, "--flash", dir_.file("f.bin")}, 2,
         "quillo-sim: --flash models the device; it cannot go with --replay\n"},
        {{"--late", "erase", "--replay", good}, 2, "quillo-sim: --late models the device; it cannot go with --replay\n"},
        {{"--replay", good, "--line-rate"}, 2,
         "quillo-sim: --line-rate models the device; it cannot go with --replay\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto r = qt::run_program(QUILLO_SIM_BIN, c.args, "", std::chrono::seconds(10));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A host that sends another frame than the trace holds is caught at that
// frame: the event names the first outbound packet where a trace of the
// changed run departs from the original, and the silent device fails the run.
TEST_F(Replay, AnotherFrameIsReportedWhereItDeparts) {
    const std::vector<std::string> action = {"-b", "AP"};
    const std::string original = capture(action);
    ASSERT_EQ(captured_.status, 0) << shown(captured_);
    const auto want = replay::read_streams(original);
    const std::string image = dir_.file("AP.bin");
    const Bytes image0 = qt::read_bytes(image);
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"another image", [&] { qt::write_bytes(image, qt::pattern_bytes(image0.size(), 0xBADC0DE)); }},
        {"another address", [&] { ini_.set("system", "burnaddr", "0x10000"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qt::write_bytes(image, image0);
        ini_.set("system", "burnaddr", "0x0").set("control", "uart_timeout", "100");
        c.change();
        const auto got = replay::read_streams(capture(action));
        ASSERT_EQ(captured_.status, 0) << shown(captured_);
        std::size_t k = 0;
        while (k < want.outPackets.size() && k < got.outPackets.size() && want.outPackets[k] == got.outPackets[k]) ++k;
        ASSERT_LT(k, want.outPackets.size());
        const auto &a = want.outPackets[k];
        const auto &b = got.outPackets[k];
        const auto at = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());

        ini_.set("control", "uart_timeout", "10");  // the device falls silent: fail soon
        const std::string record = dir_.file(std::string("replay-") + c.name + ".log");
        const auto r = replayed(original, action, record);
        EXPECT_EQ(r.status, 255) << shown(r);
        const auto mismatches = events(record, "replay_mismatch");
        ASSERT_EQ(mismatches.size(), 1u) << qt::read_text(record);
        const std::string head = "replay_mismatch packet=" + std::to_string(want.outNumbers[k]) + " time=";
        EXPECT_EQ(mismatches[0].rfind(head, 0), 0u) << mismatches[0];
        const std::size_t shownLen = std::min<std::size_t>(a.size() - at, 32);
        const std::string fields = " offset=" + std::to_string(at) + " expected=" + replay::hex(&a[at], shownLen) +
                                   (a.size() - at > 32 ? "..." : "") + " received=" + replay::hex(&b[at], 1);
        EXPECT_NE(mismatches[0].find(fields), std::string::npos) << mismatches[0] << "\nwanted" << fields;
        EXPECT_TRUE(events(record, "replay_complete").empty());
    }
}

}  // namespace
