// One burn under both profiles in one program: the same action, handed
// Quillo's and then Tessaline's profile in its context, against quillo-sim,
// with its log lines collected by the context's own sink. What differs on the
// wire and in the log is exactly what the profiles say.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "action.h"
#include "e2e_fixture.h"
#include "profile.h"
#include "progress.h"
#include "win_comm.h"

namespace {

using Strings = std::vector<std::string>;

// The lines of one call.
struct CollectedLog final : LogSink {
    std::string text;
    void write(std::string_view line) override { text += line; }
};

class BothProfiles : public e2e::DeviceTest {
protected:
    // One burn of AP in a context of its own on a fresh device; its log lines.
    std::string burn(const stDeliverableProfile &profile, const char *type = "AP") {
        auto &sim = start_sim();
        CollectedLog log;
        SerialPort port(log);
        const ActionContext ctx{{port, log, ignored_progress()}, profile};
        stPrimCliCfg request{};
        copy_text(request.port, sim.port());
        copy_text(request.cfgFile, cfg());
        copy_text(request.burnFileType, type);
        result_ = action_burn(ctx, &request);
        return log.text;
    }
    static Strings with_prefix(const Strings &events, const std::string &prefix) {
        Strings out;
        for (const auto &e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    int32_t result_ = -1;
};

TEST_F(BothProfiles, OneBurnShowsTheirDifferencesOnTheWireAndInTheLog) {
    ini_.set("control", "pullup_qspi", "1")
        .set("control", "dribble_dld_en", "1")
        .set("agentboot", "ctrl", "5")
        .set("agentboot", "ap_size", "8")
        .set("agentboot", "cp_size", "4");
    const auto image = add_image(e2e::KIND_AP, 0x8000, 0x14000);

    const std::string quilloLog = burn(gQuillo_profile);
    ASSERT_EQ(result_, 0) << quilloLog;
    const Strings quilloWire = sim_->events();
    EXPECT_EQ(sim_->ap_flash(0x8000, 0x14000), image);

    const std::string libraryLog = burn(gTessaline_profile);
    ASSERT_EQ(result_, 0) << libraryLog;
    const Strings libraryWire = sim_->events();
    EXPECT_EQ(sim_->ap_flash(0x8000, 0x14000), image);

    // The two log lines only Quillo writes.
    const Strings quilloInfo = qt::log_messages(quilloLog, "INFO");
    const Strings libraryInfo = qt::log_messages(libraryLog, "INFO");
    EXPECT_EQ(e2e::count_of(quilloInfo, "DlBoot Success."), 2u);
    EXPECT_EQ(e2e::count_of(libraryInfo, "DlBoot Success."), 0u);
    EXPECT_EQ(e2e::count_of(quilloInfo, "imgType = 1, imgSize = 81920, addr = 0x8000"), 1u);
    EXPECT_EQ(e2e::count_of(libraryInfo, "imgType = 1, imgSize = 81920, addr = 0x8000"), 0u);

    // The agent's header: Quillo's carries the control value, the flash sizes
    // and the pull-up bit; the library's carries pullup_qspi as its whole
    // rsvd0 word and no control value.
    const Strings quilloHeads = with_prefix(quilloWire, "header stage=rom");
    const Strings libraryHeads = with_prefix(libraryWire, "header stage=rom");
    ASSERT_EQ(quilloHeads.size(), 1u);
    ASSERT_EQ(libraryHeads.size(), 1u);
    // dlctrl: control value 5, CP 4 and AP 8 MB, their sum 0x11.
    EXPECT_EQ(quilloHeads[0], "header stage=rom id=0x4f424d49 size=3000 addr=0x0 baud=921600 ok=1 rsvd0=0x1 "
                              "dlctrl=0x11000845");
    EXPECT_EQ(libraryHeads[0], "header stage=rom id=0x4f424d49 size=3000 addr=0x0 baud=921600 ok=1 rsvd0=0x1 "
                               "dlctrl=0x0");

    // The image: Quillo's first chunk ends at the next 64 KiB boundary and its
    // header carries the dribble bit; the library's chunks are plain 64 KiB.
    // (The first transfer in the agent stage is the image's header.)
    EXPECT_EQ(with_prefix(quilloWire, "transfer stage=agent"),
              (Strings{"transfer stage=agent size=272", "transfer stage=agent size=32768",
                       "transfer stage=agent size=49152"}));
    EXPECT_EQ(with_prefix(libraryWire, "transfer stage=agent"),
              (Strings{"transfer stage=agent size=272", "transfer stage=agent size=65536",
                       "transfer stage=agent size=16384"}));
    EXPECT_EQ(with_prefix(quilloWire, "header stage=agent"),
              Strings{"header stage=agent id=0x444b4249 size=81920 addr=0x8000 baud=0 ok=1 rsvd0=0x6 dlctrl=0x0"});
    EXPECT_EQ(with_prefix(libraryWire, "header stage=agent"),
              Strings{"header stage=agent id=0x444b4249 size=81920 addr=0x8000 baud=0 ok=1 rsvd0=0x0 dlctrl=0x0"});
}

// The image types are the profile's: OTHER1 is Quillo's alone.
TEST_F(BothProfiles, TheImageTypesAreTheProfiles) {
    add_image(e2e::KIND_OTHER[0], 0x0, 0x100);
    burn(gQuillo_profile, "OTHER1");
    EXPECT_EQ(result_, 0);
    const std::string libraryLog = burn(gTessaline_profile, "OTHER1");
    EXPECT_EQ(result_, -1);
    EXPECT_TRUE(sim_->events().empty()) << e2e::events_text(*sim_);
    EXPECT_FALSE(qt::log_messages(libraryLog, "ERROR").empty());
}

// The events a context receives: stage, image, bytes done and total.
struct RecordedProgress final : ProgressSink {
    std::vector<ProgressEvent> events;
    void on_progress(const ProgressEvent &e) override { events.push_back(e); }
};

std::string shown(const std::vector<ProgressEvent> &events) {
    static const char *const NAMES[] = {"at", "sync", "agent", "image", "erase", "read", "reset", "split"};
    std::string text;
    for (const auto &e : events)
        text += std::string(NAMES[static_cast<int>(e.stage)]) +
                (e.stage == ProgressStage::ImageDownload ? std::to_string(e.image) : "") + " " +
                std::to_string(e.done) + "/" + std::to_string(e.total) + "\n";
    return text;
}

// Burn, erase and read report their progress to the context besides their log lines: each
// stage begins with an event before its first exchange, the byte counts follow.
TEST_F(BothProfiles, ProgressGoesToTheContextAsEvents) {
    add_image(e2e::KIND_AP, 0x0, 0x14000);
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST");
    auto &sim = start_sim();
    CollectedLog log;
    SerialPort port(log);
    RecordedProgress progress;
    const ActionContext ctx{{port, log, progress}, gQuillo_profile};
    // One action on `request`; the events it sent.
    const auto events_of = [&](int32_t (*action)(const ActionContext &, stPrimCliCfg *), stPrimCliCfg request) {
        progress.events.clear();
        EXPECT_EQ(action(ctx, &request), 0) << log.text;
        return shown(progress.events);
    };
    stPrimCliCfg burn{};
    copy_text(burn.port, sim.port());
    copy_text(burn.cfgFile, cfg());
    copy_text(burn.burnFileType, "AP");
    burn.reset = 1;
    EXPECT_EQ(events_of(action_burn, burn),
              "at 0/0\nsync 0/0\nagent 0/0\nagent 0/3000\nagent 3000/3000\nimage1 0/0\nimage1 0/81920\n"
              "image1 65536/81920\nimage1 81920/81920\nreset 0/0\n");

    stPrimCliCfg erase = burn;
    copy_text(erase.eraseSection, "0 20000 ");
    EXPECT_EQ(events_of(action_erase, erase),
              "at 0/0\nsync 0/0\nagent 0/0\nagent 0/3000\nagent 3000/3000\nerase 0/131072\n"
              "erase 65536/131072\nerase 131072/131072\n");

    stPrimCliCfg read = burn;
    read.skipAgDl = 1;
    copy_text(read.readSection, "0 1f0 " + dir_.file("dump.bin"));
    EXPECT_EQ(events_of(action_read_memory, read), "read 0/496\nread 240/496\nread 480/496\nread 496/496\n");
}

}  // namespace
