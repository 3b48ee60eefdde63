/*
 * Turns a wire trace into a script and plays the device's side of it to a live host. make_script
 * splits the transfers into one stream of expected host bytes, the packet ends within it, and
 * answers tied to a count of packets. Replayer compares arriving bytes with that stream, stamps
 * each packet as it completes, and sends answers in trace order once their packets are in and
 * their delay has run. The first byte off the trace silences it for good.
 */
#include "replay.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr uint16_t WIRE_LINKTYPE = 147;
// No answer waits longer than this, whatever a damaged time stamp says.
constexpr auto MAX_DELAY = std::chrono::hours(1);

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// The comments the tracing port gives a transfer that failed.
bool failed_read(const pcapng::Transfer &t) { return starts_with(t.comment, "read of ") && ends_with(t.comment, " failed"); }
// A write cut short by the run's interruption is a failed write as well.
bool failed_write(const pcapng::Transfer &t) {
    return (starts_with(t.comment, "write of ") && ends_with(t.comment, " failed")) ||
           starts_with(t.comment, "interrupted by ");
}

// A stamp earlier than the origin counts as 0; the unsigned difference would otherwise wrap to a
// huge time.
uint64_t since(uint64_t t, uint64_t origin) { return t >= origin ? t - origin : 0; }

std::string hex(std::span<const uint8_t> bytes, bool more) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string s;
    for (const uint8_t b : bytes) {
        s.push_back(DIGITS[b >> 4]);
        s.push_back(DIGITS[b & 0xF]);
    }
    if (more) s += "...";
    return s;
}

// The fraction is padded to six digits: 1000042 gives 1.000042.
std::string seconds(uint64_t us) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return buf;
}

}  // namespace

bool make_script(const pcapng::Trace &trace, ReplayScript &script, std::string &error) {
    script = ReplayScript{};
    // An empty file reads as a trace of nothing; it is no wire trace either.
    if (trace.interfaces.empty()) {
        error = "no interface described, not a wire trace (147)";
        return false;
    }
    for (std::size_t i = 0; i < trace.interfaces.size(); ++i) {
        if (trace.interfaces[i].linkType != WIRE_LINKTYPE) {
            error = "interface " + std::to_string(i) + " has link type " +
                    std::to_string(trace.interfaces[i].linkType) + ", not a wire trace (147)";
            return false;
        }
    }
    const auto &xs = trace.transfers;
    const uint64_t origin = xs.empty() ? 0 : xs.front().timeUs;
    uint64_t anchor = origin;  // the time of the last host packet so far
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const auto &t = xs[i];
        if (t.interface >= trace.interfaces.size()) {
            error = "packet " + std::to_string(i + 1) + " belongs to interface " + std::to_string(t.interface) +
                    ", which the trace does not describe";
            return false;
        }
        script.end_time_us = std::max(script.end_time_us, since(t.timeUs, origin));
        if (!t.inbound) {
            // A failed write is not known to have left the host.
            if (failed_write(t) || t.bytes.empty()) continue;
            script.host.insert(script.host.end(), t.bytes.begin(), t.bytes.end());
            // end is a running total: packets of 4 and 3 bytes get ends 4 and 7. The number counts
            // every transfer of the trace, skipped ones too, so it can run ahead of the index in
            // packets.
            script.packets.push_back({script.host.size(), static_cast<uint32_t>(i + 1), since(t.timeUs, origin)});
            anchor = t.timeUs;
            continue;
        }
        if (t.bytes.empty()) continue;  // a read that timed out: nothing came
        ReplayScript::Answer a;
        // The count of host packets so far; 0 marks an answer that precedes them all, which keeps
        // a zero delay and is due at the replay's start.
        a.after = script.packets.size();
        a.bytes = t.bytes;
        // A read's time stamp is its end. What a failed read got came before
        // its time-out, so it goes out when that read began (the transfer
        // before it ended): sent at the time-out it would race the host's.
        const uint64_t ref = failed_read(t) && i > 0 ? xs[i - 1].timeUs : t.timeUs;
        if (a.after != 0) {
            // The cap is applied while the value is still unsigned, so the cast to int64_t cannot
            // turn a huge gap negative.
            const auto d = std::chrono::microseconds(static_cast<int64_t>(std::min<uint64_t>(
                since(ref, anchor), static_cast<uint64_t>(std::chrono::microseconds(MAX_DELAY).count()))));
            a.delay = d;
        }
        script.answers.push_back(std::move(a));
    }
    return true;
}

