// The fault matrix: one fault at one stage of one action, run end to end with
// the real Quillo (or the library through its C host) against quillo-sim.
// Shared by the tests, which assert every cell, and by the bench, which
// prints the whole table.
//
// A row is a stage, named by the command the device answers there (CMD:N,
// counted over the whole run as quillo-sim counts them); a column is a kind
// of fault, applied to exactly that command. Every cell has one expected
// outcome: success (a retry recovers) with exactly the right flash or file
// contents, or -1 with the stage's ERROR lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "robustness_support.h"
#include "test_support.h"

namespace fm {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

enum class Fault {
    Silence,
    Refusal,
    RefusedOut,
    CorruptCrc,
    WrongEcho,
    ShortAnswer,
    HangUp,
    Killed,
    Late,
    // Erase and read only: answers held back whole receive budgets (8 read
    // attempts of the time-out), and the same with the next piece refused.
    LateBudget1,
    LateBudget2,
    LateBudget5,
    LateNextRefused1,
    LateNextRefused2,
    LateNextRefused5,
};
inline constexpr Fault FAULTS[] = {
    Fault::Silence,     Fault::Refusal,     Fault::RefusedOut,       Fault::CorruptCrc,       Fault::WrongEcho,
    Fault::ShortAnswer, Fault::HangUp,      Fault::Killed,           Fault::Late,             Fault::LateBudget1,
    Fault::LateBudget2, Fault::LateBudget5, Fault::LateNextRefused1, Fault::LateNextRefused2, Fault::LateNextRefused5,
};

inline const char *fault_name(Fault f) {
    switch (f) {
    case Fault::Silence: return "silence";
    case Fault::Refusal: return "refused once";
    case Fault::RefusedOut: return "refused always";
    case Fault::CorruptCrc: return "bad CRC";
    case Fault::WrongEcho: return "wrong echo";
    case Fault::ShortAnswer: return "short answer";
    case Fault::HangUp: return "hang-up";
    case Fault::Killed: return "killed";
    case Fault::Late: return "late 100ms x2";
    case Fault::LateBudget1: return "late 1rb x2";
    case Fault::LateBudget2: return "late 2rb x2";
    case Fault::LateBudget5: return "late 5rb x1";
    case Fault::LateNextRefused1: return "late 1rb, no";
    case Fault::LateNextRefused2: return "late 2rb, no";
    case Fault::LateNextRefused5: return "late 5rb, no";
    }
    return "?";
}

// How a budget column holds answers back: `budgets` receive budgets late,
// `count` answers in a row, and whether the piece after is refused for good.
// Twice in a row at one and two budgets (the piece's first answer and its
// retry's); once at five, since twice would spend the command's whole budget
// of ten and leave the cell on the edge between success and failure.
struct LateSpec {
    uint32_t budgets;
    uint32_t count;
    bool nextRefused;
};

inline std::optional<LateSpec> late_spec(Fault f) {
    switch (f) {
    case Fault::LateBudget1: return LateSpec{1, 2, false};
    case Fault::LateBudget2: return LateSpec{2, 2, false};
    case Fault::LateBudget5: return LateSpec{5, 1, false};
    case Fault::LateNextRefused1: return LateSpec{1, 2, true};
    case Fault::LateNextRefused2: return LateSpec{2, 2, true};
    case Fault::LateNextRefused5: return LateSpec{5, 1, true};
    default: return std::nullopt;
    }
}

enum class Front { Cli, Library };
inline const char *front_name(Front f) { return f == Front::Cli ? "Quillo" : "Tessaline"; }

enum class Act { Burn, BurnReset, Erase, Read, BurnAt };

// The image spans three whole chunks in both deliverables (the library sends
// whole 64 KiB chunks; at address 0 Quillo does too): 65536, 65536, 100.
inline constexpr std::size_t IMAGE_SIZE = 2 * 65536 + 100;
inline constexpr std::size_t AGENT_SIZE = 3000;
inline constexpr uint32_t ERASE_LEN = 0x28000;  // three pieces: 0x10000, 0x10000, 0x8000
// Three pieces of 240: the last as long as the others, so that only its data
// tell its own answer from a late one to the piece before.
inline constexpr uint32_t READ_LEN = 0x2D0;
// A receive budget: a read gives up after 8 attempts of the time-out.
inline constexpr uint32_t READ_ATTEMPTS = 8;
inline constexpr uint32_t PREFILL = 0x30000;    // flash bytes written before an erase or read

struct Row {
    const char *id;     // the test's name
    const char *stage;  // as the table prints it
    Act act;
    const char *target;  // the faulted command; nullptr for the AT row
    bool handshake;      // a sync handshake: 50 attempts, not 10
    bool dlFraming;      // a boot-ROM answer: it carries no CRC
    Strings errors;      // the ERROR lines when the stage fails
    uint32_t uartTimeoutMs = 5;
    // Erase and read: the piece after the faulted one, and the ERROR lines
    // when the device refuses it for good.
    uint32_t nextPiece = 0;
    Strings nextErrors = {};
};

// With 4096-byte grants the wire carries, in quillo-sim's counting: the boot
// ROM's header data:1, dl-sync:2, the agent data:2; in the agent the image
// header data:3, then the chunks data:4..19, data:20..35 and data:36.
inline const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        {"BootRomSync", "boot-ROM sync", Act::Burn, "dl-sync:1", true, true, {"DL boot sync fail"}},
        {"Header", "header", Act::Burn, "data:1", false, true, {"Download agentboot fail"}},
        {"AgentDownload", "agent download", Act::Burn, "data:2", false, true, {"Download agentboot fail"}},
        {"ImageHeader", "image header", Act::Burn, "data:3", false, false, {"Download image fail"}},
        {"LpcHandshake", "LPC handshake", Act::Burn, "lpc-sync:1", true, false, {"Download image fail"}},
        {"BurnOne", "burn-one", Act::Burn, "burn-one:1", false, false, {"Download image fail"}},
        {"FirstChunk", "first chunk", Act::Burn, "data:4", false, false, {"Download image fail"}},
        {"MiddleChunk", "middle chunk", Act::Burn, "data:28", false, false, {"Download image fail"}},
        {"LastChunk", "last chunk", Act::Burn, "data:36", false, false, {"Download image fail"}},
        {"BurnStatus", "burn status", Act::Burn, "burn-status:1", false, false, {"Download image fail"}},
        // A roomier time-out for the rows whose late columns count in budgets,
        // so that a budget is long against a busy machine's delays.
        {"ErasePiece", "erase piece", Act::Erase, "erase:2", false, false, {"Erase fail"}, 10, 0x20000,
         {"Erase fail"}},
        {"ReadPiece", "read piece", Act::Read, "read:2", false, false,
         {"ReadMem fail, addr = 240, size = 240, readLen = 0", "ReadMem fail"}, 10, 2 * 240,
         {"ReadMem fail, addr = 480, size = 240, readLen = 0", "ReadMem fail"}},
        {"Reset", "reset", Act::BurnReset, "reset:1", false, false, {"System reset fail"}},
        {"At", "AT", Act::BurnAt, nullptr, false, false, {"DL boot sync fail"}, 20},
    };
    return r;
}

