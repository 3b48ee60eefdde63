// The station's view and summary as functions: rows fit to a width, the
// screen fit to a terminal's size, names as the terminal receives them, the
// rate, the bar of a failed device, and the summary's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summary.h"
#include "view.h"

namespace {

using station::Clock;
using station::DeviceSnapshot;
using station::Outcome;
using station::RowParts;

const std::string LONG_NAME = "usb-FTDI_FT232R_USB_UART_A50285B1-if00-port0";
const std::string EMPTY_BAR = "[....................]";

// What the name column shows of a row laid out with `nameWidth`.
std::string name_field(const std::string &row, std::size_t nameWidth) {
    std::string field = row.substr(0, nameWidth);
    field.erase(field.find_last_not_of(' ') + 1);
    return field;
}

// The name shortens first, then the rate goes, then the bar; nothing is ever
// wider than the terminal.
TEST(ViewRow, FitsEveryWidth) {
    const RowParts parts{LONG_NAME, "burning AP 42 %", "[########............]", "11.2 KiB/s", "3.4 s", ""};
    const struct {
        std::size_t columns;
        std::size_t nameWidth;
        bool rate, bar;
    } cases[] = {
        {200, 44, true, true}, {112, 44, true, true}, {100, 32, true, true}, {88, 20, true, true},
        {87, 32, false, true}, {80, 25, false, true}, {75, 20, false, true}, {74, 42, false, false},
        {60, 28, false, false}, {52, 20, false, false}, {51, 19, false, false}, {36, 8, false, false},
        {10, 8, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        const auto layout = station::row_layout(LONG_NAME.size(), c.columns);
        EXPECT_EQ(layout.nameWidth, c.nameWidth);
        EXPECT_EQ(layout.rate, c.rate);
        EXPECT_EQ(layout.bar, c.bar);
        const std::string row = station::fit_row(parts, layout, c.columns);
        EXPECT_LE(station::text_columns(row), c.columns) << row;
        EXPECT_EQ(row.find("11.2 KiB/s") != std::string::npos, c.rate) << row;
        EXPECT_EQ(row.find("[########............]") != std::string::npos, c.bar) << row;
        if (c.columns < 40) continue;  // cut hard: the stage is not whole
        EXPECT_EQ(name_field(row, c.nameWidth), station::shorten_middle(LONG_NAME, c.nameWidth)) << row;
        EXPECT_NE(row.find("burning AP 42 %"), std::string::npos) << row;
        EXPECT_NE(row.find("3.4 s"), std::string::npos) << row;
    }
}

// A FAILED row's error follows the aligned columns where it fits, else takes
// the time's place, and is cut last.
TEST(ViewRow, AFailedRowKeepsItsError) {
    const RowParts parts{LONG_NAME, "FAILED", EMPTY_BAR, "", "9.5 s", "DL boot sync fail"};
    const struct {
        std::size_t columns;
        const char *ending;
        bool time, bar;
    } cases[] = {
        {140, "9.5 s  DL boot sync fail", true, true},
        {80, "FAILED [....................]  DL boot sync fail", false, true},
        {60, "FAILED  DL boot sync fail", false, false},
        {30, "FAILED  DL boot sync", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string row = station::fit_row(parts, station::row_layout(LONG_NAME.size(), c.columns), c.columns);
        EXPECT_LE(row.size(), c.columns) << row;
        const std::string ending = c.ending;
        ASSERT_GE(row.size(), ending.size()) << row;
        EXPECT_EQ(row.substr(row.size() - ending.size()), ending) << row;
        EXPECT_EQ(row.find("9.5 s") != std::string::npos, c.time) << row;
        EXPECT_EQ(row.find(EMPTY_BAR) != std::string::npos, c.bar) << row;
    }
}

// Control characters are escaped as the log files show them; C1 controls and
// bytes that are no UTF-8 too; other UTF-8 stays, measured by its characters.
TEST(ViewText, WhatTheTerminalReceives) {
    const struct {
        std::string raw, shown;
        std::size_t columns;
    } cases[] = {
        {"esc\x1b[2Jclear", "esc\\x1b[2Jclear", 15},
        {"title\x1b]0;x\x07", "title\\x1b]0;x\\x07", 17},
        {"cr\rbs\bnl\n", "cr\\rbs\\x08nl\\n", 14},
        {"csi\x9b" "31m", "csi\\x9b31m", 10},
        {"c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m", 13},
        {"cut\xe2\x82", "cut\\xe2\\x82", 11},
        {"bad\xff\xc0\xaf", "bad\\xff\\xc0\\xaf", 15},
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80", 15},  // a surrogate is no UTF-8
        {"B\xc3\xb6rd", "B\xc3\xb6rd", 4},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", 4},  // two wide characters
    };
    for (const auto &c : cases) {
        EXPECT_EQ(station::terminal_text(c.raw), c.shown);
        EXPECT_EQ(station::text_columns(c.shown), c.columns) << c.shown;
    }
}

TEST(ViewText, ShortensInTheMiddleOnWholeCharacters) {
    EXPECT_EQ(station::shorten_middle("abcdefghijklmnopqrstuvwxyz", 12), "abc...uvwxyz");
    EXPECT_EQ(station::shorten_middle("abcdef", 6), "abcdef");
    EXPECT_EQ(station::shorten_middle("abcdef", 3), "abc");
    const std::string o = "\xc3\xb6";  // two bytes, one column
    std::string many;
    for (int i = 0; i < 11; ++i) many += o;
    EXPECT_EQ(station::shorten_middle(many, 8), o + "..." + o + o + o + o);
    EXPECT_EQ(station::terminal_text(station::shorten_middle(many, 8)), station::shorten_middle(many, 8));
}

struct Snapshots {
    Clock::time_point t0 = Clock::now();

    DeviceSnapshot running(uint64_t done, uint64_t total) const {
        DeviceSnapshot s;
        s.outcome = Outcome::Running;
        s.started = s.hasStage = true;
        s.begun = t0;
        s.last = {ProgressStage::ImageDownload, BTYPE_AP, done, total};
        return s;
    }
    DeviceSnapshot ended(Outcome o, int secondsAfter, ProgressStage stage = ProgressStage::ImageDownload,
                         uint64_t done = 0, uint64_t total = 0) const {
        DeviceSnapshot s;
        s.outcome = o;
        s.started = s.hasStage = true;
        s.begun = t0;
        s.ended = t0 + std::chrono::seconds(secondsAfter);
        s.last = {stage, BTYPE_AP, done, total};
        if (o == Outcome::Failed) s.firstError = "DL boot sync fail";
        return s;
    }
};

std::string board(int n) { return "usb-FTDI_FT232R_USB_UART_A50285B" + std::to_string(n) + "-if00-port0"; }

// Sixteen long names on small terminals: never more lines than the rows less
// the cursor's, none wider than the columns, the counts first, the devices at
// work before the ended ones, and the most recent of those.
TEST(ViewScreen, SixteenLongNamesOnSmallTerminals) {
    const Snapshots at;
    std::vector<station::ViewRow> rows;
    for (int i = 1; i <= 16; ++i)
        rows.push_back({board(i), i % 4 == 0 ? at.running(0x8000, 0x20000) : at.ended(Outcome::Ok, i)});
    const struct {
        station::TerminalSize size;
        const char *counts;
        std::size_t deviceRows;
    } cases[] = {
        {{80, 24}, "16 devices: 12 passed, 0 failed, 4 at work", 16},
        {{60, 12}, "16 devices: 12 passed, 0 failed, 4 at work, 6 not shown", 10},
        {{40, 6}, "12 passed, 0 failed, 4 at work, 12 not ", 4},
        {{30, 4}, "12 passed, 0 failed, 4 at work", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size.columns);
        const auto lines = station::view_lines("", rows, c.size, at.t0 + std::chrono::seconds(20));
        ASSERT_EQ(lines.size(), c.deviceRows + 1);
        EXPECT_EQ(lines[0].rfind(c.counts, 0), 0u) << lines[0];
        for (const std::string &l : lines) EXPECT_LE(l.size(), static_cast<std::size_t>(c.size.columns)) << l;
        if (c.size.rows == 12) {
            // The four at work, then the six that ended last (9 to 15), in the order they began.
            std::size_t at_work = 0;
            for (std::size_t i = 1; i < lines.size(); ++i) at_work += lines[i].find("burning AP 25 %") != std::string::npos;
            EXPECT_EQ(at_work, 4u);
            EXPECT_NE(lines[1].find("B4-if00"), std::string::npos) << lines[1];
            EXPECT_NE(lines.back().find("B16-if00"), std::string::npos) << lines.back();
            for (const char *gone : {"B1-", "B2-", "B3-", "B5-", "B6-", "B7-"})
                for (const std::string &l : lines) EXPECT_EQ(l.find(gone), std::string::npos) << l;
        }
    }
}

// A board flashed again is shown once, by its latest flash; the counts count
// every flash.
TEST(ViewScreen, ABoardFlashedAgainIsOneRow) {
    const Snapshots at;
    const std::vector<station::ViewRow> rows = {
        {"usb-A", at.ended(Outcome::Failed, 1)},
        {"usb-B", at.ended(Outcome::Ok, 2)},
        {"usb-A", at.running(0, 0x1000)},
    };
    const auto lines = station::view_lines("watching /dev/serial/by-id", rows, {80, 24}, at.t0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "watching /dev/serial/by-id: 1 passed, 1 failed, 1 at work");
    EXPECT_EQ(lines[1].rfind("usb-B ", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("burning AP 0 %"), std::string::npos) << lines[2];
}

// The bar of an ended device is the work that reached it: nothing for one
// that never answered or failed before its image.
TEST(ViewScreen, AFailedBarShowsWhatWasSent) {
    const Snapshots at;
    const struct {
        DeviceSnapshot s;
        const char *bar;
    } cases[] = {
        {at.ended(Outcome::Failed, 3, ProgressStage::BootRomSync), "[....................]"},
        {at.ended(Outcome::Failed, 3, ProgressStage::AgentDownload, 3000, 3000), "[....................]"},
        {at.ended(Outcome::Failed, 3, ProgressStage::ImageDownload, 0x8000, 0x10000), "[##########..........]"},
        {at.ended(Outcome::Interrupted, 3, ProgressStage::Erase, 0x3000, 0x4000), "[###############.....]"},
        {at.ended(Outcome::Ok, 3, ProgressStage::Reset), "[####################]"},
    };
    for (const auto &c : cases) {
        const auto lines = station::view_lines("", {{"dev", c.s}}, {200, 24}, at.t0);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[1].find(c.bar), std::string::npos) << lines[1];
    }
}

// The rate is the bytes reported over the last seconds, the same between two
// reports however long the wait.
TEST(ViewScreen, TheRateIsOfTheLastSecondsOfReports) {
    const Snapshots at;
    DeviceSnapshot s = at.running(0x6000, 0x10000);
    const auto t = [&](int ms) { return at.t0 + std::chrono::milliseconds(ms); };
    s.recent = {{t(10000), 0x2000}, {t(12000), 0x4000}, {t(14000), 0x6000}};  // 4 KiB/s lately
    for (const int now : {14000, 15000, 19000}) {
        const auto lines = station::view_lines("", {{"dev", s}}, {200, 24}, t(now));
        EXPECT_NE(lines[1].find(" 4.0 KiB/s"), std::string::npos) << lines[1];
    }
    s.recent.resize(1);
    EXPECT_EQ(station::view_lines("", {{"dev", s}}, {200, 24}, t(10000))[1].find("KiB/s"), std::string::npos);
}

// The history keeps one sample at or before the window's start and every
// later one, at least two, at most a bounded count.
TEST(ViewRate, TheHistorySpansTheWindow) {
    const Clock::time_point t0 = Clock::now();
    const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    std::vector<station::ProgressSample> recent;
    for (int ms = 0; ms <= 5000; ms += 500) station::keep_sample(recent, {at(ms), static_cast<uint64_t>(ms)});
    ASSERT_EQ(recent.size(), 7u);
    EXPECT_EQ(recent.front().done, 2000u);
    EXPECT_EQ(recent.back().done, 5000u);
    station::keep_sample(recent, {at(60000), 60000});  // after a long wait, the one before still counts
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent.front().done, 5000u);
    for (int i = 1; i <= 100; ++i) station::keep_sample(recent, {at(60000 + i), 60000u + static_cast<uint64_t>(i)});
    EXPECT_EQ(recent.size(), station::RATE_SAMPLES_MOST);
    EXPECT_EQ(recent.back().done, 60100u);
}

TEST(SummaryOrder, AsPeopleCount) {
    const struct {
        const char *a, *b;
        bool less;
    } cases[] = {
        {"Board2", "Board10", true},   {"Board10", "Board2", false}, {"Board2", "Board2", false},
        {"B1", "B01", true},           {"B01", "B1", false},         {"x9y", "x10", true},
        {"a", "ab", true},             {"ab", "a", false},           {"10", "9", false},
        {"usb-A50285B9-if00", "usb-A50285B10-if00", true},           {"Board", "board", true},
    };
    for (const auto &c : cases) EXPECT_EQ(station::natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
