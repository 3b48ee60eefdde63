// The station's live page end to end: quillo-station with --http against
// simulated devices; /events and /status.json read over HTTP by the test, the
// page rendered by headless Chromium, hostile clients beside a run, and the
// token.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "page_client.h"
#include "robustness_support.h"

namespace {

using pc::Clock;
using pc::Strings;
using namespace std::chrono_literals;

const std::set<std::string> DEVICE_EVENTS = {"start", "stage", "progress", "result", "device_gone"};
const std::set<std::string> STAGES = {"at_reset", "boot_rom_sync", "agent_download", "burn", "erase", "read", "reset", "split"};

// What every event must hold, by its kind.
void check_event_fields(const cJSON *e) {
    const std::string kind = pc::text_of(e, "event");
    SCOPED_TRACE(kind);
    EXPECT_TRUE(std::regex_match(pc::text_of(e, "time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    if (kind == "station_start" || kind == "station_end") return;
    ASSERT_TRUE(DEVICE_EVENTS.count(kind)) << kind;
    EXPECT_FALSE(pc::text_of(e, "port").empty());
    if (kind == "start") {
        EXPECT_EQ(pc::text_of(e, "tool"), "quillo-station");
        EXPECT_FALSE(pc::text_of(e, "version").empty());
        EXPECT_EQ(pc::text_of(e, "action"), "burn");
    } else if (kind == "stage" || kind == "progress") {
        EXPECT_TRUE(STAGES.count(pc::text_of(e, "stage"))) << pc::text_of(e, "stage");
        if (kind == "progress") {
            EXPECT_LE(cJSON_GetNumberValue(pc::member(e, "done")), cJSON_GetNumberValue(pc::member(e, "total")));
        }
    } else if (kind == "result") {
        const std::string word = pc::text_of(e, "result");
        EXPECT_TRUE(word == "ok" || word == "failed" || word == "interrupted") << word;
        EXPECT_TRUE(cJSON_IsNumber(pc::member(e, "duration_s")));
        if (word != "ok") {
            EXPECT_FALSE(pc::text_of(pc::member(e, "error"), "message").empty());
        }
    }
}

// Every event against the event stream's schema where the tree has one.
void check_against_schema(const qt::TempDir &dir, const Strings &events) {
    const std::string schema = std::string(QUILLO_SOURCE_DIR) + "/doc/events.schema.json";
    if (!qt::fs::exists(schema)) return;  // the fields are checked above either way
    std::string lines;
    for (const std::string &e : events) lines += e + "\n";
    const std::string file = dir.file("events.ndjson");
    qt::write_file(file, lines);
    const auto r = qt::run_program("/usr/bin/python3",
                                   {"-c",
                                    "import json,sys,jsonschema\n"
                                    "s=json.load(open(sys.argv[1]))\n"
                                    "for l in open(sys.argv[2]): jsonschema.validate(json.loads(l), s)\n",
                                    schema, file});
    EXPECT_EQ(r.status, 0) << r.err;
}

// One tile of a dumped DOM: its class and its text parts.
struct Tile {
    std::string cls, stage, error;
    bool found = false;
};

std::string between(const std::string &text, const std::string &from, const std::string &to, std::size_t at = 0) {
    const auto a = text.find(from, at);
    if (a == std::string::npos) return "";
    const auto b = text.find(to, a + from.size());
    return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

Tile tile_in(const std::string &dom, const std::string &port) {
    Tile t;
    const std::regex open("<div class=\"(tile[^\"]*)\" data-port=\"" + std::regex_replace(port, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)") + "\"");
    std::smatch m;
    if (!std::regex_search(dom, m, open)) return t;
    t.found = true;
    t.cls = m[1];
    const auto at = static_cast<std::size_t>(m.position(0));
    t.stage = between(dom, "<div class=\"stage\">", "</div>", at);
    const std::string error = between(dom, "<div class=\"error\">", "</div>", at);
    t.error = std::regex_replace(error, std::regex("<[^>]*>"), "");
    return t;
}

// The ports of the tiles, in the page's order.
Strings tile_order(const std::string &dom) {
    Strings ports;
    const std::regex tile("<div class=\"tile[^\"]*\" data-port=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tile); it != std::sregex_iterator(); ++it)
        ports.push_back((*it)[1]);
    return ports;
}

std::size_t count_of(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

class Page : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        ini_.set("control", "uart_timeout", "10");  // a silent device gives up within a few seconds
        scan_ = dir_.file("by-id");
        qt::fs::create_directories(scan_);
    }

    // A device whose by-id link is in the scan folder.
    qt::SimDevice &device(Strings args = {}) {
        const std::string folder = dir_.file("dev" + std::to_string(devices_.size()));
        qt::fs::create_directories(folder);
        const std::string link = scan_ + "/usb-Sim_Serial_" + std::to_string(1000 + devices_.size()) + "-if00-port0";
        args.insert(args.end(), {"--link", link});
        devices_.push_back(std::make_unique<qt::SimDevice>(folder, args));
        links_.push_back(link);
        return *devices_.back();
    }

    // The station watching the scan folder with the page on a free port;
    // false when it did not say where the page is.
    bool start_station(const Strings &extra = {}) {
        Strings args = {"-c", cfg(), "-b", "AP", "--watch", "--scan", scan_, "--log-dir", dir_.file("logs"),
                        "--http", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        err_ = dir_.file("station.err");
        const rb::FolderWatch watch(dir_.path().string());
        station_ = std::make_unique<rb::Child>(QUILLO_STATION_BIN, args, dir_.file("station.out"), err_);
        std::smatch m;
        std::string err;  // what `m` points into
        const std::regex line(R"(the page is at http://127\.0\.0\.1:(\d+)/)");
        const bool said = watch.wait_until(
            [&] {
                err = qt::read_text(err_);
                return std::regex_search(err, m, line);
            },
            Clock::now() + 30s);
        if (said) port_ = std::stoi(m[1]);
        return said;
    }

    int stop_station() {
        kill(station_->pid(), SIGINT);
        return station_->wait();
    }

    std::string dom(const std::string &target = "/") {
        const auto r = pc::chromium(dir_.file("chromium-" + std::to_string(++browsers_)), {"--dump-dom"},
                                    "http://127.0.0.1:" + std::to_string(port_) + target);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::string scan_, err_;
    int port_ = 0, browsers_ = 0;
    std::unique_ptr<rb::Child> station_;
    std::vector<std::unique_ptr<qt::SimDevice>> devices_;
    Strings links_;
};

// Messages of a stream until `results` result events have come (or the
// deadline); each message's JSON kept.
struct Seen {
    std::vector<pc::Message> messages;
    int results = 0;
};

void read_until_results(pc::EventStream &s, Seen &seen, int results, Clock::time_point deadline) {
    while (seen.results < results) {
        const auto m = s.next(deadline);
        if (!m) return;
        seen.messages.push_back(*m);
        if (m->name.empty() && pc::text_of(pc::parse_json(m->data).get(), "event") == "result") ++seen.results;
    }
}

// Each device's last result word, from a status (if given) and the messages after it.
std::map<std::string, std::string> results_of(const std::vector<pc::Message> &messages) {
    std::map<std::string, std::string> out;
    for (const auto &m : messages) {
        const pc::Json j = pc::parse_json(m.data);
        if (m.name == "status") {
            const cJSON *d = nullptr;
            cJSON_ArrayForEach(d, pc::member(j.get(), "devices")) {
                const std::string state = pc::text_of(d, "state");
                if (state == "ok" || state == "failed" || state == "interrupted") out[pc::text_of(d, "port")] = state;
            }
        } else if (pc::text_of(j.get(), "event") == "result") {
            out[pc::text_of(j.get(), "port")] = pc::text_of(j.get(), "result");
        }
    }
    return out;
}

// Eight devices, one silent and one refusing its burn, as the events, the
// status, a client that comes mid-run and the page in a browser tell it; a
// device that goes turns grey.
TEST_F(Page, EightDevicesLive) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x18000);
    ASSERT_TRUE(start_station()) << qt::read_text(err_);
    pc::EventStream live(port_);
    Seen all;
    read_until_results(live, all, 0, Clock::now() + 30s);
    const auto first = live.next(Clock::now() + 30s);  // the (empty) state comes first, before any device
    ASSERT_TRUE(first && first->name == "status");
    EXPECT_EQ(live.status(), 200);
    all.messages.push_back(*first);

    const std::map<std::size_t, Strings> faults = {{2, {"--silent"}}, {5, {"--refuse", "burn-one:1:20"}}};
    for (std::size_t i = 0; i < 8; ++i) device(faults.count(i) ? faults.at(i) : Strings{});

    // The six quick ones end first; the silent one takes seconds to give up.
    read_until_results(live, all, 7, Clock::now() + 120s);
    ASSERT_EQ(all.results, 7);
    pc::EventStream late(port_);
    Seen lateSeen;
    read_until_results(live, all, 8, Clock::now() + 120s);
    ASSERT_EQ(all.results, 8);
    const auto lateFirst = late.next(Clock::now() + 30s);
    ASSERT_TRUE(lateFirst.has_value());
    EXPECT_EQ(lateFirst->name, "status");
    lateSeen.messages.push_back(*lateFirst);
    const auto stateAtConnect = results_of(lateSeen.messages);
    EXPECT_GE(stateAtConnect.size(), 7u);  // what had ended before it connected is in its first message
    read_until_results(late, lateSeen, static_cast<int>(8 - stateAtConnect.size()), Clock::now() + 120s);
    EXPECT_EQ(results_of(lateSeen.messages), results_of(all.messages));

    // Every event well formed; the burn's progress ends at the image's size.
    Strings events;
    std::map<std::string, double> lastDone;
    for (const auto &m : all.messages) {
        if (!m.name.empty()) continue;
        events.push_back(m.data);
        const pc::Json e = pc::parse_json(m.data);
        ASSERT_TRUE(e) << m.data;
        check_event_fields(e.get());
        if (pc::text_of(e.get(), "event") == "progress" && pc::text_of(e.get(), "stage") == "burn") {
            EXPECT_EQ(cJSON_GetNumberValue(pc::member(e.get(), "total")), static_cast<double>(image.size()));
            lastDone[pc::text_of(e.get(), "port")] = cJSON_GetNumberValue(pc::member(e.get(), "done"));
        }
    }
    check_against_schema(dir_, events);
    const auto results = results_of(all.messages);
    ASSERT_EQ(results.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(links_[i]);
        EXPECT_EQ(results.at(links_[i]), faults.count(i) ? "failed" : "ok");
        if (!faults.count(i)) {
            EXPECT_EQ(lastDone[links_[i]], static_cast<double>(image.size()));
        }
    }

    const auto status = pc::get(port_, "/status.json");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.head.find("Content-Type: application/json"), std::string::npos) << status.head;
    const pc::Json s = pc::parse_json(status.body);
    ASSERT_TRUE(s) << status.body;
    const cJSON *counts = pc::member(s.get(), "counts");
    EXPECT_EQ(cJSON_GetNumberValue(pc::member(counts, "devices")), 8);
    EXPECT_EQ(cJSON_GetNumberValue(pc::member(counts, "ok")), 6);
    EXPECT_EQ(cJSON_GetNumberValue(pc::member(counts, "failed")), 2);
    EXPECT_EQ(cJSON_GetArraySize(pc::member(s.get(), "failures")), 2);

    // The page, as a browser builds it.
    std::string page = dom();
    EXPECT_EQ(count_of(page, "<div class=\"tile"), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(links_[i]);
        const Tile t = tile_in(page, links_[i]);
        ASSERT_TRUE(t.found);
        if (i == 2) {
            EXPECT_EQ(t.cls, "tile failed");
            EXPECT_EQ(t.error, "no_boot_rom: DL boot sync fail");
        } else if (i == 5) {
            EXPECT_EQ(t.cls, "tile failed");
            EXPECT_EQ(t.error, "refused: Download image fail");
        } else {
            EXPECT_EQ(t.cls, "tile ok");
            EXPECT_EQ(t.stage, "done");
            EXPECT_EQ(t.error, "");
        }
    }
    EXPECT_NE(page.find("<b id=\"n-ok\">6</b>"), std::string::npos);
    EXPECT_NE(page.find("<b id=\"n-failed\">2</b>"), std::string::npos);
    EXPECT_NE(page.find("<b id=\"yield\">75.0 %</b>"), std::string::npos);
    EXPECT_EQ(count_of(page, "<li class=\"failure\">"), 2u);
    EXPECT_NE(page.find("since the start: 8 flashed, 6 ok, 2 failed"), std::string::npos);

    // A board taken away: its tile stays in its place, grey.
    devices_[0]->stop();
    bool gone = false;
    while (!gone) {
        const auto m = live.next(Clock::now() + 60s);
        ASSERT_TRUE(m.has_value());
        const pc::Json e = pc::parse_json(m->data);
        gone = pc::text_of(e.get(), "event") == "device_gone" && pc::text_of(e.get(), "port") == links_[0];
    }
    const Strings order = tile_order(page);
    page = dom();
    EXPECT_EQ(tile_in(page, links_[0]).cls, "tile gone ok");
    EXPECT_EQ(tile_order(page), order);  // every tile in its place

    EXPECT_EQ(stop_station(), 1);
    for (std::size_t i = 0; i < 8; ++i) {
        if (!faults.count(i)) {
            EXPECT_EQ(devices_[i]->ap_flash(0, 0x18000), image) << i;
        }
    }
}

// The page in a browser follows the run from /events alone: tiles appear,
// turn green or red with their error line, and grey when the board goes.
TEST_F(Page, ThePageFollowsTheRunLive) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x18000);
    ASSERT_TRUE(start_station()) << qt::read_text(err_);
    pc::Browser browser(dir_.file("chromium-live"));
    ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(port_) + "/", Clock::now() + 60s));
    const auto dom_when = [&](const std::string &condition) { return browser.html_when(condition, Clock::now() + 120s); };
    ASSERT_NE(dom_when("document.getElementById('link').textContent === 'live'"), "");

