// quillo-station.exe's live page under Wine: served over Windows sockets
// while a COM port device runs, read from this side.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "page_client.h"
#include "robustness_support.h"
#include "wine_fixture.h"

namespace {

using namespace std::chrono_literals;

const std::string STATION_EXE = wine::WINDOWS_DIR + "/quillo-station.exe";

class WinePage : public wine::WineTest {};

TEST_F(WinePage, ThePageOfARun) {
    ini_.set("control", "uart_timeout", "10");  // the silent device keeps the run on for seconds
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    start_sim({"--silent"});
    const std::string com = attach(26), err = dir_.file("station.err");
    // The same environment that wine::run_exe sets. That helper returns only when the program has
    // ended, but the page must be read during the run, so the child is started directly here and
    // needs the variables set by hand.
    setenv("WINEPREFIX", wine::PREFIX.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // Created before the child starts, so that a write to station.err early in the run is not
    // missed.
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st("/usr/bin/wine", {STATION_EXE, "-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), "--http", "0", com},
                 dir_.file("station.out"), err);
    std::smatch m;
    std::string text;
    // The port number is not known in advance, so it is captured from the line the station prints
    // on stderr.
    const std::regex line(R"(the page is at http://127\.0\.0\.1:(\d+)/)");
    // The match results hold iterators into the searched string, so the file is read into text,
    // which outlives the lambda. Searching a temporary would leave m[1] dangling below.
    ASSERT_TRUE(watch.wait_until([&] { return std::regex_search(text = qt::read_text(err), m, line); },
                                 pc::Clock::now() + 120s))
        << text;
    const int port = std::stoi(m[1]);

    const auto page = pc::get(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>quillo-station</title>"), std::string::npos);
    EXPECT_EQ(pc::get(port, "/nowhere").status, 404);
    // Opened while the device is still being waited for. The loop takes messages until none comes,
    // with a fresh 120 s limit for each.
    pc::EventStream events(port);
    std::vector<pc::Json> seen;
    while (const auto msg = events.next(pc::Clock::now() + 120s)) seen.push_back(pc::parse_json(msg->data));
    EXPECT_EQ(st.wait(), 1);
    // Guards the indexing below: the first message lists the devices, the last but one carries the
    // failed result and the last ends the station.
    ASSERT_GE(seen.size(), 3u);
    const cJSON *device = cJSON_GetArrayItem(pc::member(seen.front().get(), "devices"), 0);
    EXPECT_EQ(pc::text_of(device, "port"), com);
    EXPECT_EQ(pc::text_of(seen[seen.size() - 2].get(), "result"), "failed");
    EXPECT_EQ(pc::text_of(seen.back().get(), "event"), "station_end");
}

}  // namespace
