// quillo-station's view on a real pseudo-terminal of a given size, read back
// through a terminal of that size: nothing wraps or scrolls, the counts stay
// on top, names reach the terminal escaped; and the summary beside it.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "record_rows.h"
#include "robustness_support.h"
#include "terminal_screen.h"

namespace {

using Strings = std::vector<std::string>;
using rb::Clock;

const std::string EMPTY_BAR = "[....................]";
const std::regex COUNTS_LINE(R"(^([^:]+: )?\d+ passed, \d+ failed(, \d+ interrupted)?, \d+ at work)");

std::string board(int n) { return "usb-FTDI_FT232R_USB_UART_A50285B" + std::to_string(n) + "-if00-port0"; }

// quillo-station with its standard error on a pseudo-terminal of the given
// size (its controlling terminal, so a resize signals it) and its standard
// output in a file; what the terminal receives is read as it comes.
class TerminalRun {
public:
    TerminalRun(const Strings &args, unsigned short columns, unsigned short rows, const std::string &outFile) {
        std::vector<char *> argv{const_cast<char *>(QUILLO_STATION_BIN)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        winsize size{rows, columns, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || dup2(out, 1) < 0) _exit(126);
            execv(QUILLO_STATION_BIN, argv.data());
            _exit(127);
        }
        reader_ = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) {
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buf, static_cast<std::size_t>(n));
                }
                arrived_.notify_all();
            }
        });
    }
    ~TerminalRun() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        wait();
        close(master_);
    }
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;

    pid_t pid() const { return pid_; }
    // The bytes the terminal has received so far.
    std::string received() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Waits until what the terminal received satisfies `done`, looking again
    // at each arrival; false at the deadline.
    template <class Done>
    bool wait_until(Done done, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_until(lock, deadline, [&] { return done(received_); });
    }
    void resize(unsigned short columns, unsigned short rows) {
        const winsize size{rows, columns, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // The exit status, once every byte for the terminal is in.
    int wait() {
        if (reader_.joinable()) reader_.join();
        if (pid_ > 0) {
            int st = 0;
            waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::string received_;
};

// What the view drew: everything before the station's last line on standard error.
std::string view_part(const std::string &terminal) { return terminal.substr(0, terminal.find("logs in ")); }

// The lines of the last whole redraw in `view`.
Strings last_redraw(std::string view) {
    static const std::regex UP("\x1b\\[\\d+A");
    view.resize(view.rfind("\x1b[J") == std::string::npos ? 0 : view.rfind("\x1b[J"));
    std::size_t from = 0;
    for (auto it = std::sregex_iterator(view.begin(), view.end(), UP); it != std::sregex_iterator(); ++it)
        from = static_cast<std::size_t>(it->position() + it->length());
    Strings lines;
    const std::string block = view.substr(from);
    for (std::size_t at = 0; (at = block.find("\x1b[2K", at)) != std::string::npos;) {
        at += 4;
        lines.push_back(block.substr(at, block.find_first_of("\r\n", at) - at));
    }
    return lines;
}

// The bytes of `text` a terminal would act on, other than its line ends.
std::string raw_controls(const std::string &text) {
    std::string found;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c >= 0x7f) found += "\\x" + std::to_string(c) + " ";
    }
    return found;
}

// The view as a terminal of `columns` x `rows` shows it: it never wrapped,
// scrolled or met a byte it does not know, and began each redraw with the
// counts on the top row.
vt::TerminalScreen screen_of(const std::string &view, std::size_t columns, std::size_t rows) {
    vt::TerminalScreen screen(columns, rows);
    screen.feed(view);
    EXPECT_EQ(screen.wraps, 0u);
    EXPECT_TRUE(screen.scrolledOff.empty()) << screen.scrolledOff.size() << " lines scrolled off, the first "
                                            << screen.scrolledOff.front();
    EXPECT_TRUE(screen.strays.empty()) << raw_controls(screen.strays.front());
    EXPECT_FALSE(screen.topRows.empty());
    for (const std::string &top : screen.topRows) EXPECT_TRUE(std::regex_search(top, COUNTS_LINE)) << top;
    return screen;
}

class StationView : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        ini_.set("control", "uart_timeout", "10");  // a silent device gives up within a few seconds
        qt::fs::create_directories(scan_);
    }

    // A device under `name` in the scan folder.
    qt::SimDevice &device(const std::string &name, const Strings &args = {}) {
        const std::string folder = dir_.file("dev" + std::to_string(devices_.size()));
        qt::fs::create_directories(folder);
        devices_.push_back(std::make_unique<qt::SimDevice>(folder, args));
        qt::fs::create_symlink(devices_.back()->port(), scan_ + "/" + name);
        return *devices_.back();
    }

    std::string scan_ = dir_.file("by-id");
    std::vector<std::unique_ptr<qt::SimDevice>> devices_;
};