    device();
    device({"--refuse", "burn-one:1:20"});
    device();
    const std::string page = dom_when("document.querySelectorAll('.tile.ok, .tile.failed').length === 3");
    ASSERT_NE(page, "");
    EXPECT_EQ(tile_in(page, links_[0]).cls, "tile ok");
    EXPECT_EQ(tile_in(page, links_[1]).cls, "tile failed");
    EXPECT_EQ(tile_in(page, links_[1]).error, "refused: Download image fail");
    EXPECT_EQ(tile_in(page, links_[2]).stage, "done");
    EXPECT_NE(page.find("<b id=\"n-ok\">2</b>"), std::string::npos);
    EXPECT_NE(page.find("<b id=\"yield\">66.7 %</b>"), std::string::npos);
    EXPECT_EQ(count_of(page, "<li class=\"failure\">"), 1u);

    devices_[2]->stop();
    const std::string after = dom_when("document.querySelectorAll('.tile.gone').length === 1");
    EXPECT_EQ(tile_in(after, links_[2]).cls, "tile gone ok");
    EXPECT_EQ(tile_order(after), tile_order(page));

    // Ctrl-C while a device burns: its tile says so, with the error's class;
    // the page keeps what it was last told.
    device({"--turnaround-us", "50000"});
    const std::string burning = "[data-port='" + links_[3] + "'] .stage";
    ASSERT_NE(dom_when("(document.querySelector(\"" + burning + "\") || { textContent: '' }).textContent.startsWith('burning')"), "");
    EXPECT_EQ(stop_station(), 1);
    const std::string stopped = dom_when("document.querySelectorAll('.tile.interrupted').length === 1");
    EXPECT_EQ(tile_in(stopped, links_[3]).cls, "tile interrupted");
    EXPECT_EQ(tile_in(stopped, links_[3]).error.rfind("interrupted: ", 0), 0u) << tile_in(stopped, links_[3]).error;
    EXPECT_EQ(devices_[0]->ap_flash(0, 0x18000), image);
}