struct Expect {
    bool runs = true;  // false: the fault has no meaning at this stage
    bool success = false;
    Strings errors;
};

inline Expect fails(Strings errors) { return {true, false, std::move(errors)}; }
inline Expect succeeds() { return {true, true, {}}; }
inline Expect not_applicable() { return {false, false, {}}; }

// The AT reset is answered by the application; a boot ROM that gets the line
// instead ignores it, and the action goes on with the sync all the same.
inline Expect expected_at(Fault f, Front front, const std::string &port) {
    switch (f) {
    case Fault::Silence: return succeeds();
    case Fault::HangUp:
    case Fault::Killed:
        // Quillo syncs on the port that sent the AT line; the library sends
        // it on a port of its own and then cannot open the vanished line.
        if (front == Front::Library) return fails({"Open com port fail, port = " + port});
        return fails({"DL boot sync fail"});
    default: return not_applicable();
    }
}

inline bool erases_or_reads(const Row &row) { return row.act == Act::Erase || row.act == Act::Read; }

inline Expect expected(const Row &row, Fault f, Front front, const std::string &port) {
    if (row.act == Act::BurnAt) return expected_at(f, front, port);
    if (const auto late = late_spec(f)) {
        // Blocks echo their index and the burn ends with the device's digest
        // check: the 100 ms column covers the burn's stages.
        if (!erases_or_reads(row)) return not_applicable();
        // Every retry waits for the echo of a handshake sent behind all that
        // went before, so whichever attempt takes the late answer, each piece
        // succeeds on an answer of its own, and a refused piece fails the action.
        return late->nextRefused ? fails(row.nextErrors) : succeeds();
    }
    switch (f) {
    case Fault::Silence:
    case Fault::RefusedOut:
    case Fault::HangUp:
    case Fault::Killed: return fails(row.errors);
    case Fault::Refusal: return succeeds();
    case Fault::CorruptCrc:
        // DL-boot answers carry no check value; the boot ROM's sync damages its fifth byte instead.
        if (row.dlFraming && !row.handshake) return not_applicable();
        break;
    case Fault::Late:
        // 100 ms late, twice. Burn blocks echo their index and the burn ends
        // with the device's digest check; the reset is taken all the same;
        // erase and read retry only behind a handshake's echo.
        if (row.handshake) return not_applicable();
        return succeeds();
    case Fault::LateBudget1:
    case Fault::LateBudget2:
    case Fault::LateBudget5:
    case Fault::LateNextRefused1:
    case Fault::LateNextRefused2:
    case Fault::LateNextRefused5: break;  // above
    case Fault::WrongEcho:
    case Fault::ShortAnswer: break;
    }
    // A memory read answered with fewer bytes than asked is not asked again.
    if (f == Fault::ShortAnswer && row.act == Act::Read)
        return fails({"ReadMem fail, addr = 240, size = 240, readLen = 5", "ReadMem fail"});
    // The device restarts when it takes the reset; its damaged answer makes
    // the host repeat a command that the boot ROM no longer hears.
    if (row.act == Act::BurnReset) return fails(row.errors);
    return succeeds();
}

