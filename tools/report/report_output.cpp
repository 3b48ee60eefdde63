// quillo-report's four forms (see report.h): an aligned table, CSV, JSON, and
// one self-contained HTML page (its tables and an SVG chart of volume and
// yield per hour; no script, nothing fetched).
#include <cJSON.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "report.h"

namespace report {
namespace {

// Renders a finished Report as an aligned table, CSV, JSON or an HTML page. All four writers take
// their groups from sections, so they agree on which groups exist and in what order. The table and
// the page also share heads and cells, whereas CSV and JSON write the counts field by field.
// Escaping is left to the last step: the helpers return raw text, and each writer quotes or
// escapes it for its own format. The page adds a chart drawn by svg_chart.
struct Section {
    std::string title;  // as the table and the page head it
    std::string name;   // as CSV and JSON name it
    // Points into the Report given to sections and owns nothing, so that Report must outlive the
    // Section.
    const std::vector<Counts> *rows;
    bool failures;      // rows count failed runs only
};

// A group added here appears in all four forms. Its title is for readers and may change with the
// bucket, while its name becomes the CSV section and the JSON key.
std::vector<Section> sections(const Report &r) {
    std::vector<Section> out = {
        {"STATION", "by_station", &r.byStation, false},
        {r.bucket == "day" ? "DAY (UTC)" : "HOUR (UTC)", r.bucket == "day" ? "by_day" : "by_hour", &r.byTime, false},
        {"ADAPTER SERIAL", "by_adapter", &r.byAdapter, false},
        {"IMAGE (TYPE SHA-256)", "by_image", &r.byImage, false},
    };
    // Without error classes in the record the section is left out altogether, not shown empty.
    if (r.hasErrorClass) out.push_back({"FAILURES BY ERROR CLASS", "failures_by_class", &r.failuresByClass, true});
    out.push_back({"FAILURES BY FIRST ERROR LINE", "failures_by_error", &r.failuresByError, true});
    return out;
}

// Yield for readers: 47 ok and 3 failed give 0.94 and so "94.0 %". A dash stands for a yield that
// does not exist, which keeps it apart from 0.0 %.
std::string percent(const Counts &c) {
    const auto y = c.yield();
    if (!y) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", *y * 100.0);
    return text;
}

// Yield for programs: the same 0.94 becomes "0.9400", and a yield that does not exist leaves the
// CSV field empty.
std::string fraction(const Counts &c) {
    const auto y = c.yield();
    if (!y) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", *y);
    return text;
}

// Must stay in step with heads in number and order of columns. as_table sizes its width list from
// the heading row, so a longer row of cells would index past its end.
std::vector<std::string> cells(const Counts &c, bool failures) {
    if (failures) return {c.key, std::to_string(c.runs)};
    return {c.key,
            std::to_string(c.runs),
            std::to_string(c.ok),
            std::to_string(c.failed),
            std::to_string(c.interrupted),
            std::to_string(c.unfinished),
            percent(c)};
}

std::vector<std::string> heads(const Section &s) {
    if (s.failures) return {s.title, "RUNS"};
    return {s.title, "RUNS", "OK", "FAILED", "INTERRUPTED", "UNFINISHED", "FIRST-PASS YIELD"};
}

// Each part brings its own leading blank, so the result can be appended straight after other text;
// a range open at both ends adds nothing.
std::string range_text(const Range &r) {
    std::string out;
    if (!r.since.empty()) out += " since " + r.since;
    if (!r.until.empty()) out += " until " + r.until;
    return out;
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// AP "x", 2 becomes "AP ""x"", 2".
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Works through the input one character at a time, so the ampersands it puts in are not escaped
// again. Calling it twice on the same text would do that.
std::string html_escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Lets a unique_ptr free a cJSON tree. cJSON_Delete takes the children along, so the root alone
// needs an owner.
struct DeleteJson {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// The caller owns the object returned and has to attach it to a tree or delete it. For failure
// groups it stops after key and runs, the other counts having no meaning there.
cJSON *json_counts(const Counts &c, bool failures) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "key", c.key.c_str());
    cJSON_AddNumberToObject(o, "runs", c.runs);
    if (failures) return o;
    cJSON_AddNumberToObject(o, "ok", c.ok);
    cJSON_AddNumberToObject(o, "failed", c.failed);
    cJSON_AddNumberToObject(o, "interrupted", c.interrupted);
    cJSON_AddNumberToObject(o, "unfinished", c.unfinished);
    const auto y = c.yield();
    // A yield that does not exist is written as null, so that readers of the JSON cannot take it
    // for 0.
    cJSON_AddItemToObject(o, "first_pass_yield", y ? cJSON_CreateNumber(*y) : cJSON_CreateNull());
    return o;
}

// Volume (bars: ok in green on top of the rest) and first-pass yield (line,
// right axis) per hour.
std::string svg_chart(const std::vector<Counts> &hours) {
    // The margins hold the title, axis labels and slanted hour labels, leaving a plot of 768 by
    // 220 whose baseline is at y = 256.
    constexpr int W = 880, H = 320, LEFT = 56, RIGHT = 56, TOP = 36, BOTTOM = 64;
    const int plotW = W - LEFT - RIGHT, plotH = H - TOP - BOTTOM;
    // Starts at 1 because the bar heights are divided by it; a list without runs would otherwise
    // divide by zero.
    unsigned most = 1;
    for (const Counts &c : hours) most = std::max(most, c.runs);
    // Width given to one hour: 24 hours get 32 units each.
    const double slot = hours.empty() ? plotW : static_cast<double>(plotW) / static_cast<double>(hours.size());
    char buf[512];
    std::string svg = "<svg width=\"" + std::to_string(W) + "\" height=\"" +
                      std::to_string(H) + "\" viewBox=\"0 0 " + std::to_string(W) + " " + std::to_string(H) +
                      "\" role=\"img\" aria-label=\"device runs and first-pass yield per hour\">\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
                      "<text x=\"" + std::to_string(LEFT) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">"
                      "Device runs and first-pass yield per hour (UTC)</text>\n";
    for (int i = 0; i <= 4; ++i) {  // grid: runs on the left, yield on the right
        // SVG counts y downwards, so heights are taken off the baseline: i = 0 lies at 256, i = 1
        // at 201 and i = 4 at 36. With most = 10 the left labels run 0, 2.5, 5, 7.5, 10 beside 0
        // to 100 % on the right.
        const double y = TOP + plotH - plotH * i / 4.0;
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                      "<text x=\"%d\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%g</text>"
                      "<text x=\"%d\" y=\"%.1f\" font-size=\"11\">%d %%</text>\n",
                      LEFT, y, LEFT + plotW, y, LEFT - 6, y + 4, static_cast<double>(most) * i / 4.0, LEFT + plotW + 6, y + 4, i * 25);
        svg += buf;
    }
    std::string line;
    for (std::size_t i = 0; i < hours.size(); ++i) {
        const Counts &c = hours[i];
        // The bar fills the middle 70 % of its slot: in a slot of 32 it is 22.4 wide and starts
        // 4.8 in.
        const double x = LEFT + slot * static_cast<double>(i) + slot * 0.15, w = slot * 0.7;
        // With most = 10, an hour of 10 runs and 8 ok gives heights of 220 and 176. The green bar
        // stands on the baseline and reaches up to y = 80; the other 44 are stacked above it, up
        // to y = 36.
        const double hAll = plotH * c.runs / static_cast<double>(most), hOk = plotH * c.ok / static_cast<double>(most);
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#e07a5f\"/>"
                      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#81b29a\"/>\n",
                      x, TOP + plotH - hAll, w, hAll - hOk, x, TOP + plotH - hOk, w, hOk);
        svg += buf;
        // Up to 24 hours are all labelled; beyond that the labels are thinned so as not to
        // overlap. 48 hours give a step of 5 and so 10 labels.
        if (hours.size() <= 24 || i % (hours.size() / 12 + 1) == 0) {
            std::snprintf(buf, sizeof buf,
                          "<text x=\"%.1f\" y=\"%d\" font-size=\"10\" text-anchor=\"end\" "
                          "transform=\"rotate(-40 %.1f %d)\">%s</text>\n",
                          x + w / 2, TOP + plotH + 14, x + w / 2, TOP + plotH + 14, html_escaped(c.key).c_str());
            svg += buf;
        }
        // An hour without a yield gets neither dot nor point, so the line runs straight from the
        // hour before to the one after.
        if (const auto y = c.yield()) {
            std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x + w / 2, TOP + plotH - plotH * *y);
            line += buf;
            std::snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"#3d405b\"/>\n", x + w / 2,
                          TOP + plotH - plotH * *y);
            svg += buf;
        }
    }
    // Added after the loop because SVG paints in document order: the line has to come after the
    // bars to lie over them.
    if (!line.empty())
        svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#3d405b\" stroke-width=\"2\"/>\n";
    // The legend is placed back from the right edge, in the band above the plot that also holds
    // the title.
    std::snprintf(buf, sizeof buf,
                  "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"#81b29a\"/>"
                  "<text x=\"%d\" y=\"%d\" font-size=\"12\">ok</text>"
                  "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"#e07a5f\"/>"
                  "<text x=\"%d\" y=\"%d\" font-size=\"12\">not ok</text>"
                  "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#3d405b\" stroke-width=\"2\"/>"
                  "<text x=\"%d\" y=\"%d\" font-size=\"12\">first-pass yield</text>\n",
                  W - 330, 12, W - 314, 22, W - 280, 12, W - 264, 22, W - 200, 18, W - 180, 18, W - 174, 22);
    svg += buf;
    return svg + "</svg>\n";
}

}  // namespace