// Without --watch the page lasts as long as the run: a client of /events is
// sent the last result and station_end (with the counts) before the end.
TEST_F(Page, ARunsEventsEndWithTheStation) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    auto &silent = device({"--silent"});  // gives up after seconds: the run is still on when the client comes
    const std::string err = dir_.file("run.err");
    const rb::FolderWatch watch(dir_.path().string());
    rb::Child st(QUILLO_STATION_BIN, {"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs"), "--http", "0", silent.port()},
                 dir_.file("run.out"), err);
    std::smatch m;
    std::string text;
    const std::regex line(R"(the page is at http://127\.0\.0\.1:(\d+)/)");
    ASSERT_TRUE(watch.wait_until([&] { return std::regex_search(text = qt::read_text(err), m, line); },
                                 Clock::now() + 30s));
    pc::EventStream events(std::stoi(m[1]));
    std::vector<pc::Json> seen;
    while (const auto msg = events.next(Clock::now() + 120s)) seen.push_back(pc::parse_json(msg->data));
    EXPECT_EQ(st.wait(), 1);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(cJSON_IsArray(pc::member(seen.front().get(), "devices")));  // the status first
    const cJSON *result = seen[seen.size() - 2].get(), *end = seen.back().get();
    EXPECT_EQ(pc::text_of(result, "event"), "result");
    EXPECT_EQ(pc::text_of(result, "result"), "failed");
    EXPECT_EQ(pc::text_of(pc::member(result, "error"), "message"), "DL boot sync fail");
    EXPECT_EQ(pc::text_of(end, "event"), "station_end");
    EXPECT_EQ(cJSON_GetNumberValue(pc::member(pc::member(end, "counts"), "failed")), 1);
}

