// The station's view on standard error (see view.h).
#include "view.h"

#include <algorithm>
#include <cinttypes>

namespace station {
namespace {

constexpr int BAR_WIDTH = 20;
constexpr std::size_t LINE_MAX = 160;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The stage without its percentage: a new kind is a new plain line.
std::string stage_kind(const DeviceSnapshot &s) {
    const std::string text = stage_text(s);
    if (s.outcome != Outcome::Running || !s.hasStage || s.last.stage != ProgressStage::ImageDownload) return text;
    const auto percent = text.rfind(' ');  // "burning AP 42 %" -> "burning AP"
    return text.substr(0, text.rfind(' ', percent - 1));
}

std::string bar(const DeviceSnapshot &s) {
    int filled = 0;
    if (s.outcome == Outcome::Ok) filled = BAR_WIDTH;
    else if (s.hasStage && s.last.total != 0)
        filled = static_cast<int>(s.last.done * BAR_WIDTH / s.last.total);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.') + "]";
}

std::string rate(const DeviceSnapshot &s, Clock::time_point now) {
    if (s.outcome != Outcome::Running || !s.hasStage || s.last.total == 0) return "";
    const double secs = seconds_between(s.stageBegun, now);
    if (secs <= 0) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB/s", static_cast<double>(s.last.done) / 1024.0 / secs);
    return text;
}

}  // namespace

std::string live_line(const std::string &name, std::size_t nameWidth, const DeviceSnapshot &s, Clock::time_point now) {
    const Clock::time_point end = s.outcome == Outcome::Running ? now : s.ended;
    const double elapsed = s.started ? seconds_between(s.begun, end) : 0.0;
    char text[LINE_MAX + 64];
    std::snprintf(text, sizeof text, "%-*s  %-20s %s %12s %7.1f s", static_cast<int>(nameWidth), name.c_str(),
                  stage_text(s).c_str(), bar(s).c_str(), rate(s, now).c_str(), elapsed);
    std::string line = text;
    if (s.outcome == Outcome::Failed && !s.firstError.empty()) line += "  " + s.firstError;
    if (line.size() > LINE_MAX) line.resize(LINE_MAX);
    return line;
}

View::View(std::FILE *out, bool terminal, std::string watchTitle)
    : out_(out), terminal_(terminal), watchTitle_(std::move(watchTitle)) {}

void View::plain_line(const std::string &name, const std::string &text) {
    std::fprintf(out_, "%s: %s\n", name.c_str(), text.c_str());
    std::fflush(out_);
}

void View::on_event(const DeviceRun &run, const DeviceSnapshot &s) {
    if (terminal_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    Shown &shown = shown_[&run];
    const std::string &name = run.device().name;
    if (s.outcome == Outcome::Waiting || shown.ended) return;
    if (s.outcome != Outcome::Running) {
        shown.ended = true;
        const double secs = s.started ? seconds_between(s.begun, s.ended) : 0.0;
        char took[32];
        std::snprintf(took, sizeof took, " (%.1f s)", secs);
        if (s.outcome == Outcome::Ok) plain_line(name, std::string("done") + took);
        else if (s.outcome == Outcome::Interrupted) plain_line(name, std::string("interrupted") + took);
        else plain_line(name, "FAILED" + std::string(took) + (s.firstError.empty() ? "" : ": " + s.firstError));
        return;
    }
    const std::string kind = s.hasStage ? stage_kind(s) : "start";
    if (kind != shown.stageKind) {
        shown.stageKind = kind;
        shown.quarter = 0;
        plain_line(name, kind);
    }
    if (s.hasStage && s.last.stage == ProgressStage::ImageDownload && s.last.total != 0) {
        const int quarter = static_cast<int>(s.last.done * 4 / s.last.total);
        if (quarter > shown.quarter) {
            shown.quarter = quarter;
            plain_line(name, stage_text(s));
        }
    }
}

void View::redraw(const std::vector<const DeviceRun *> &runs) {
    if (!terminal_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t width = 0;
    for (const DeviceRun *r : runs) width = std::max(width, r->device().name.size());
    width = std::min<std::size_t>(width, 48);
    std::string screen;
    if (drawnLines_ > 0) screen += "\x1b[" + std::to_string(drawnLines_) + "A";
    int lines = 0;
    const auto now = Clock::now();
    if (!watchTitle_.empty()) {
        int passed = 0, failed = 0;
        for (const DeviceRun *r : runs) {
            const Outcome o = r->snapshot().outcome;
            passed += o == Outcome::Ok;
            failed += o == Outcome::Failed || o == Outcome::Interrupted;
        }
        screen += "\r\x1b[2K" + watchTitle_ + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) +
                  " failed\n";
        ++lines;
    }
    if (statusLine_) {
        screen += "\r\x1b[2K" + statusLine_() + "\n";
        ++lines;
    }
    for (const DeviceRun *r : runs) {
        screen += "\r\x1b[2K" + live_line(r->device().name, width, r->snapshot(), now) + "\n";
        ++lines;
    }
    std::fwrite(screen.data(), 1, screen.size(), out_);
    std::fflush(out_);
    drawnLines_ = lines;
}

void View::finish(const std::vector<const DeviceRun *> &runs) { redraw(runs); }

}  // namespace station
