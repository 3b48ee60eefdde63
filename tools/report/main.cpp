// quillo-report: first-pass yield and counts from a station's record (an
// SQLite file or a PostgreSQL URI), per station, hour or day, adapter and
// image, with the failures grouped; as a table, CSV, JSON or an HTML page.
#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "pg_client.h"
#include "report.h"
#include "version.h"

namespace {

// Parses the command line, loads the device runs of one record, counts them and prints the result
// in the chosen form. Options are checked as they are met, so a bad one ends the program before
// the record is opened. The runs then pass from load_runs through make_report to one of the text
// writers, and to as_html as well when a page is asked for. Failures go through bad, which gives
// them one message style and one exit status.
constexpr int EXIT_BAD_INPUT = 2;

// Starts at 256, above any character code, so that these values cannot collide with 'h' and 'v' in
// the same switch.
enum LongOnly { OPT_SINCE = 256, OPT_UNTIL, OPT_BY, OPT_CSV, OPT_JSON, OPT_HTML };

const option OPTIONS[] = {
    {"since", required_argument, nullptr, OPT_SINCE}, {"until", required_argument, nullptr, OPT_UNTIL},
    {"by", required_argument, nullptr, OPT_BY},       {"csv", no_argument, nullptr, OPT_CSV},
    {"json", no_argument, nullptr, OPT_JSON},         {"html", required_argument, nullptr, OPT_HTML},
    {"help", no_argument, nullptr, 'h'},              {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

const char USAGE[] =
    "usage: quillo-report [--since TIME] [--until TIME] [--by hour|day] [--csv | --json] [--html FILE] RECORD\n"
    "\n"
    "Counts the device runs of a quillo-station record: first-pass yield (ok of ok + failed) per\n"
    "station, per hour or day, per adapter serial and per image, and the failures grouped.\n"
    "  RECORD          an SQLite record file, or postgresql://... (the password from\n"
    "                  PGPASSFILE/~/.pgpass or PGPASSWORD)\n"
    "  --since TIME    runs started at or after TIME (UTC: 2026-12-30, 2026-12-30T15, 2026-12-30T15:04)\n"
    "  --until TIME    runs started before TIME\n"
    "  --by hour|day   the time buckets (default hour)\n"
    "  --csv, --json   print CSV or JSON instead of the table\n"
    "  --html FILE     also write one self-contained page with a chart of volume and yield per hour\n"
    "  -v, --version   print the version\n"
    "  -h, --help      print this text\n";

// Hands back the exit status so that main can report and leave in one statement.
int bad(const std::string &what) {
    std::fprintf(stderr, "quillo-report: %s\n", what.c_str());
    return EXIT_BAD_INPUT;
}

// A UTC time as a prefix of the record's text: YYYY-MM-DD[THH[:MM[:SS]]], a
// blank allowed for the T. Empty when it is not one.
std::string time_prefix(std::string text) {
    static const char FORM[] = "dddd-dd-ddTdd:dd:dd";
    if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
    // The lengths at which a day, hour, minute or second is complete: "2026-12-30 15" has 13 and
    // becomes "2026-12-30T15", while "2026-12-30T1" has 12 and is refused. None exceeds the form's
    // 19 characters, so FORM[i] below stays within the pattern.
    const bool lengthOk = text.size() == 10 || text.size() == 13 || text.size() == 16 || text.size() == 19;
    if (!lengthOk) return "";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (FORM[i] == 'd' ? !digit : text[i] != FORM[i]) return "";
    }
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    report::Range range;
    std::string by = "hour", form = "table", html;
    // Silences getopt_long's own messages; the default case below prints the one the user sees.
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, argv, "hv", OPTIONS, nullptr)) != -1;) {
        switch (opt) {
        case 'h': std::fputs(USAGE, stdout); return 0;
        case 'v': std::printf("quillo-report version %s\n", QUILLO_VERSION_TEXT); return 0;
        case OPT_SINCE:
        case OPT_UNTIL: {
            const std::string t = time_prefix(optarg);
            if (t.empty()) return bad(std::string("--") + (opt == OPT_SINCE ? "since" : "until") + " takes a UTC time as "
                                      "2026-12-30, 2026-12-30T15, 2026-12-30T15:04 or 2026-12-30T15:04:05, not \"" +
                                      optarg + "\"");
            (opt == OPT_SINCE ? range.since : range.until) = t;
            break;
        }
        case OPT_BY:
            by = optarg;
            // The output code takes whatever is not "day" for hours, so other words have to be
            // stopped here.
            if (by != "hour" && by != "day") return bad("--by takes hour or day, not \"" + by + "\"");
            break;
        // CSV and JSON share one variable, so the last of the two options given wins.
        case OPT_CSV: form = "csv"; break;
        case OPT_JSON: form = "json"; break;
        case OPT_HTML: html = optarg; break;
        default: return bad(std::string("option ") + argv[optind - 1] + " is unknown or lacks its value (see --help)");
        }
    }
    // Exactly one operand must be left after the options; none and two are both refused.
    if (optind + 1 != argc) return bad("give one record: an SQLite file or a postgresql:// URI (see --help)");
    const std::string record = argv[optind];

    std::vector<report::DeviceRunFacts> runs;
    bool hasErrorClass = false;
    std::string error;
    if (!report::load_runs(record, range, runs, hasErrorClass, error)) return bad(error);
    const report::Report r = report::make_report(runs, range, by, hasErrorClass);
    const std::string text = form == "csv" ? report::as_csv(r) : form == "json" ? report::as_json(r) : report::as_table(r);
    std::fputs(text.c_str(), stdout);
    if (!html.empty()) {
        std::ofstream page(html, std::ios::binary | std::ios::trunc);
        page << report::as_html(r);
        // Closing flushes what is still buffered, so a full disk may show only now. The stream is
        // tested after it for that reason; the destructor would drop the error. The report has
        // already gone to stdout by then.
        page.close();
        if (!page) return bad("cannot write the page " + html);
    }
    return 0;
}
