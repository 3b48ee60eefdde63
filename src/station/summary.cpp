// The station's summary (see summary.h).
#include "summary.h"

#include <algorithm>
#include <set>
#include <string>

#include "view.h"

namespace station {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string padded(std::string text, std::size_t columns) {
    const std::size_t have = text_columns(text);
    if (have < columns) text.append(columns - have, ' ');
    return text;
}

struct SummaryRow {
    std::string name, serial;
    DeviceSnapshot s;
};

std::string counts_text(const std::vector<const DeviceRun *> &runs) {
    const Counts c = count_outcomes(runs);
    std::set<std::string> boards;
    for (const DeviceRun *r : runs) boards.insert(r->device().name);
    const auto flashes = static_cast<std::size_t>(c.total());
    std::string text = flashes == boards.size()
                           ? std::to_string(flashes) + (flashes == 1 ? " device" : " devices")
                           : std::to_string(flashes) + " flashes of " + std::to_string(boards.size()) +
                                 (boards.size() == 1 ? " board" : " boards");
    text += ": " + std::to_string(c.ok) + " ok, " + std::to_string(c.failed) + " failed";
    if (c.interrupted) text += ", " + std::to_string(c.interrupted) + " interrupted";
    return text;
}

}  // namespace

const char *outcome_text(Outcome o) {
    switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::Failed: return "failed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::Waiting: return "not run";
    case Outcome::Running: return "running";
    }
    return "";
}

Counts count_outcomes(const std::vector<const DeviceRun *> &runs) {
    Counts c;
    for (const DeviceRun *r : runs) {
        switch (r->snapshot().outcome) {
        case Outcome::Ok: ++c.ok; break;
        case Outcome::Failed: ++c.failed; break;
        default: ++c.interrupted; break;  // stopped, or never begun
        }
    }
    return c;
}

bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!is_digit(a[i]) || !is_digit(b[j])) {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i, ++j;
            continue;
        }
        std::size_t ie = i, je = j;
        while (ie < a.size() && is_digit(a[ie])) ++ie;
        while (je < b.size() && is_digit(b[je])) ++je;
        std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
        x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
        y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
        if (x.size() != y.size()) return x.size() < y.size();
        if (x != y) return x < y;
        if (ie - i != je - j) return ie - i < je - j;  // equal values: "2" before "02"
        i = ie, j = je;
    }
    return a.size() - i < b.size() - j;
}

void print_summary(std::FILE *out, const std::vector<const DeviceRun *> &runs, const SummaryOptions &options) {
    std::vector<SummaryRow> rows;
    std::size_t nameWidth = 6, serialWidth = 6;
    for (const DeviceRun *r : runs) {
        const std::string &serial = r->device().adapterSerial;
        rows.push_back({terminal_text(r->device().name), serial.empty() ? "-" : terminal_text(serial), r->snapshot()});
        nameWidth = std::max(nameWidth, text_columns(rows.back().name));
        serialWidth = std::max(serialWidth, text_columns(rows.back().serial));
    }
    // A board's later flashes stay after its earlier ones.
    if (!options.givenOrder)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const SummaryRow &a, const SummaryRow &b) { return natural_less(a.name, b.name); });
    std::fprintf(out, "%s  %s  %-11s  %8s  %s\n", padded("DEVICE", nameWidth).c_str(),
                 padded("SERIAL", serialWidth).c_str(), "RESULT", "TIME", "FIRST ERROR");
    for (const SummaryRow &r : rows) {
        const double secs = r.s.started ? std::chrono::duration<double>(r.s.ended - r.s.begun).count() : 0.0;
        std::fprintf(out, "%s  %s  %-11s  %6.1f s  %s\n", padded(r.name, nameWidth).c_str(),
                     padded(r.serial, serialWidth).c_str(), outcome_text(r.s.outcome), secs,
                     r.s.outcome == Outcome::Ok ? "" : terminal_text(r.s.firstError).c_str());
    }
    if (options.recordRun)
        std::fprintf(out, "record: run %lld in %s\n", static_cast<long long>(*options.recordRun),
                     terminal_text(options.recordPath).c_str());
    std::fprintf(out, "%s\n", counts_text(runs).c_str());
    std::fflush(out);
}

}  // namespace station
