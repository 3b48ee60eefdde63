// The builder of a run's events on its own: what it makes of progress events,
// log lines and a result, read through a sink that keeps every event.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "events.h"

namespace {

struct KeptEvents final : public EventSink {
    std::vector<std::string> lines;
    std::vector<RunEvent> events;
    void on_event(const RunEvent &e, std::string_view json) override {
        events.push_back(e);
        lines.emplace_back(json);
    }
};

struct NoLog final : public LogSink {
    std::string text;
    void write(std::string_view t) override { text += t; }
};

RunStart quillo_burn() { return {"Quillo", "V1.1.0", "burn", "/dev/ttyUSB0", {{"burn", std::string("AP")}}, "", ""}; }

class Builder : public testing::Test {
protected:
    KeptEvents kept;
    NoLog log;
    RunEvents run{quillo_burn(), log, {&kept}};
};

// The start waits for the first stage, so that the images the action reports
// before its device work are in it; later ones are not.
TEST_F(Builder, TheStartCarriesTheImagesReportedBeforeTheFirstStage) {
    run.add_image({BTYPE_AP, "/img/ap.bin", 5, std::string(64, 'a')});
    EXPECT_TRUE(kept.lines.empty());
    run.on_progress({ProgressStage::BootRomSync, BTYPE_BOOTLOADER, 0, 0});
    run.add_image({BTYPE_CP, "/img/cp.bin", 6, std::string(64, 'b')});
    run.finish(0, false, {});
    ASSERT_EQ(kept.lines.size(), 3u);
    EXPECT_NE(kept.lines[0].find("\"images\":[{\"type\":\"AP\",\"path\":\"/img/ap.bin\",\"size\":5,\"sha256\":\"aaaa"),
              std::string::npos)
        << kept.lines[0];
    EXPECT_EQ(kept.lines[0].find("cp.bin"), std::string::npos);
    EXPECT_NE(kept.lines[2].find("\"result\":\"ok\""), std::string::npos);
    EXPECT_EQ(kept.lines[2].find("\"error\""), std::string::npos);
}

// A burst of progress: the first and the last of the stage go out, and in
// between at most one per 100 ms of the time the burst took.
TEST_F(Builder, ProgressIsThinnedToOnePerHundredMillisecondsPlusTheLast) {
    const auto t0 = std::chrono::steady_clock::now();
    constexpr uint64_t TOTAL = 200000;
    for (uint64_t done = 0; done <= TOTAL; done += 100)
        run.on_progress({ProgressStage::ImageDownload, BTYPE_AP, done, TOTAL});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::vector<uint64_t> done;
    for (const RunEvent &e : kept.events)
        if (e.kind == EventKind::Progress) done.push_back(e.progress.done);
    ASSERT_GE(done.size(), 2u);
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), TOTAL);
    EXPECT_LE(done.size(), 2u + static_cast<std::size_t>(ms.count() / 100));
}

// A stage left halfway still shows how far it came, before the next stage or
// the result; a repeated start of a stage shows once.
TEST_F(Builder, TheLastProgressOfAStageIsNeverLost) {
    run.on_progress({ProgressStage::ReadMemory, BTYPE_BOOTLOADER, 0, 480});
    run.on_progress({ProgressStage::ReadMemory, BTYPE_BOOTLOADER, 0, 480});
    run.on_progress({ProgressStage::ReadMemory, BTYPE_BOOTLOADER, 240, 480});
    FailureSlot failure;
    failure.lastAnswer = AnswerFault::Refused;
    run.finish(-1, false, failure);
    std::vector<std::string> kinds;
    for (const RunEvent &e : kept.events)
        kinds.push_back(e.kind == EventKind::Progress ? "progress " + std::to_string(e.progress.done)
                                                      : std::string(e.kind == EventKind::Result ? "result" : "other"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"other", "other", "progress 0", "progress 240", "result"}));
    EXPECT_NE(kept.lines.back().find("\"error\":{\"class\":\"refused\",\"stage\":\"read\",\"message\":null}"),
              std::string::npos)
        << kept.lines.back();
}

// The first ERROR line is the message, whatever follows; every byte reaches the log.
TEST_F(Builder, TheFirstErrorLineIsTheMessageAndTheLogIsUntouched) {
    const std::string lines = "[2026-12-30 15:04:05:123][INFO][src/action-1]:Burn action start, type = AP\n"
                              "[2026-12-30 15:04:05:124][ERROR][src/action-2]:Open com \"port\" fail\\x\n"
                              "[2026-12-30 15:04:05:125][ERROR][src/action-3]:Later\n";
    for (std::size_t at = 0; at < lines.size();) {  // a line per write, as a log sink takes them
        const std::size_t end = lines.find('\n', at) + 1;
        run.write(std::string_view(lines).substr(at, end - at));
        at = end;
    }
    FailureSlot failure;
    failure.set(ErrorClass::PortOpen);
    failure.set(ErrorClass::NoAnswer);  // the first class set stands
    run.finish(-1, false, failure);
    EXPECT_EQ(log.text, lines);
    EXPECT_NE(kept.lines.back().find(
                  "\"error\":{\"class\":\"port_open\",\"stage\":null,\"message\":\"Open com \\\"port\\\" fail\\\\x\"}"),
              std::string::npos)
        << kept.lines.back();
}

TEST(EventTime, IsUtcWithMilliseconds) {
    using namespace std::chrono;
    const sys_days day = year{2026} / December / 30;
    EXPECT_EQ(utc_time_text(day + hours{15} + minutes{4} + seconds{5} + milliseconds{123}), "2026-12-30T15:04:05.123Z");
    EXPECT_EQ(utc_time_text(sys_days{year{2000} / February / 29}), "2000-02-29T00:00:00.000Z");
}

}  // namespace