// 64 devices on a 1920x1080 screen: the screenshot is kept in the build tree
// (tests/station_page/artefacts/page-64.png) to be looked at.
TEST_F(Page, SixtyFourDevicesScreenshot) {
    add_image(e2e::KIND_AP, 0x0, 0x8000);
    ASSERT_TRUE(start_station()) << qt::read_text(err_);
    pc::EventStream live(port_);
    for (std::size_t i = 0; i < 64; ++i)
        device(i % 29 == 7 ? Strings{"--silent"} : i % 23 == 11 ? Strings{"--refuse", "burn-one:1:20"} : Strings{});
    Seen all;
    read_until_results(live, all, 64, Clock::now() + 240s);
    ASSERT_EQ(all.results, 64);
    const std::string shot = std::string(PAGE_ARTEFACT_DIR) + "/page-64.png";
    qt::fs::remove(shot);
    const auto r = pc::chromium(dir_.file("chromium-shot"), {"--screenshot=" + shot, "--window-size=1920,1080",
                                                             "--hide-scrollbars"},
                                "http://127.0.0.1:" + std::to_string(port_) + "/");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto png = qt::read_bytes(shot);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    EXPECT_EQ(count_of(dom(), "<div class=\"tile"), 64u);
    EXPECT_EQ(stop_station(), 1);
}

