// quillo-station's command line (see options.h).
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "utils.h"

namespace station {
namespace {

// Turns the command line into an Options value and words the errors for what it refuses.
// parse_options drives getopt_long over the two option tables and hands each option to
// store_option, which sets a field directly or goes through store_text or store_number for checked
// values. Once all options are stored, it checks the combinations, since these depend on options
// that may come in any order. The long-only codes start at 256, above any character code, so they
// cannot collide with the short letters in the same switch.
enum LongOnly { OPT_RECORD = 256, OPT_LOG_DIR, OPT_JOBS, OPT_WATCH, OPT_SCAN, OPT_TRACE_DIR, OPT_STATION, OPT_SPOOL,
                OPT_UPLOAD_WAIT, OPT_UPLOAD, OPT_HTTP, OPT_HTTP_TOKEN, OPT_EVENTS };

// A colon after a letter means that the option takes a value. The letters must agree with the rows
// of OPTIONS that return them.
const char OPT_STRING[] = "c:b:B:e:E:rshv";

// With a null flag pointer getopt_long returns the last column, so -b and --burn both arrive as
// 'b' and share one case. A new option needs a row here, a case in store_option and its lines in
// usage_text. The row of zeros ends the table for getopt_long and must stay last.
const option OPTIONS[] = {
    {"cfgfile", required_argument, nullptr, 'c'},
    {"burn", required_argument, nullptr, 'b'},
    {"burnlist", required_argument, nullptr, 'B'},
    {"erase", required_argument, nullptr, 'e'},
    {"eraselist", required_argument, nullptr, 'E'},
    {"reset", no_argument, nullptr, 'r'},
    {"skip", no_argument, nullptr, 's'},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"log-dir", required_argument, nullptr, OPT_LOG_DIR},
    {"jobs", required_argument, nullptr, OPT_JOBS},
    {"watch", no_argument, nullptr, OPT_WATCH},
    {"scan", required_argument, nullptr, OPT_SCAN},
    {"trace-dir", required_argument, nullptr, OPT_TRACE_DIR},
    {"station", required_argument, nullptr, OPT_STATION},
    {"spool", required_argument, nullptr, OPT_SPOOL},
    {"upload-wait", required_argument, nullptr, OPT_UPLOAD_WAIT},
    {"upload", no_argument, nullptr, OPT_UPLOAD},
    {"http", required_argument, nullptr, OPT_HTTP},
    {"http-token", required_argument, nullptr, OPT_HTTP_TOKEN},
    {"events", required_argument, nullptr, OPT_EVENTS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// Finds short options too, through the value they share with their row: 'b' gives "burn", so an
// error about -b speaks of --burn.
const char *long_name_of(int opt) {
    for (const option &o : OPTIONS)
        if (o.val == opt) return o.name;
    return "";
}

struct TextTarget {
    // Points into the request passed to text_target, so it is valid only as long as that request
    // is.
    char *field;
    // Size of the whole array, terminating zero included.
    std::size_t width;
    const char *action;  // null: the option names no action
};

// The default branch stands for 'E': store_option passes on only c, b, B, e and E. The action
// names equal the long option names, which lets store_text print a stored action as an option.
TextTarget text_target(int opt, stPrimCliCfg &r) {
    switch (opt) {
    case 'c': return {r.cfgFile, sizeof r.cfgFile, nullptr};
    case 'b': return {r.burnFileType, sizeof r.burnFileType, "burn"};
    case 'B': return {r.burnFileList, sizeof r.burnFileList, "burnlist"};
    case 'e': return {r.eraseSection, sizeof r.eraseSection, "erase"};
    default: return {r.eraseList, sizeof r.eraseList, "eraselist"};
    }
}

// As Quillo does: an argument that does not fit its field is refused, not cut.
bool store_text(int opt, const char *arg, Options &o, std::string &error) {
    const TextTarget t = text_target(opt, o.request);
    if (!copy_text(t.field, t.width, arg)) {
        error = std::string("argument of --") + long_name_of(opt) + " is too long (at most " +
                std::to_string(t.width - 1) + " characters)";
        return false;
    }
    if (t.action == nullptr) return true;
    // Repeating the same action is allowed and the later text replaces the earlier one: -b AP -b
    // CP burns CP. A different action is refused: -b AP followed by -E all gives "one action only:
    // --eraselist after --burn".
    if (o.request.action[0] != '\0' && std::strcmp(o.request.action, t.action) != 0) {
        error = std::string("one action only: --") + long_name_of(opt) + " after --" + o.request.action;
        return false;
    }
    copy_text(o.request.action, t.action);
    return true;
}

// A whole decimal number of at least `least` for --NAME.
bool store_number(const char *arg, const char *name, unsigned least, unsigned &out, std::string &error) {
    const std::string_view text(arg);
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars skips no spaces and takes no sign for an unsigned number, so " 4", "+4" and "-1"
    // fail, as do an empty text and a value too large for unsigned. It stops quietly at the first
    // other character, hence the test of end: "8x" reads 8 but leaves the x, and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || n < least) {
        error = std::string("--") + name + " takes a number of at least " + std::to_string(least) + ", not \"" +
                std::string(text) + "\"";
        return false;
    }
    // Written only on success, so a refused value leaves the default in place.
    out = n;
    return true;
}

// Stores one option without regard to the others; parse_options judges combinations afterwards. An
// option given twice keeps its last value. arg is null for the options without a value, and their
// cases do not touch it.
bool store_option(int opt, const char *arg, Options &o, std::string &error) {
    switch (opt) {
    case 'c': case 'b': case 'B': case 'e': case 'E': return store_text(opt, arg, o, error);
    case 'r': o.request.reset = 1; return true;
    case 's': o.request.skipAgDl = 1; return true;
    case OPT_RECORD: o.recordPath = arg; return true;
    case OPT_LOG_DIR: o.logDir = arg; return true;
    case OPT_SCAN: o.scanDir = arg; return true;
    case OPT_TRACE_DIR: o.traceDir = arg; return true;
    case OPT_HTTP: o.http = arg; return true;
    case OPT_HTTP_TOKEN: o.httpTokenFile = arg; return true;
    case OPT_EVENTS: o.eventsPath = arg; return true;
    case OPT_WATCH: o.watch = true; return true;
    // At least 1, because 0 in jobs means no cap and is reached by leaving the option out.
    case OPT_JOBS: return store_number(arg, "jobs", 1, o.jobs, error);
    case OPT_STATION: o.station = arg; return true;
    case OPT_SPOOL: o.spoolPath = arg; return true;
    // Here 0 is a valid value: no seconds of waiting.
    case OPT_UPLOAD_WAIT: return store_number(arg, "upload-wait", 0, o.uploadWait, error);
    case OPT_UPLOAD: o.upload = true; return true;
    default: error = "unknown option (see --help)"; return false;
    }
}

}  // namespace

Parsed parse_options(int argc, char **argv, Options &o, std::string &error) {
    // Keeps getopt_long from printing its own message, which would appear beside the one in error.
    opterr = 0;  // the error is ours to word
    optind = 1;
    for (int opt; (opt = getopt_long(argc, argv, OPT_STRING, OPTIONS, nullptr)) != -1;) {
        // Help and version end the parsing at once, before the combination checks, so -h works
        // without a configuration file. Options are taken in order, though: a bad one ahead of -h
        // is reported instead.
        if (opt == 'h') return Parsed::Help;
        if (opt == 'v') return Parsed::Version;
        if (opt == '?' || opt == ':') {
            error = optopt != 0 ? std::string("option -") + static_cast<char>(optopt) + " is unknown or lacks its value"
                                : std::string("option ") + argv[optind - 1] + " is unknown or lacks its value";
            return Parsed::Bad;
        }
        if (!store_option(opt, optarg, o, error)) return Parsed::Bad;
    }
    // GNU getopt_long moves the words that are not options behind the options, so ports may stand
    // between them: "COM3 -r COM4" gives both ports, in that order.
    for (int i = optind; i < argc; ++i) o.ports.emplace_back(argv[i]);
    if (o.upload && !o.ports.empty()) {
        error = "--upload sends the spool and touches no device: give no ports";
        return Parsed::Bad;
    }
    // Must come before the checks below: an upload needs neither a configuration file nor an
    // action, and --upload alone would otherwise be refused.
    if (o.upload) return Parsed::Run;
    if (o.request.cfgFile[0] == '\0') {
        error = "no configuration file (-c FILE)";
        return Parsed::Bad;
    }
    // store_text sets the action name together with its text, so an empty name means that none of
    // -b, -B, -e and -E was given. Later code relies on this check: action_text and check_request
    // treat any name they do not compare as an eraselist.
    if (o.request.action[0] == '\0') {
        error = "no action (-b TYPE, -B LIST, -e \"ADDR LEN [TYPE]\" or -E LIST)";
        return Parsed::Bad;
    }
    if (!o.httpTokenFile.empty() && o.http.empty()) {
        error = "--http-token is for the page of --http";
        return Parsed::Bad;
    }
    // A watch takes its devices from the scan folder alone, so ports given with it would go
    // unused.
    if (o.watch && !o.ports.empty()) {
        error = "--watch scans for its devices: give --scan DIR, not ports";
        return Parsed::Bad;
    }
    return Parsed::Run;
}

// The text is kept by hand: the 10 seconds named for --upload-wait repeat the initial value of
// uploadWait in Options, and both must change together.
std::string usage_text() {
    return "usage: quillo-station -c CFG (-b TYPE | -B LIST | -e \"ADDR LEN [TYPE]\" | -E LIST) [-r] [-s]\n"
           "                      [--record FILE.db] [--log-dir DIR] [--jobs N] [--watch] [--scan DIR]\n"
           "                      [--trace-dir DIR] [--station NAME] [--spool FILE] [--upload-wait S]\n"
           "                      [--http [ADDR:]PORT [--http-token FILE]] [--events FILE] [PORT...]\n"
           "       quillo-station --upload [--record postgresql://...] [--spool FILE] [--upload-wait S]\n"
           "\n"
           "Runs the action that Quillo would run, on every device at once, each in its own thread.\n"
           "  -c, --cfgfile FILE   INI configuration file, the same for every device\n"
           "  -b, --burn TYPE      burn one image: BL, AP, CP, FF, OTHER1..OTHER5\n"
           "  -B, --burnlist LIST  burn several types, e.g. \"bl ap cp\"\n"
           "  -e, --erase TEXT     erase a range: \"ADDR LEN [TYPE]\" (hex; type 1 = chip)\n"
           "  -E, --eraselist LIST erase named areas of the JSON layout: all, nvm, cal\n"
           "  -r, --reset          reset each device after its burn\n"
           "  -s, --skip           skip the agent download (agent already running)\n"
           "  --record FILE.db     keep a production record in this SQLite database\n"
           "  --record postgresql://[USER@]HOST[:PORT]/DB[?PARAM=VALUE...]\n"
           "                       keep it on this PostgreSQL server (Linux), behind a local spool;\n"
           "                       the password comes from PGPASSFILE/~/.pgpass or PGPASSWORD\n"
           "  --station NAME       this station's name in the server record (default: the host name)\n"
           "  --spool FILE         the server record's spool (default:\n"
           "                       $XDG_STATE_HOME/quillo-station/spool.db or ~/.local/state/...)\n"
           "  --upload-wait S      at the end, wait at most S seconds for the server (default 10)\n"
           "  --upload             send the spool's waiting rows to the server and exit\n"
           "  --log-dir DIR        one log file per device here (default: a new folder under\n"
           "                       quillo-station-logs/ named after the start time)\n"
           "  --jobs N             run at most N devices at once (default: all)\n"
           "  --watch              keep scanning; flash each device once when it appears\n"
           "  --scan DIR           where to look for devices when no PORT is given\n"
           "                       (default /dev/serial/by-id; on Windows the COM ports)\n"
           "  --trace-dir DIR      a wire trace (pcapng) per device there, named as its log\n"
           "  --http [ADDR:]PORT   serve a live page of the devices there (default address\n"
           "                       127.0.0.1); another address needs --http-token\n"
           "  --http-token FILE    every page request must carry the token in FILE\n"
           "  --events FILE        every device's events and the station's, one JSON object per\n"
           "                       line, appended to FILE (-: standard output, instead of the summary)\n"
           "  -v, --version        print the version\n"
           "  -h, --help           print this text\n";
}

// Joins the action name and its argument as it was typed: -b ap gives "burn ap", whereas
// planned_types puts the type in upper case. The last branch serves eraselist and relies on
// parse_options having refused a request without an action.
std::string action_text(const stPrimCliCfg &r) {
    const std::string_view action = field_text(r.action);
    std::string_view detail;
    if (action == "burn") detail = field_text(r.burnFileType);
    else if (action == "burnlist") detail = field_text(r.burnFileList);
    else if (action == "erase") detail = field_text(r.eraseSection);
    else detail = field_text(r.eraseList);
    return std::string(action) + " " + std::string(detail);
}

}  // namespace station