// quillo-sim's switches for a cell.
inline Strings sim_args(const Row &row, Fault f) {
    if (row.act == Act::BurnAt) {
        switch (f) {
        case Fault::Silence: return {};
        case Fault::HangUp: return {"--app", "--hangup-after", "at"};
        case Fault::Killed: return {"--app", "--silent-after", "at"};
        default: return {};
        }
    }
    const std::string t = row.target;
    const std::string budget = row.handshake ? ":50" : ":10";
    switch (f) {
    case Fault::Silence: return {"--silent-at", t};
    case Fault::Refusal: return {"--refuse", t};
    case Fault::RefusedOut: return {"--refuse", t + budget};
    case Fault::CorruptCrc: return {"--corrupt-crc", t};
    case Fault::WrongEcho: return {"--wrong-echo", t};
    case Fault::ShortAnswer:
        if (row.act == Act::Read) return {"--short-read", "5:2"};
        return {"--short-answer", t};
    case Fault::HangUp: return {"--hangup-at", t};
    case Fault::Killed: return {"--silent-at", t};
    case Fault::Late: return {"--late", t + ":2"};
    default: break;
    }
    const LateSpec late = *late_spec(f);
    const uint32_t ms = late.budgets * READ_ATTEMPTS * row.uartTimeoutMs;
    Strings a = {"--late", t + ":" + std::to_string(late.count) + ":" + std::to_string(ms)};
    // Refused by its address, whichever attempt of which piece asks for it.
    if (late.nextRefused) a.insert(a.end(), {"--refuse-addr", std::to_string(row.nextPiece)});
    return a;
}

// The record line at which the test kills the device (it has gone silent
// there, so the host is waiting on it when the kill lands).
inline std::string kill_trigger(const Row &row) { return row.act == Act::BurnAt ? "at" : "silent"; }

// How long a cell may take, from the retry budgets: a normal run (generous,
// for sanitized builds on a busy machine), plus what the fault can cost.
// Silence costs 8 read attempts of the time-out per try; a handshake makes
// 50 tries, a command 10; the image download runs its second agent-boot
// handshake after a failed first; the AT reset makes 4 tries of 8 reads.
inline double bound_seconds(const Row &row, Fault f) {
    const double t = row.uartTimeoutMs / 1000.0;
    const double sync = 50 * (0.004 + 8 * t) + 50 * 0.002;
    const double command = 10 * 8 * t;
    double cost = command;  // a damaged answer: at most the rest of its command's budget
    switch (f) {
    case Fault::Silence:
    case Fault::RefusedOut:
    case Fault::Killed: cost = row.handshake ? 2 * sync : command; break;
    case Fault::HangUp: cost = 0; break;
    case Fault::Late: cost = 2 * 0.1 + 2 * command; break;
    default:
        // The late answers, then at most two commands' budgets: the faulted
        // piece's and a refused piece's.
        if (const auto late = late_spec(f)) cost = late->count * late->budgets * 8 * t + 2 * command;
        break;
    }
    if (row.act == Act::BurnAt) cost += 4 * 8 * t + sync;
    return 8.0 + cost;
}