// Bad and hostile clients beside a run: each is answered or dropped within a
// bounded time, every device is still flashed, and a good client is answered
// afterwards.
TEST_F(Page, HostileClientsLeaveFlashingAlone) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x18000);
    ASSERT_TRUE(start_station()) << qt::read_text(err_);
    pc::EventStream good(port_);

    const struct {
        const char *what;
        std::string request;
        int status;
    } bad[] = {
        {"unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a write", "POST /status.json HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 404},
        {"over-long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"over-long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 400},
        {"not HTTP", "HELLO\r\n\r\n", 400},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.what);
        pc::Connection conn(port_);
        ASSERT_TRUE(conn.connected());
        conn.send_text(c.request);
        EXPECT_TRUE(conn.read_to_end(Clock::now() + 30s));
        EXPECT_EQ(pc::parse_response(conn.received).status, c.status) << conn.received.substr(0, 200);
    }
    // A request without end: its headers never finish; it is dropped.
    pc::Connection endless(port_);
    endless.send_text("GET / HTTP/1.1\r\nHost: x\r\n");
    for (int i = 0; i < 2000 && endless.send_text("X-" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n"); ++i) {
    }

    std::vector<std::unique_ptr<pc::Connection>> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<pc::Connection>(port_));
    pc::Connection stalled(port_, 4096);  // asks for the events, never reads them
    stalled.send_text("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    // One header byte a second, in a thread of its own: dropped well before it ends.
    bool trickleDropped = false;
    std::thread trickle([&] {
        pc::Connection slow(port_);
        const std::string request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(60, 's') + "\r\n\r\n";
        for (const char c : request) {
            if (!slow.send_text(std::string(1, c)) || !slow.read_some(Clock::now() + 1s)) {
                trickleDropped = true;
                return;
            }
        }
    });

    for (int i = 0; i < 8; ++i) device();
    Seen seen;
    read_until_results(good, seen, 8, Clock::now() + 120s);
    ASSERT_EQ(seen.results, 8);
    for (const auto &[port, word] : results_of(seen.messages)) EXPECT_EQ(word, "ok") << port;
    for (const auto &d : devices_) EXPECT_EQ(d->ap_flash(0, 0x18000), image);

    trickle.join();
    EXPECT_TRUE(trickleDropped);
    int closed = 0;
    for (auto &c : idle) closed += c->read_to_end(Clock::now() + 60s);
    EXPECT_EQ(closed, 200);  // an idle connection is not kept
    EXPECT_TRUE(endless.read_to_end(Clock::now() + 60s));

    const auto after = pc::get(port_, "/status.json");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(cJSON_GetNumberValue(pc::member(pc::member(pc::parse_json(after.body).get(), "counts"), "ok")), 8);
    EXPECT_EQ(stop_station(), 0);
}