bool load_script(const std::string &path, ReplayScript &script, std::string &error) {
    pcapng::Trace trace;
    if (!pcapng::read_trace(path, trace, error)) return false;
    if (!make_script(trace, script, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

Replayer::Replayer(ReplayScript script, EventLog &events, AnswerSink sink, Clock::time_point start)
    : script_(std::move(script)), events_(events), sink_(std::move(sink)), start_(start) {
    arrived_.reserve(script_.packets.size());
}

// Takes batches of any size, since reads need not keep the trace's packet bounds. A batch that
// strays is not counted even in part: matched_ and arrived_ stay as they were, and no answer goes
// out for a packet it completed.
void Replayer::on_bytes(std::span<const uint8_t> bytes, Clock::time_point now) {
    if (silent_ || bytes.empty()) return;
    const auto expected = std::span<const uint8_t>(script_.host).subspan(matched_);
    const std::size_t n = std::min(bytes.size(), expected.size());
    const auto diff = std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), expected.begin());
    const auto same = static_cast<std::size_t>(diff.first - bytes.begin());
    // Catches a differing byte and also bytes beyond the end of the stream, where n is smaller
    // than the batch.
    if (same < bytes.size()) {
        mismatch(matched_ + same, bytes.subspan(same));
        return;
    }
    matched_ += n;
    // One batch may complete several packets or none. With ends 4 and 7, reaching 5 stamps the
    // first packet and reaching 7 the second.
    while (arrived_.size() < script_.packets.size() && script_.packets[arrived_.size()].end <= matched_)
        arrived_.push_back(now);
    on_idle(now);
}

// Needs a.after <= arrived_.size(), which both callers check first.
Clock::time_point Replayer::due(const ReplayScript::Answer &a) const {
    return (a.after == 0 ? start_ : arrived_[a.after - 1]) + a.delay;
}

void Replayer::on_idle(Clock::time_point now) {
    while (!silent_ && next_answer_ < script_.answers.size()) {
        const auto &a = script_.answers[next_answer_];
        // Stops at the first answer that must wait, so a later one never overtakes it, even if its
        // own delay is shorter.
        if (a.after > arrived_.size() || due(a) > now) break;
        sink_(a.bytes);
        ++next_answer_;
    }
    // complete_ keeps this event to one per run. The replay still listens afterwards, and further
    // host bytes are a mismatch.
    if (!silent_ && !complete_ && matched_ == script_.host.size() && next_answer_ == script_.answers.size()) {
        complete_ = true;
        events_.record("replay_complete", "packets=" + std::to_string(script_.packets.size()) +
                                              " host_bytes=" + std::to_string(script_.host.size()));
    }
}

std::optional<Clock::time_point> Replayer::idle_deadline() const {
    // With nullopt the serving loop polls without a time-out, as only host bytes can then move the
    // replay on. A time already past is returned as it is; the loop clamps it to no wait.
    if (silent_ || next_answer_ >= script_.answers.size()) return std::nullopt;
    const auto &a = script_.answers[next_answer_];
    if (a.after > arrived_.size()) return std::nullopt;
    return due(a);
}

// `at` is the host stream's offset of the first byte off the trace, the start of `received`.
void Replayer::mismatch(std::size_t at, std::span<const uint8_t> received) {
    // Nothing resets this, so at most one mismatch is recorded and no further answer is sent.
    silent_ = true;
    const auto shown = received.first(std::min(received.size(), MISMATCH_SHOWN));
    std::string fields;
    // Finds the first packet whose end lies beyond at. With ends 4 and 7, at 4 is offset 0 of the
    // second packet, and at 5 is offset 1 with two bytes expected.
    const auto p = std::upper_bound(script_.packets.begin(), script_.packets.end(), at,
                                    [](std::size_t off, const ReplayScript::HostPacket &hp) { return off < hp.end; });
    // The whole stream had matched and the host sent more, so there is no packet to name and
    // nothing expected.
    if (p == script_.packets.end()) {
        fields = "packet=end time=" + seconds(script_.end_time_us) + " offset=0 expected= received=" +
                 hex(shown, received.size() > shown.size());
    } else {
        const std::size_t begin = p == script_.packets.begin() ? 0 : std::prev(p)->end;
        const auto want = std::span<const uint8_t>(script_.host).subspan(at, p->end - at);
        const auto want_shown = want.first(std::min(want.size(), MISMATCH_SHOWN));
        fields = "packet=" + std::to_string(p->packet) + " time=" + seconds(p->time_us) +
                 " offset=" + std::to_string(at - begin) + " expected=" + hex(want_shown, want.size() > want_shown.size()) +
                 " received=" + hex(shown, received.size() > shown.size());
    }
    events_.record("replay_mismatch", fields);
    std::fprintf(stderr, "quillo-sim: replay_mismatch %s\n", fields.c_str());
}

}  // namespace sim
