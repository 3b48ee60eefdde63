/*
 * Decides which configured faults fall on a command's answer and keeps the event record that can
 * trip silence or hang-up. Option parsing uses the name lookups to turn text into command kinds
 * and to check event names. During a run, FaultPlan numbers commands per kind and EventLog numbers
 * events per name, both from 1, and the options are matched against those numbers.
 */
#include "faults.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Indexed by the CmdKind value, so the order must follow the enum: index 3 is both DataHead and
// "data-head".
constexpr std::array<std::string_view, CMD_KIND_COUNT> CMD_KIND_NAMES = {
    "version", "sel",   "verify", "data-head", "data",    "done",    "burn-one",
    "burn-status", "erase", "read", "reset", "dl-sync", "ab-sync", "lpc-sync",
};

constexpr std::array<std::string_view, 15> EVENT_NAMES = {
    "wrong_baud", "at",    "dl_sync", "ab_sync",     "lpc_sync", "header", "agent_boot", "block",
    "transfer",   "burn_one", "burn_status", "image", "erase",    "read",   "reset",
};

// With nth 2 and count 3 a fault covers ordinals 2, 3 and 4.
bool any_covers(const std::vector<CmdFault> &faults, CmdKind kind, uint32_t ordinal) {
    for (const auto &f : faults)
        if (f.covers(kind, ordinal)) return true;
    return false;
}

}  // namespace

std::optional<CmdKind> cmd_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < CMD_KIND_NAMES.size(); ++i)
        if (CMD_KIND_NAMES[i] == name) return static_cast<CmdKind>(i);
    return std::nullopt;
}

std::string_view cmd_kind_name(CmdKind kind) { return CMD_KIND_NAMES[static_cast<std::size_t>(kind)]; }

bool is_event_name(std::string_view name) {
    for (const auto n : EVENT_NAMES)
        if (n == name) return true;
    return false;
}

AnswerFaults FaultPlan::next(CmdKind kind) {
    // Counted before matching, so the first command of a kind is ordinal 1, and counted even when
    // no fault is set.
    const uint32_t ordinal = ++seen_[static_cast<std::size_t>(kind)];
    AnswerFaults f;
    f.refuse = any_covers(opts_.refuse, kind, ordinal);
    f.corrupt_crc = any_covers(opts_.corrupt_crc, kind, ordinal);
    f.wrong_echo = any_covers(opts_.wrong_echo, kind, ordinal);
    f.short_answer = any_covers(opts_.short_answer, kind, ordinal);
    // When several entries cover the same command, the last one given sets the delay.
    for (const auto &l : opts_.late)
        if (l.at.covers(kind, ordinal)) f.late_ms = l.ms;
    f.stray = any_covers(opts_.stray, kind, ordinal);
    f.silence = opts_.silent_at && opts_.silent_at->covers(kind, ordinal);
    f.hangup = opts_.hangup_at && opts_.hangup_at->covers(kind, ordinal);
    if (kind == CmdKind::Read && opts_.short_read && opts_.short_read->nth == ordinal)
        f.short_read = opts_.short_read->bytes;
    return f;
}

EventLog::~EventLog() {
    if (file_) std::fclose(file_);
}

bool EventLog::open(const std::string &path, std::string &error) {
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        error = "cannot open record file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void EventLog::record(const std::string &name, const std::string &fields) {
    if (file_) {
        std::fprintf(file_, "%s%s%s\n", name.c_str(), fields.empty() ? "" : " ", fields.c_str());
        std::fflush(file_);
    }
    // Stays 0 only for a name not seen before, which then enters the list with count 1.
    uint32_t count = 0;
    for (auto &[n, c] : counts_)
        if (n == name) count = ++c;
    if (count == 0) counts_.emplace_back(name, count = 1);
    if (trips(silent_after_, name, count)) silenced_ = true;
    if (trips(hangup_after_, name, count)) hangup_due_ = true;
}

}  // namespace sim