// Another address than the loopback is refused at start without a token; with
// one, a request without it gets 401 and nothing else.
TEST_F(Page, TheToken) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const std::string token = dir_.file("token"), empty = dir_.file("empty");
    qt::write_file(token, "s3cret-Token-42\n");
    qt::write_file(empty, "\n");
    const struct {
        Strings args;
        const char *error;
    } refused[] = {
        {{"--http", "0.0.0.0:0"}, "--http on 0.0.0.0, which is not a loopback address, needs --http-token FILE"},
        {{"--http", "[::1]"}, "--http takes [ADDR:]PORT"},
        {{"--http", "::1:80"}, "--http takes [ADDR:]PORT"},
        {{"--http", "65536"}, "--http takes [ADDR:]PORT"},
        {{"--http-token", token}, "--http-token is for the page of --http"},
        {{"--http", "0", "--http-token", dir_.file("missing")}, "cannot read the token file"},
        {{"--http", "0", "--http-token", empty}, "holds no token"},
    };
    auto &sim = device();
    for (const auto &c : refused) {
        SCOPED_TRACE(c.error);
        Strings args = {"-c", cfg(), "-b", "AP", "--log-dir", dir_.file("logs")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(sim.port());
        const auto r = qt::run_program(QUILLO_STATION_BIN, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
    devices_.clear();
    qt::fs::remove(links_[0]);

    ASSERT_TRUE(start_station({"--http-token", token})) << qt::read_text(err_);
    const struct {
        const char *target;
        std::string header;
        int status;
    } requests[] = {
        {"/", "", 401},
        {"/status.json", "Authorization: Bearer wrong\r\n", 401},
        {"/status.json", "Authorization: Bearer s3cret-Token-4\r\n", 401},
        {"/status.json", "Authorization: Bearer s3cret-Token-42x\r\n", 401},
        {"/events?token=s3cret", "", 401},
        {"/nowhere", "", 401},
        {"/status.json", "Authorization: Bearer s3cret-Token-42\r\n", 200},
        {"/?token=s3cret-Token-42", "", 200},
    };
    for (const auto &c : requests) {
        SCOPED_TRACE(std::string(c.target) + " " + c.header);
        const auto r = pc::get(port_, c.target, c.header);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(r.body, "");
        }
    }
    pc::EventStream events(port_, "/events?token=s3cret-Token-42");
    const auto m = events.next(Clock::now() + 30s);
    EXPECT_EQ(events.status(), 200);
    EXPECT_TRUE(m && m->name == "status");
    // The page passes its token on to /events: in a browser it goes live.
    pc::Browser browser(dir_.file("chromium-token"));
    ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(port_) + "/?token=s3cret-Token-42", Clock::now() + 60s));
    EXPECT_NE(browser.html_when("document.getElementById('link').textContent === 'live'", Clock::now() + 60s), "");
    EXPECT_EQ(stop_station(), 0);
}

}  // namespace
