// The station's view on standard error (see view.h).
#include "view.h"

#include <algorithm>

#include "utils.h"

namespace station {
namespace {

constexpr std::size_t BAR_CELLS = 20;
constexpr std::size_t STAGE_WIDTH = 20;    // "burning OTHER1 100 %"
constexpr std::size_t RATE_WIDTH = 12;     // "1234.5 KiB/s"
constexpr std::size_t ELAPSED_WIDTH = 9;   // "12345.6 s"
constexpr std::size_t NAME_WANTED = 20;    // what the name keeps before the rate and the bar go
constexpr std::size_t NAME_FLOOR = 8;      // below this the row is cut instead
constexpr TerminalSize UNKNOWN_SIZE{80, 24};
constexpr std::string_view ELLIPSIS = "...";

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// --- text as the terminal shows it ------------------------------------------

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at` (0: none) and its code
// point. The second byte's range excludes overlong forms, surrogates and
// code points past U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t at, char32_t &cp) {
    struct Lead {
        unsigned char first, last, bits, low, high;
        std::size_t length;
    };
    static constexpr Lead LEADS[] = {
        {0xC2, 0xDF, 0x1F, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0x0F, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x0F, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x0F, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x0F, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x07, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x07, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x07, 0x80, 0x8F, 4},
    };
    const auto c = static_cast<unsigned char>(text[at]);
    for (const Lead &lead : LEADS) {
        if (c < lead.first || c > lead.last) continue;
        if (at + lead.length > text.size()) return 0;
        cp = c & lead.bits;
        for (std::size_t i = 1; i < lead.length; ++i) {
            const auto b = static_cast<unsigned char>(text[at + i]);
            if (!continuation(b) || (i == 1 && (b < lead.low || b > lead.high))) return 0;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        return lead.length;
    }
    return 0;
}

// One character's bytes and columns at `at` of a terminal_text().
std::size_t char_length(std::string_view shown, std::size_t at, std::size_t &columns) {
    char32_t cp = 0;
    const std::size_t n = static_cast<unsigned char>(shown[at]) < 0x80 ? 1 : utf8_length(shown, at, cp);
    columns = n > 1 && cp >= 0x1100 ? 2 : 1;  // East Asian and emoji ranges start there: never too few
    return n == 0 ? 1 : n;
}

// The longest head of `shown` within `columns`.
std::string cut_columns(std::string_view shown, std::size_t columns) {
    std::size_t at = 0, used = 0;
    while (at < shown.size()) {
        std::size_t w = 0;
        const std::size_t n = char_length(shown, at, w);
        if (used + w > columns) break;
        used += w;
        at += n;
    }
    return std::string(shown.substr(0, at));
}

// The longest tail of `shown` within `columns`.
std::string tail_columns(std::string_view shown, std::size_t columns) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0, w = 0; at < shown.size(); at += char_length(shown, at, w)) starts.push_back(at);
    std::size_t used = 0, from = shown.size();
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        std::size_t w = 0;
        char_length(shown, *it, w);
        if (used + w > columns) break;
        used += w;
        from = *it;
    }
    return std::string(shown.substr(from));
}

std::string pad_right(std::string text, std::size_t columns) {
    const std::size_t have = text_columns(text);
    if (have < columns) text.append(columns - have, ' ');
    return text;
}

std::string pad_left(const std::string &text, std::size_t columns) {
    const std::size_t have = text_columns(text);
    return have < columns ? std::string(columns - have, ' ') + text : text;
}

// --- one device's row --------------------------------------------------------

// The stage without its percentage: a new kind is a new plain line.
std::string stage_kind(const DeviceSnapshot &s) {
    const std::string text = stage_text(s);
    if (s.outcome != Outcome::Running || !s.hasStage || s.last.stage != ProgressStage::ImageDownload) return text;
    const auto percent = text.rfind(' ');  // "burning AP 42 %" -> "burning AP"
    return text.substr(0, text.rfind(' ', percent - 1));
}

// A stage whose bytes are the device's work, not the way there.
bool work_stage(ProgressStage stage) {
    return stage == ProgressStage::ImageDownload || stage == ProgressStage::Erase || stage == ProgressStage::ReadMemory;
}

// Running: the current stage's bytes; done: full; ended otherwise: the bytes
// of the work that reached the device (nothing for one that never answered).
std::string bar(const DeviceSnapshot &s) {
    std::size_t filled = 0;
    const bool counted = s.hasStage && s.last.total != 0 && (s.outcome == Outcome::Running || work_stage(s.last.stage));
    if (s.outcome == Outcome::Ok) filled = BAR_CELLS;
    else if (counted) filled = static_cast<std::size_t>(std::min(s.last.done, s.last.total) * BAR_CELLS / s.last.total);
    return "[" + std::string(filled, '#') + std::string(BAR_CELLS - filled, '.') + "]";
}

// The bytes reported over the last RATE_WINDOW, between reports, so that the
// rate neither lags behind the line nor sinks while a chunk is on its way.
std::string rate(const DeviceSnapshot &s) {
    if (s.outcome != Outcome::Running || !s.hasStage || s.last.total == 0 || s.recent.size() < 2) return "";
    const ProgressSample &from = s.recent.front(), &to = s.recent.back();
    const double secs = seconds_between(from.at, to.at);
    if (secs <= 0 || to.done < from.done) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB/s", static_cast<double>(to.done - from.done) / 1024.0 / secs);
    return text;
}

RowParts row_parts(const ViewRow &row, Clock::time_point now) {
    const DeviceSnapshot &s = row.snapshot;
    const Clock::time_point end = s.outcome == Outcome::Running ? now : s.ended;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", s.started ? seconds_between(s.begun, end) : 0.0);
    const bool failed = s.outcome == Outcome::Failed && !s.firstError.empty();
    return {terminal_text(row.name), stage_text(s), bar(s), rate(s), elapsed,
            failed ? terminal_text(s.firstError) : std::string()};
}

std::size_t rest_width(bool withRate, bool withBar) {
    return 2 + STAGE_WIDTH + (withBar ? 1 + BAR_CELLS + 2 : 0) + (withRate ? 1 + RATE_WIDTH : 0) + 1 + ELAPSED_WIDTH;
}

// --- the screen --------------------------------------------------------------

// "16 devices: 9 passed, 1 failed, 4 at work, 2 waiting, 3 not shown", the
// title shortened first, then left out.
std::string counts_line(const std::string &title, const std::vector<ViewRow> &rows, std::size_t hidden,
                        std::size_t columns) {
    int passed = 0, failed = 0, interrupted = 0, working = 0, waiting = 0;
    for (const ViewRow &r : rows) {
        const Outcome o = r.snapshot.outcome;
        passed += o == Outcome::Ok;
        failed += o == Outcome::Failed;
        interrupted += o == Outcome::Interrupted;
        working += o == Outcome::Running;
        waiting += o == Outcome::Waiting;
    }
    std::string counts = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    if (interrupted) counts += ", " + std::to_string(interrupted) + " interrupted";
    counts += ", " + std::to_string(working) + " at work";
    if (waiting) counts += ", " + std::to_string(waiting) + " waiting";
    if (hidden) counts += ", " + std::to_string(hidden) + " not shown";
    const std::string head = title.empty()
                                 ? std::to_string(rows.size()) + (rows.size() == 1 ? " device" : " devices")
                                 : terminal_text(title);
    const std::size_t room = columns > text_columns(counts) + 2 ? columns - text_columns(counts) - 2 : 0;
    if (room < NAME_FLOOR) return cut_columns(counts, columns);  // the counts matter more
    return shorten_middle(head, room) + ": " + counts;
}

// Which rows fit `room` lines, in the order they began; how many did not.
std::vector<std::size_t> rows_to_show(const std::vector<ViewRow> &rows, std::size_t room, std::size_t &hidden) {
    // A board flashed again is shown by its latest flash.
    std::map<std::string_view, std::size_t> latest;
    for (std::size_t i = 0; i < rows.size(); ++i) latest[rows[i].name] = i;
    std::vector<std::size_t> candidates;
    for (const auto &entry : latest) candidates.push_back(entry.second);
    std::sort(candidates.begin(), candidates.end());
    const auto rank = [&](std::size_t i) {
        const Outcome o = rows[i].snapshot.outcome;
        return o == Outcome::Running ? 0 : o == Outcome::Waiting ? 1 : 2;
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return rank(a) == 2 && rows[a].snapshot.ended > rows[b].snapshot.ended;  // the most recent first
    });
    hidden = candidates.size() > room ? candidates.size() - room : 0;
    candidates.resize(candidates.size() - hidden);
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

}  // namespace

std::string terminal_text(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::string plain = escape_controls(text);
    std::string out;
    out.reserve(plain.size());
    for (std::size_t at = 0; at < plain.size();) {
        char32_t cp = 0;
        const auto c = static_cast<unsigned char>(plain[at]);
        const std::size_t n = c < 0x80 ? 1 : utf8_length(plain, at, cp);
        if (n == 1 || (n > 1 && cp >= 0xA0)) {
            out.append(plain, at, n);
            at += n;
            continue;
        }
        for (const std::size_t end = at + (n == 0 ? 1 : n); at < end; ++at) {
            const auto b = static_cast<unsigned char>(plain[at]);
            out += {'\\', 'x', HEX[b >> 4], HEX[b & 15]};
        }
    }
    return out;
}

std::size_t text_columns(std::string_view shown) {
    std::size_t columns = 0;
    for (std::size_t at = 0, w = 0; at < shown.size(); columns += w) at += char_length(shown, at, w);
    return columns;
}

std::string shorten_middle(std::string_view shown, std::size_t columns) {
    if (text_columns(shown) <= columns) return std::string(shown);
    if (columns <= ELLIPSIS.size()) return cut_columns(shown, columns);
    // The tail carries more of a by-id name's difference (serial, interface, port).
    const std::size_t keep = columns - ELLIPSIS.size(), head = keep / 3;
    return cut_columns(shown, head) + std::string(ELLIPSIS) + tail_columns(shown, keep - head);
}

RowLayout row_layout(std::size_t longestName, std::size_t columns) {
    const std::size_t wanted = std::min(longestName, NAME_WANTED);
    for (const auto &[withRate, withBar] : {std::pair{true, true}, {false, true}, {false, false}}) {
        const std::size_t rest = rest_width(withRate, withBar);
        if (columns >= rest + wanted) return {std::min(longestName, columns - rest), withRate, withBar};
    }
    const std::size_t rest = rest_width(false, false);
    return {std::min(longestName, std::max(columns > rest ? columns - rest : 0, NAME_FLOOR)), false, false};
}

std::string fit_row(const RowParts &parts, const RowLayout &layout, std::size_t columns) {
    const std::string name = pad_right(shorten_middle(parts.name, layout.nameWidth), layout.nameWidth) + "  ";
    const std::string bar = layout.bar ? " " + parts.bar : "";
    const std::string aligned = name + pad_right(parts.stage, STAGE_WIDTH) + bar +
                                (layout.rate ? " " + pad_left(parts.rate, RATE_WIDTH) : "") + " " +
                                pad_left(parts.elapsed, ELAPSED_WIDTH);
    if (parts.error.empty()) return cut_columns(aligned, columns);
    const std::string withError = aligned + "  " + parts.error;
    if (text_columns(withError) <= columns) return withError;
    // The error matters more than the columns lining up and the time.
    return cut_columns(name + parts.stage + bar + "  " + parts.error, columns);
}

std::vector<std::string> view_lines(const std::string &title, const std::vector<ViewRow> &rows, TerminalSize size,
                                    Clock::time_point now, const std::string &status) {
    const std::size_t columns = static_cast<std::size_t>(size.columns > 0 ? size.columns : UNKNOWN_SIZE.columns);
    const std::size_t height = static_cast<std::size_t>(size.rows > 0 ? size.rows : UNKNOWN_SIZE.rows);
    // The cursor waits on the line below the last: it must be on screen too.
    const std::size_t heads = status.empty() ? 1 : 2;  // the counts, and the record's state under them
    const std::size_t room = height > heads + 1 ? height - heads - 1 : 0;
    std::size_t hidden = 0;
    const std::vector<std::size_t> shown = rows_to_show(rows, room, hidden);
    std::vector<RowParts> parts;
    std::size_t longest = 0;
    for (const std::size_t i : shown) {
        parts.push_back(row_parts(rows[i], now));
        longest = std::max(longest, text_columns(parts.back().name));
    }
    std::vector<std::string> lines{counts_line(title, rows, hidden, columns)};
    if (!status.empty() && height > 2) lines.push_back(cut_columns(terminal_text(status), columns));
    const RowLayout layout = row_layout(longest, columns);
    for (const RowParts &p : parts) lines.push_back(fit_row(p, layout, columns));
    return lines;
}

View::View(std::FILE *out, bool terminal, std::string watchTitle)
    : out_(out), terminal_(terminal), watchTitle_(std::move(watchTitle)) {}

void View::plain_line(const std::string &name, const std::string &text) {
    std::fprintf(out_, "%s: %s\n", terminal_text(name).c_str(), terminal_text(text).c_str());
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
    if (s.steppedDownTo != shown.steppedDownTo) {
        shown.steppedDownTo = s.steppedDownTo;
        plain_line(name, "line failing, agent now at " + std::to_string(s.steppedDownTo) + " baud");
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
    std::vector<ViewRow> rows;
    for (const DeviceRun *r : runs) rows.push_back({r->device().name, r->snapshot()});
    const std::vector<std::string> lines =
        view_lines(watchTitle_, rows, stderr_terminal_size(), Clock::now(), statusLine_ ? statusLine_() : "");
    // Back to the counts line; what a shorter view leaves below is cleared.
    std::string screen = "\r";
    if (drawnLines_ > 0) screen += "\x1b[" + std::to_string(drawnLines_) + "A";
    for (const std::string &line : lines) screen += "\r\x1b[2K" + line + "\n";
    screen += "\x1b[J";
    std::fwrite(screen.data(), 1, screen.size(), out_);
    std::fflush(out_);
    drawnLines_ = lines.size();
}

void View::finish(const std::vector<const DeviceRun *> &runs) { redraw(runs); }

}  // namespace station
