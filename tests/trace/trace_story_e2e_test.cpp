// Traces of real runs that went wrong, read back as a field engineer reads
// them: how the run was started (enough to run it again), a late answer, an
// interruption, a killed run.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "pcapng_reader.h"
#include "sha256.h"
#include "stopped_run.h"
#include "trace_decoder.h"
#include "version.h"

namespace {

using e2e::shown;
using namespace std::chrono_literals;

std::string sha256_hex(const std::string &text) {
    SHA256_CTX ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()));
    uint8_t d[32];
    sha256_final(&ctx, d);
    std::string s;
    static const char *const DIGITS = "0123456789abcdef";
    for (const uint8_t b : d) s += std::string{DIGITS[b >> 4], DIGITS[b & 15]};
    return s;
}

class TraceStory : public e2e::DeviceTest {
protected:
    void TearDown() override {
        unsetenv("QUILLO_TRACE");
        unsetenv("QUILLO_TRACE_CONFIG");
    }
    pcapng::Trace read_trace() const {
        pcapng::Trace t;
        std::string error;
        EXPECT_TRUE(pcapng::read_trace(trace_, t, error)) << error;
        return t;
    }
    qt::RunResult show(const std::vector<std::string> &args = {}) {
        std::vector<std::string> a = args;
        a.push_back(trace_);
        return qt::run_program(QUILLO_TRACE_BIN, a);
    }
    std::string first_anomaly() {
        for (const auto &l : qt::lines_of(show({"--summary"}).out))
            if (l.rfind("first anomaly: ", 0) == 0) return l;
        return "";
    }
    // Quillo in the background, stopped by `sig` once its log shows `message`.
    void stop_run_at(const std::string &message, int sig) {
        const std::string out = dir_.file("run.out");
        setenv("QUILLO_TRACE", trace_.c_str(), 1);
        rb::Child run(QUILLO_BIN, {"-p", sim_->port(), "-c", cfg(), "-b", "AP"}, out, out + ".err");
        unsetenv("QUILLO_TRACE");
        ASSERT_TRUE(stopped::wait_for_message(out, message)) << qt::read_text(out);
        ASSERT_EQ(kill(run.pid(), sig), 0);
        ASSERT_TRUE(stopped::ends_within(run.pid(), 5000ms)) << qt::read_text(out);
        (void)run.wait();
    }

    std::string trace_ = dir_.file("wire.pcapng");
};

TEST_F(TraceStory, TheTraceSaysHowTheRunWasStartedAndTheCommandRunsAgain) {
    const auto image = add_image(e2e::KIND_AP, 0, 0x2000);
    start_sim();
    const std::string config = cfg();
    const std::string text = qt::read_text(config);
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "QUILLO_TRACE_CONFIG=1" : "no configuration text");
        setenv("QUILLO_TRACE", trace_.c_str(), 1);
        if (share) setenv("QUILLO_TRACE_CONFIG", "1", 1);
        const auto r = quillo({"-b", "AP", "-r"});
        unsetenv("QUILLO_TRACE");
        unsetenv("QUILLO_TRACE_CONFIG");
        ASSERT_EQ(r.status, 0) << shown(r);

        const pcapng::Trace t = read_trace();
        std::vector<std::string> want = {"command: " + std::string(QUILLO_BIN) + " -p " + sim_->port() + " -c " +
                                             config + " -b AP -r",
                                         "version: Quillo " QUILLO_VERSION_TEXT,
                                         "config: " + config + " sha256 " + sha256_hex(text)};
        if (share) want.push_back("config text:\n" + text);
        EXPECT_EQ(t.comments, want);
        // The same lines, for dissectors, in a packet of no direction behind the first opening.
        ASSERT_FALSE(t.transfers.empty());
        EXPECT_TRUE(t.transfers[0].noDirection);
        EXPECT_TRUE(t.transfers[0].bytes.empty());
        std::string joined;
        for (const auto &c : want) joined += (joined.empty() ? "" : "\n") + c;
        EXPECT_EQ(t.transfers[0].comment, joined);
        for (std::size_t i = 1; i < t.transfers.size(); ++i) EXPECT_FALSE(t.transfers[i].noDirection) << i;

        const auto listed = show();
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out.rfind(want[0] + "\n" + want[1] + "\n" + want[2] + "\n", 0), 0u) << listed.out;
        EXPECT_EQ(listed.out.find("config text:\n  [") != std::string::npos, share) << listed.out;
        EXPECT_NE(listed.out.find("first anomaly: none"), std::string::npos) << listed.out;
    }
    // A trace alone is enough to run the same command again.
    const std::string command = read_trace().comments[0].substr(std::string("command: ").size());
    const auto again = qt::run_program("/bin/sh", {"-c", command});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(sim_->events("reset").size(), 3u) << e2e::events_text(*sim_);
    EXPECT_EQ(sim_->ap_flash(0, static_cast<uint32_t>(image.size())), image);
}

// The erase answer that comes after its attempt was given up on arrives while
// the host waits for its resync's echo.
TEST_F(TraceStory, ALateEraseAnswerSaysWhichAttemptItAnswers) {
    ini_.set("control", "uart_timeout", "20");  // a read gives up after 8 of them: 160 ms
    start_sim({"--late", "erase:1:1:400"});
    setenv("QUILLO_TRACE", trace_.c_str(), 1);
    const auto r = quillo({"-e", "0 1000"});
    unsetenv("QUILLO_TRACE");
    ASSERT_EQ(r.status, 0) << shown(r);
    const auto listed = show();
    EXPECT_NE(listed.out.find("answer lpc erase        state 0 (late answer to attempt 1)  crc32 ok\n"),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.out.find("(not asked for)"), std::string::npos) << listed.out;
}

// Ctrl-C in the image transfer: the trace records the interruption once and
// nothing after it, and the summary names it, not a string of failed writes.
TEST_F(TraceStory, AnInterruptedRunEndsItsTraceWithTheInterruption) {
    add_image(e2e::KIND_AP, 0, 512 * 1024);
    start_sim({"--line-rate"});
    ASSERT_NO_FATAL_FAILURE(stop_run_at("Current progress: ", SIGINT));
    const pcapng::Trace t = read_trace();
    ASSERT_FALSE(t.transfers.empty());
    EXPECT_EQ(t.transfers.back().comment, "interrupted by SIGINT");
    for (std::size_t i = 0; i + 1 < t.transfers.size(); ++i)
        EXPECT_EQ(t.transfers[i].comment.find("failed"), std::string::npos) << i << ": " << t.transfers[i].comment;
    const std::string first = first_anomaly();
    EXPECT_EQ(first.rfind("first anomaly: packet " + std::to_string(t.transfers.size()) + " at ", 0), 0u) << first;
    EXPECT_NE(first.find(": interrupted by SIGINT; 1 anomaly in all"), std::string::npos) << first;
}

// A run killed outright leaves its last exchange open: that is its anomaly.
TEST_F(TraceStory, AKilledRunEndsOnAnExchangeLeftUnanswered) {
    add_image(e2e::KIND_AP, 0, 512 * 1024);
    start_sim({"--line-rate"});
    ASSERT_NO_FATAL_FAILURE(stop_run_at("Current progress: ", SIGKILL));
    const std::string first = first_anomaly();
    EXPECT_NE(first.find(": trace ends with "), std::string::npos) << first;
    EXPECT_NE(first.find(" unanswered; 1 anomaly in all"), std::string::npos) << first;
}

}  // namespace