// --- Running one cell ---------------------------------------------------------

// A program run with its outputs captured; when `trigger` is set, the device
// `victim` is killed with SIGKILL as soon as its record holds a line that
// begins with it (watched through inotify, no polling loop).
struct Watched {
    qt::RunResult run;
    double seconds = 0;
    bool killed = false;
};

inline Watched run_watched(const std::string &prog, const Strings &args, const std::string &record = "",
                           const std::string &trigger = "", pid_t victim = -1,
                           std::chrono::seconds timeout = std::chrono::seconds(120)) {
    Watched w;
    rb::Fd notify;
    if (!trigger.empty()) {
        notify.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (notify.get() < 0 || inotify_add_watch(notify.get(), record.c_str(), IN_MODIFY) < 0)
            throw std::runtime_error("inotify on " + record + " failed");
    }
    int outp[2], errp[2];
    if (pipe2(outp, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(errp, O_CLOEXEC) != 0) {
        close(outp[0]);
        close(outp[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(prog.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    rb::Fd out(outp[0]), err(errp[0]);
    auto kill_when_due = [&] {
        if (trigger.empty() || w.killed || rb::record_count(record, trigger) == 0) return;
        kill(victim, SIGKILL);
        w.killed = true;
        notify.reset();
    };
    kill_when_due();
    const auto deadline = start + timeout;
    bool timed_out = false;
    for (;;) {
        pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {notify.get(), POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            timed_out = true;
            break;
        }
        if (poll(fds, 3, static_cast<int>(left)) < 0) continue;
        if (fds[2].fd >= 0 && (fds[2].revents & POLLIN)) {
            char buf[4096];
            while (read(notify.get(), buf, sizeof buf) > 0) {
            }
            kill_when_due();
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? w.run.out : w.run.err).append(buf, static_cast<std::size_t>(n));
            else
                (i == 0 ? out : err).reset();
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    w.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    w.run.status = (!timed_out && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return w;
}

// Milliseconds of the day from a log line's "[Y-M-D h:m:s:ms]" stamp.
inline std::optional<long> stamp_ms(const std::string &line) {
    int y, mo, d, h, mi, s, ms;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d:%d]", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return std::nullopt;
    return ((h * 60L + mi) * 60 + s) * 1000 + ms;
}

struct CellResult {
    bool ran = false;
    int status = -1;
    Strings errors;         // ERROR lines of the faulted run
    double seconds = 0;     // of the faulted run
    double bound = 0;
    bool contentsOk = true;  // the flash or the read file holds what a success promises
    std::string contentsNote;
    bool nextChecked = false;  // the device lives on: a following run was tried
    bool nextOpened = false;   // ... and opened the port
    bool killed = false;
    std::string port;
    std::string log;
};

inline bool matches(const CellResult &c, const Expect &e) {
    if (!e.runs) return !c.ran;
    const bool outcome = e.success ? (c.status == 0 && c.errors.empty()) : (c.status == 255 && c.errors == e.errors);
    return outcome && c.seconds <= c.bound && c.contentsOk && (!c.nextChecked || c.nextOpened);
}

inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// One cell in a folder of its own: configuration, images, a device, the run,
// the checks.
class Cell {
public:
    Cell(const Row &row, Fault fault, Front front) : row_(row), fault_(fault), front_(front) {}

    CellResult run() {
        CellResult c;
        c.bound = bound_seconds(row_, fault_);
        if (!expected(row_, fault_, front_, "").runs) return c;
        write_inputs();
        qt::fs::create_directories(dir_.file("sim"));
        if (row_.act == Act::Erase || row_.act == Act::Read) prefill_flash();
        qt::SimDevice sim(dir_.file("sim/flash.bin"), dir_.file("sim/events.log"), sim_args(row_, fault_));
        port_ = sim.port();
        c.port = port_;
        c.ran = true;
        const bool deviceLives = fault_ != Fault::HangUp && fault_ != Fault::Killed;
        const std::string trigger = fault_ == Fault::Killed ? kill_trigger(row_) : "";
        const Watched w = front_ == Front::Cli
                              ? run_watched(QUILLO_BIN, cli_args(), dir_.file("sim/events.log"), trigger, sim.pid())
                              : run_watched(HOST_BIN, host_args(deviceLives), dir_.file("sim/events.log"), trigger,
                                            sim.pid());
        c.killed = w.killed;
        c.log = w.run.out + w.run.err;
        const std::string faulted = split_faulted(w.run.out, deviceLives);
        c.errors = qt::log_messages(faulted, "ERROR");
        c.status = front_ == Front::Cli ? w.run.status : library_result(w.run);
        c.seconds = library_seconds(w, faulted).value_or(w.seconds);
        check_contents(c, sim);
        if (deviceLives) check_next(c);
        return c;
    }

private:
    void write_inputs() {
        agent_ = dir_.file("agent.bin");
        image_ = qt::pattern_bytes(IMAGE_SIZE, 0xC0FFEEu);
        qt::write_bytes(agent_, qt::pattern_bytes(AGENT_SIZE, 0xA6E47));
        qt::write_bytes(dir_.file("ap.bin"), image_);
        write_ini(dir_.file("cfg.ini"), row_.uartTimeoutMs);
        // The following run only has to show that the port opens: no waiting.
        write_ini(dir_.file("next.ini"), 0);
    }

    void write_ini(const std::string &path, uint32_t uartTimeout) const {
        std::string text = "[config]\ndlbaud = 115200\nagbaud = 921600\n[control]\nuart_timeout = " +
                           std::to_string(uartTimeout) + "\n";
        if (row_.act == Act::BurnAt && uartTimeout != 0) text += "detect = 1\natreset = AT+RST\natbaud = 115200\n";
        text += "[agentboot]\nagpath = " + agent_ + "\n[system]\nsyspath = " + dir_.file("ap.bin") +
                "\nburnaddr = 0x0\n";
        qt::write_file(path, text);
    }

    // The flash file stores every byte complemented.
    void prefill_flash() {
        flashPattern_ = qt::pattern_bytes(PREFILL, 0xF1A5u);
        std::vector<uint8_t> stored(flashPattern_);
        for (auto &b : stored) b = static_cast<uint8_t>(~b);
        qt::write_bytes(dir_.file("sim/flash.bin"), stored);
    }

    Strings cli_args() const {
        Strings a = {"-p", port_, "-c", dir_.file("cfg.ini")};
        switch (row_.act) {
        case Act::Burn:
        case Act::BurnAt: a.insert(a.end(), {"-b", "AP"}); break;
        case Act::BurnReset: a.insert(a.end(), {"-b", "AP", "-r"}); break;
        case Act::Erase: a.insert(a.end(), {"-e", "0 " + hex(ERASE_LEN)}); break;
        case Act::Read: a.insert(a.end(), {"-R", "0 " + hex(READ_LEN) + " " + dir_.file("out.bin")}); break;
        }
        return a;
    }

    // The faulted call, then (while the device lives) a second call in the
    // same process that must open the port again.
    Strings host_args(bool withNext) const {
        const std::string cfg = dir_.file("cfg.ini");
        Strings a = {TESSALINE_LIB};
        switch (row_.act) {
        case Act::Burn:
        case Act::BurnAt: a.insert(a.end(), {"download_api", port_, cfg, "AP", "0", "0"}); break;
        case Act::BurnReset: a.insert(a.end(), {"download_api", port_, cfg, "AP", "0", "1"}); break;
        case Act::Erase: a.insert(a.end(), {"erase_api", port_, cfg, "0", hex(ERASE_LEN), "0x30", "0"}); break;
        case Act::Read:
            a.insert(a.end(), {"readmem_api", port_, cfg, "0", hex(READ_LEN), dir_.file("out.bin"), "0"});
            break;
        }
        if (withNext)
            a.insert(a.end(),
                     {"--", "readmem_api", port_, dir_.file("next.ini"), "0", "16", dir_.file("next.bin"), "1"});
        return a;
    }

    // The library's log of the faulted call: everything before the second
    // call's start line.
    std::string split_faulted(const std::string &out, bool withNext) {
        if (front_ == Front::Cli || !withNext) return out;
        const auto at = out.rfind("]:ReadMem action start");
        const auto lineStart = at == std::string::npos ? std::string::npos : out.rfind('\n', at);
        if (lineStart == std::string::npos) return out;
        nextLog_ = out.substr(lineStart + 1);
        return out.substr(0, lineStart + 1);
    }

    static int library_result(const qt::RunResult &r) {
        for (const auto &line : qt::lines_of(r.err))
            if (line.rfind("result ", 0) == 0) {
                const int rc = std::stoi(line.substr(line.rfind(' ') + 1));
                return rc == 0 ? 0 : rc == -1 ? 255 : 254;
            }
        return r.status;  // the host died before it could report
    }

    // The host prints its results only after its last call: the faulted
    // call's time comes from the log stamps, start line to the next call's.
    std::optional<double> library_seconds(const Watched &w, const std::string &faulted) const {
        if (front_ == Front::Cli || nextLog_.empty()) return std::nullopt;
        const auto first = stamp_ms(faulted);
        const auto next = stamp_ms(nextLog_);
        if (!first || !next) return std::nullopt;
        long ms = *next - *first;
        if (ms < 0) ms += 24L * 3600 * 1000;
        return std::min(w.seconds, ms / 1000.0);
    }

    void check_contents(CellResult &c, const qt::SimDevice &sim) const {
        const bool burnt = c.status == 0 || (row_.act == Act::BurnReset && c.errors == Strings{"System reset fail"});
        switch (row_.act) {
        case Act::Burn:
        case Act::BurnAt:
        case Act::BurnReset:
            if (burnt && sim.ap_flash(0, IMAGE_SIZE) != image_) {
                c.contentsOk = false;
                c.contentsNote = "the flash does not hold the image";
            }
            break;
        case Act::Erase: {
            // A success rests on the device's answers to those very pieces: it
            // has taken the last one by the time the host is done.
            if (c.status == 0 && rb::record_count(dir_.file("sim/events.log"), "erase addr=0x20000 len=0x8000") == 0) {
                c.contentsOk = false;
                c.contentsNote = "the device had not taken the last piece";
            } else if (c.status == 0) {
                const auto erased = sim.ap_flash(0, ERASE_LEN);
                const auto after = sim.ap_flash(ERASE_LEN, PREFILL - ERASE_LEN);
                if (std::any_of(erased.begin(), erased.end(), [](uint8_t b) { return b != 0xFF; }) ||
                    !std::equal(after.begin(), after.end(), flashPattern_.begin() + ERASE_LEN)) {
                    c.contentsOk = false;
                    c.contentsNote = "the erase left the wrong bytes";
                }
            }
            break;
        }
        case Act::Read: {
            // A failed read leaves the pieces before the failed one, and only
            // the device's bytes.
            const auto file = qt::read_bytes(dir_.file("out.bin"));
            const bool whole = file.size() == READ_LEN;
            const bool prefix = file.size() <= READ_LEN && std::equal(file.begin(), file.end(), flashPattern_.begin());
            if (c.status == 0 ? !(whole && prefix) : !prefix) {
                c.contentsOk = false;
                c.contentsNote = c.status == 0 ? "the file does not hold the memory read"
                                               : "the file holds bytes that are not the memory's";
            }
            break;
        }
        }
    }

    void check_next(CellResult &c) {
        c.nextChecked = true;
        const std::string opened = "Open com port success, port = " + port_;
        if (front_ == Front::Library) {
            c.nextOpened = !nextLog_.empty() && qt::contains_line(qt::log_messages(nextLog_, "INFO"), opened);
            return;
        }
        const auto next = qt::run_quillo({"-p", port_, "-c", dir_.file("next.ini"), "-s", "-R",
                                          "0 10 " + dir_.file("next.bin")});
        c.nextOpened = qt::contains_line(qt::log_messages(next.out, "INFO"), opened);
    }

    const Row &row_;
    Fault fault_;
    Front front_;
    qt::TempDir dir_;
    std::string agent_;
    std::string port_;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> flashPattern_;
    std::string nextLog_;
};

inline CellResult run_cell(const Row &row, Fault fault, Front front) { return Cell(row, fault, front).run(); }

// One cell as the table prints it: "ok" or "-1", the seconds, and "!" when
// the cell is not as expected.
inline std::string cell_text(const CellResult &c, const Expect &e) {
    if (!c.ran) return "n/a";
    char buf[32];
    const char *mark = !matches(c, e) ? " !" : "";
    std::snprintf(buf, sizeof buf, "%s %.2fs%s", c.status == 0 ? "ok" : c.status == 255 ? "-1" : "DIED", c.seconds,
                  mark);
    return buf;
}

}  // namespace fm
