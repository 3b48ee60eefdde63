// The faults the simulated device can be told to make, and the event record
// that some of them are keyed to.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The kinds of command that faults count, in the names the options use.
enum class CmdKind {
    Version,
    Sel,
    Verify,
    DataHead,
    Data,
    Done,
    BurnOne,
    BurnStatus,
    Erase,
    Read,
    Reset,
    DlSync,
    AbSync,
    LpcSync,
};
inline constexpr std::size_t CMD_KIND_COUNT = 14;

std::optional<CmdKind> cmd_kind_from_name(std::string_view name);
std::string_view cmd_kind_name(CmdKind kind);
bool is_event_name(std::string_view name);

// "the N-th command of a kind, COUNT times in a row".
struct CmdFault {
    CmdKind kind = CmdKind::Version;
    uint32_t nth = 1;
    uint32_t count = 1;
    bool covers(CmdKind k, uint32_t ordinal) const {
        return k == kind && ordinal >= nth && ordinal - nth < count;
    }
};

// "after the N-th recorded event named EVENT".
struct EventTrigger {
    std::string event;
    uint32_t nth = 1;
};

struct ShortRead {
    uint32_t bytes = 0;
    uint32_t nth = 1;
};

// How late a --late answer goes out unless told: longer than a host's read
// budget at small time-outs, so that the host has tried again by then.
inline constexpr uint32_t LATE_ANSWER_MS = 100;

// "those answers, MS milliseconds late".
struct LateFault {
    CmdFault at;
    uint32_t ms = LATE_ANSWER_MS;
};

// What --stray puts behind an answer: neither an answer's head nor a
// handshake word, so a host that reads it as the start of the next answer
// loses that attempt.
inline constexpr std::array<uint8_t, 3> STRAY_BYTES = {0xA5, 0x5A, 0xA5};

struct FaultOptions {
    bool silent = false;
    std::optional<EventTrigger> silent_after;
    std::optional<EventTrigger> hangup_after;
    std::vector<CmdFault> refuse;
    std::vector<uint32_t> refuse_addr;  // erases and reads that start there
    std::vector<CmdFault> corrupt_crc;
    std::vector<CmdFault> wrong_echo;
    std::vector<CmdFault> short_answer;
    std::vector<LateFault> late;
    std::vector<CmdFault> stray;
    std::optional<CmdFault> silent_at;
    std::optional<CmdFault> hangup_at;
    std::optional<ShortRead> short_read;
    std::optional<uint32_t> burn_status;
    std::optional<uint32_t> grant_exact;
    bool drop_dl_fifth = false;
    uint32_t handshake_from = 1;
};

// What to do to the answer of one command.
struct AnswerFaults {
    bool refuse = false;
    bool corrupt_crc = false;
    bool wrong_echo = false;
    bool short_answer = false;
    std::optional<uint32_t> late_ms;  // send the answer this late
    bool stray = false;               // stray bytes behind the answer
    bool silence = false;  // no answer, and none from now on
    bool hangup = false;   // close the line instead of answering
    std::optional<uint32_t> short_read;
};

// Counts the commands of every kind over the whole run (from 1) and says
// which faults fall on the next one.
class FaultPlan {
public:
    explicit FaultPlan(const FaultOptions &opts) : opts_(opts) {}
    AnswerFaults next(CmdKind kind);
    const FaultOptions &options() const { return opts_; }

private:
    FaultOptions opts_;
    std::array<uint32_t, CMD_KIND_COUNT> seen_{};
};

// Appends one line per event to the record file (flushed per line) and
// tells when an event trips the silent-after or hang-up-after trigger.
class EventLog {
public:
    explicit EventLog(const FaultOptions &opts) : silent_after_(opts.silent_after), hangup_after_(opts.hangup_after) {}
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    bool open(const std::string &path, std::string &error);
    // `fields` is the text after the name ("" for none).
    void record(const std::string &name, const std::string &fields = "");

    bool silenced() const { return silenced_; }
    bool hangup_due() const { return hangup_due_; }

private:
    static bool trips(const std::optional<EventTrigger> &t, const std::string &name, uint32_t count) {
        return t && t->event == name && count == t->nth;
    }
    std::FILE *file_ = nullptr;
    std::optional<EventTrigger> silent_after_;
    std::optional<EventTrigger> hangup_after_;
    std::vector<std::pair<std::string, uint32_t>> counts_;
    bool silenced_ = false;
    bool hangup_due_ = false;
};

}  // namespace sim
