// action_handle folds the name in place, runs the first matching row and
// passes its result on; an unknown name is reported without a line end.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "test_context.h"
#include "download_cli.h"
#include "stdout_capture.h"
#include "utils.h"

namespace {

// Runs action_handle against a small action table of recording stubs instead of real actions. Each
// stub notes the record it was handed in g_seen and its own tag in g_ran, then returns a number of
// its own, so a test can tell which row ran, on which record, and whether the result came back.
// These globals outlive a call, so both tests clear g_ran before each one.
stPrimCliCfg *g_seen = nullptr;
std::string g_ran;

int32_t first_action(const ActionContext &, stPrimCliCfg *cfg) {
    g_seen = cfg;
    g_ran = "first";
    return 7;
}

int32_t second_action(const ActionContext &, stPrimCliCfg *cfg) {
    g_seen = cfg;
    g_ran = "second";
    return -1;
}

}  // namespace

// Stands outside the unnamed namespaces because action_handle has to find the table by name; no
// call here passes it in.
const stAction actions[] = {
    {"burn", first_action},
    {"burnlist", second_action},
    {"burn", second_action},  // never reached: the first match wins
};
const std::size_t ACTION_COUNT = std::size(actions);

namespace {

TEST(ActionHandle, RunsTheFirstRowNamedAfterFoldingAndPassesItsResult) {
    struct Case {
        const char *name;
        const char *ran;
        int32_t result;
    };
    const Case cases[] = {{"burn", "first", 7}, {"BuRn", "first", 7}, {"BURNLIST", "second", -1}};
    for (const auto &c : cases) {
        stPrimCliCfg cfg{};
        copy_text(cfg.action, c.name);
        g_seen = nullptr;
        g_ran.clear();
        StdoutCapture cap;
        EXPECT_EQ(action_handle(quillo_ctx(), &cfg), c.result) << c.name;
        EXPECT_EQ(cap.text(), "") << c.name;
        EXPECT_EQ(g_ran, c.ran) << c.name;
        EXPECT_EQ(g_seen, &cfg) << c.name;
        std::string folded = c.name;
        lowercase(folded.data());
        // The caller's own record must change: BURNLIST leaves burnlist in cfg.action.
        EXPECT_STREQ(cfg.action, folded.c_str());
    }
}

TEST(ActionHandle, UnknownOrEmptyNameIsReportedWithoutLineEnd) {
    // BURNX extends a known name and bur is the start of one, so a comparison by prefix would show
    // here.
    for (const char *name : {"", "BURNX", "bur"}) {
        stPrimCliCfg cfg{};
        copy_text(cfg.action, name);
        g_ran.clear();
        StdoutCapture cap;
        EXPECT_EQ(action_handle(quillo_ctx(), &cfg), -1);
        std::string folded = name;
        lowercase(folded.data());
        EXPECT_EQ(cap.text(), "Unsupported action: " + folded);
        EXPECT_EQ(g_ran, "");
    }
}

}  // namespace