// Sixteen boards with long by-id names, one silent and one that refuses its
// image, on an 80x24 and a 60x12 terminal: every redraw fits, the counts stay
// on top, the boards that do not fit are counted; the failed boards' rows say
// why, with an empty bar (the agent that reached one is no part of its image);
// the summary lists the boards as people count them.
TEST_F(StationView, SixteenLongNamesHoldOnSmallTerminals) {
    add_image(e2e::KIND_AP, 0x0, 0x40000);
    constexpr int SILENT = 6, REFUSING = 11;
    // Slow answers: the view redraws while the images are on their way.
    for (int i = 1; i <= 16; ++i)
        device(board(i), i == SILENT     ? Strings{"--silent"}
                         : i == REFUSING ? Strings{"--refuse", "burn-one:1:1000"}
                                         : Strings{"--turnaround-us", "20000"});
    const struct {
        unsigned short columns, rows;
        const char *counts;
    } cases[] = {
        {80, 24, "16 devices: 14 passed, 2 failed, 0 at work"},
        {60, 12, "16 devices: 14 passed, 2 failed, 0 at work, 6 not shown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        const std::string out = dir_.file("summary.txt");
        // -r: the boards are back in their boot ROM for the next size.
        TerminalRun run({"-c", cfg(), "-b", "AP", "-r", "--scan", scan_, "--log-dir", dir_.file("logs")}, c.columns,
                        c.rows, out);
        EXPECT_EQ(run.wait(), 1);
        const vt::TerminalScreen screen = screen_of(view_part(run.received()), c.columns, c.rows);
        const Strings shown = screen.shown();
        ASSERT_EQ(shown.size(), std::min<std::size_t>(17, c.rows - 1u));
        EXPECT_EQ(shown[0], c.counts);
        // Every row fits 24 lines; on 12 the failed boards may have ended before those shown.
        if (c.rows == 24) {
            for (const auto &[i, error] : {std::pair{SILENT, "DL boot sync fail"}, {REFUSING, "Download image fail"}}) {
                const std::string ending = "B" + std::to_string(i) + "-if00-port0  FAILED " + EMPTY_BAR + "  " + error;
                const bool row = std::any_of(shown.begin(), shown.end(), [&](const std::string &l) {
                    return l.size() >= ending.size() && l.substr(l.size() - ending.size()) == ending;
                });
                EXPECT_TRUE(row) << ending;
            }
        }

        const Strings summary = qt::lines_of(qt::read_text(out));
        ASSERT_EQ(summary.size(), 18u) << qt::read_text(out);
        for (int i = 1; i <= 16; ++i) EXPECT_EQ(summary[static_cast<std::size_t>(i)].rfind(board(i) + " ", 0), 0u);
        for (const int i : {SILENT, REFUSING}) EXPECT_NE(summary[i].find("  failed "), std::string::npos) << summary[i];
        EXPECT_EQ(summary.back(), "16 devices: 14 ok, 2 failed");
    }
}

// Names that hold escape sequences, a title sequence, CR, BS, the byte 0x9b
// and a newline reach neither the plain lines, nor the summary, nor the view
// raw: each shows escaped, on one line.
TEST_F(StationView, HostileNamesReachTheTerminalEscaped) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const struct {
        const char *raw, *shown;
    } names[] = {
        {"esc\x1b[2Jclear", "esc\\x1b[2Jclear"},
        {"title\x1b]0;pwned\x07", "title\\x1b]0;pwned\\x07"},
        {"cr\rover", "cr\\rover"},
        {"bs\b\b\bback", "bs\\x08\\x08\\x08back"},
        {"csi\x9b" "31mred", "csi\\x9b31mred"},
        {"nl\nsplit", "nl\\nsplit"},
    };
    for (const auto &n : names) device(n.raw);
    // -r: the boards are back in their boot ROM for the second run.
    const Strings args = {"-c", cfg(), "-b", "AP", "-r", "--scan", scan_, "--log-dir", dir_.file("logs")};

    const auto plain = qt::run_program(QUILLO_STATION_BIN, args);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(raw_controls(plain.err), "");
    EXPECT_EQ(raw_controls(plain.out), "");
    const Strings summary = qt::lines_of(plain.out);
    EXPECT_EQ(summary.size(), std::size(names) + 2) << plain.out;
    for (const auto &n : names) {
        EXPECT_NE(plain.err.find(std::string(n.shown) + ": done"), std::string::npos) << n.shown << "\n" << plain.err;
        const bool row = std::any_of(summary.begin(), summary.end(),
                                     [&](const std::string &l) { return l.rfind(std::string(n.shown) + " ", 0) == 0; });
        EXPECT_TRUE(row) << n.shown << "\n" << plain.out;
    }

    const std::string out = dir_.file("summary.txt");
    TerminalRun run(args, 80, 24, out);
    EXPECT_EQ(run.wait(), 0);
    const vt::TerminalScreen screen = screen_of(view_part(run.received()), 80, 24);
    const Strings shown = screen.shown();
    ASSERT_EQ(shown.size(), std::size(names) + 1);
    for (const auto &n : names) {
        const bool row = std::any_of(shown.begin(), shown.end(),
                                     [&](const std::string &l) { return l.rfind(std::string(n.shown) + " ", 0) == 0; });
        EXPECT_TRUE(row) << n.shown;
    }
    EXPECT_EQ(raw_controls(qt::read_text(out)), "");
}