// Each section is gathered as text first, since a column's width is known only once its heading
// and all its cells have been seen. Widths are worked out per section, so columns need not line up
// between sections.
std::string as_table(const Report &r) {
    std::string out = "quillo-report: " + std::to_string(r.total.runs) + " device runs" + range_text(r.range) +
                      ", first-pass yield " + percent(r.total) + "\n";
    for (const Section &s : sections(r)) {
        std::vector<std::vector<std::string>> rows = {heads(s)};
        for (const Counts &c : *s.rows) rows.push_back(cells(c, s.failures));
        std::vector<std::size_t> width(rows[0].size(), 0);
        for (const auto &row : rows)
            for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
        out += "\n";
        for (const auto &row : rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const std::string pad(width[i] - row[i].size(), ' ');
                line += i == 0 ? row[i] + pad : "  " + pad + row[i];  // keys left, numbers right
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
    }
    return out;
}

// Puts all groups into one flat table, with the first column telling them apart, so each row must
// have the eight columns of the heading.
std::string as_csv(const Report &r) {
    std::string out = "section,key,runs,ok,failed,interrupted,unfinished,first_pass_yield\n";
    const auto row = [&](const std::string &section, const Counts &c, bool failures) {
        out += section + "," + csv_field(c.key) + "," + std::to_string(c.runs);
        // Section, key and runs are followed by five empty fields, which makes up the eight.
        if (failures) out += ",,,,,\n";
        else
            out += "," + std::to_string(c.ok) + "," + std::to_string(c.failed) + "," + std::to_string(c.interrupted) +
                   "," + std::to_string(c.unfinished) + "," + fraction(c) + "\n";
    };
    row("total", r.total, false);
    for (const Section &s : sections(r))
        for (const Counts &c : *s.rows) row(s.name, c, s.failures);
    return out;
}

std::string as_json(const Report &r) {
    const std::unique_ptr<cJSON, DeleteJson> root(cJSON_CreateObject());
    // An open end of the range is written as null, not as an empty string.
    cJSON_AddItemToObject(root.get(), "since", r.range.since.empty() ? cJSON_CreateNull() : cJSON_CreateString(r.range.since.c_str()));
    cJSON_AddItemToObject(root.get(), "until", r.range.until.empty() ? cJSON_CreateNull() : cJSON_CreateString(r.range.until.c_str()));
    cJSON_AddItemToObject(root.get(), "total", json_counts(r.total, false));
    for (const Section &s : sections(r)) {
        // The tree owns the new array; list is only borrowed for filling it and needs no delete.
        cJSON *list = cJSON_AddArrayToObject(root.get(), s.name.c_str());
        for (const Counts &c : *s.rows) cJSON_AddItemToArray(list, json_counts(c, s.failures));
    }
    // The printed text is a separate allocation, null on failure. It is copied into out before
    // being released, and the tree itself goes when root leaves scope.
    char *text = cJSON_Print(root.get());
    std::string out = text ? text : "{}";
    cJSON_free(text);
    return out + "\n";
}

// Text from the record is escaped as it is inserted. The chart goes in unescaped because it is
// markup already, and svg_chart has escaped its hour labels.
std::string as_html(const Report &r) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>quillo-report</title>\n"
        "<style>body{font-family:sans-serif;margin:24px;color:#222}table{border-collapse:collapse;margin:8px 0 24px}"
        "th,td{border:1px solid #ccc;padding:3px 8px}td.n{text-align:right}th{background:#f0f0f0;text-align:left}"
        "code{font-size:90%}</style>\n</head><body>\n<h1>Production record</h1>\n<p>" +
        std::to_string(r.total.runs) + " device runs" + html_escaped(range_text(r.range)) + ", first-pass yield " +
        html_escaped(percent(r.total)) + "</p>\n" + svg_chart(r.byHour);
    for (const Section &s : sections(r)) {
        out += "<h2>" + html_escaped(s.title) + "</h2>\n<table>\n<tr>";
        for (const std::string &h : heads(s)) out += "<th>" + html_escaped(h) + "</th>";
        out += "</tr>\n";
        for (const Counts &c : *s.rows) {
            // These are the same raw cells as in the table, so escaping happens here, once per
            // cell. The first column is the key; the rest are figures and get the right-aligned
            // class.
            const auto row = cells(c, s.failures);
            out += "<tr>";
            for (std::size_t i = 0; i < row.size(); ++i)
                out += std::string(i == 0 ? "<td>" : "<td class=\"n\">") + html_escaped(row[i]) + "</td>";
            out += "</tr>\n";
        }
        out += "</table>\n";
    }
    return out + "</body></html>\n";
}

}  // namespace report