// Watch mode for a shift: twelve boards, four plugged again, on a 60x12
// terminal that shrinks to 50x8 at the end: the view holds at its height,
// shows each board once, follows the new size; the summary counts flashes and
// boards apart and names the record's run.
TEST_F(StationView, WatchModeHoldsAtTheTerminalsHeight) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const std::string db = dir_.file("record.db"), out = dir_.file("summary.txt");
    TerminalRun run({"-c", cfg(), "-b", "AP", "--watch", "--scan", scan_, "--record", db, "--log-dir",
                     dir_.file("logs")},
                    60, 12, out);
    // The view redraws at every scan: its counts say how many have passed.
    const auto passed = [&](std::size_t n) {
        return run.wait_until(
            [&](const std::string &received) {
                static const std::regex PASSED(R"((\d+) passed)");
                const Strings last = last_redraw(received);
                std::smatch m;
                return !last.empty() && std::regex_search(last[0], m, PASSED) && std::stoul(m[1]) >= n;
            },
            Clock::now() + std::chrono::seconds(60));
    };
    for (int i = 1; i <= 12; ++i) device(board(i));
    ASSERT_TRUE(passed(12));
    for (int i = 1; i <= 4; ++i) {  // one board after the other is unplugged and plugged again
        devices_[static_cast<std::size_t>(i) - 1]->stop();
        qt::fs::remove(scan_ + "/" + board(i));
        device(board(i));
        ASSERT_TRUE(passed(12u + static_cast<std::size_t>(i)));
    }
    const std::size_t before = run.received().size();
    run.resize(50, 8);
    kill(run.pid(), SIGINT);
    run.wait();

    // What came before the resize, up to its last whole redraw, was drawn for 60x12.
    const std::string view = view_part(run.received());
    ASSERT_GT(before, 3u);
    screen_of(view.substr(0, view.rfind("\x1b[J", before - 3) + 3), 60, 12);
    const Strings last = last_redraw(view);
    ASSERT_EQ(last.size(), 7u);
    EXPECT_EQ(last[0], "16 passed, 0 failed, 0 at work, 6 not shown");
    for (const std::string &l : last) EXPECT_LE(l.size(), 50u) << l;

    const Strings summary = qt::lines_of(qt::read_text(out));
    ASSERT_EQ(summary.size(), 19u) << qt::read_text(out);
    const auto runs = qt::query_rows(db, "SELECT id FROM station_runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(summary[17], "record: run " + runs[0][0] + " in " + db);
    EXPECT_EQ(summary.back(), "16 flashes of 12 boards: 16 ok, 0 failed");
    for (int i = 1; i <= 4; ++i) {  // a board's flashes together, in natural order
        EXPECT_EQ(summary[static_cast<std::size_t>(2 * i - 1)].rfind(board(i) + " ", 0), 0u);
        EXPECT_EQ(summary[static_cast<std::size_t>(2 * i)].rfind(board(i) + " ", 0), 0u);
    }
}

}  // namespace
