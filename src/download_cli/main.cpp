// Quillo's main: options -> one request record -> one action.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "download_cli.h"
#include "events.h"
#include "interrupt.h"
#include "profile.h"
#include "std_streams.h"
#include "trace.h"
#include "version.h"
#include "utils.h"
#include "win_comm.h"

namespace {

constexpr const char *VERSION_TEXT = QUILLO_VERSION_TEXT;

const char opt_string[] = "p:c:b:B:e:E:R:Srsvh";

const option options[] = {
    {"port", required_argument, nullptr, 'p'},
    {"cfgfile", required_argument, nullptr, 'c'},
    {"burn", required_argument, nullptr, 'b'},
    {"burnlist", required_argument, nullptr, 'B'},
    {"erase", required_argument, nullptr, 'e'},
    {"eraselist", required_argument, nullptr, 'E'},
    {"readmem", required_argument, nullptr, 'R'},
    {"split", no_argument, nullptr, 'S'},
    {"reset", no_argument, nullptr, 'r'},
    {"skip", no_argument, nullptr, 's'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Where an option with an argument puts it, and the action it selects (if any).
struct TextTarget {
    char *field = nullptr;
    std::size_t width = 0;
    const char *action = nullptr;
};

TextTarget text_target(int opt, stPrimCliCfg &cfg) {
    switch (opt) {
        case 'p': return {cfg.port, sizeof cfg.port, nullptr};
        case 'c': return {cfg.cfgFile, sizeof cfg.cfgFile, nullptr};
        case 'b': return {cfg.burnFileType, sizeof cfg.burnFileType, "burn"};
        case 'B': return {cfg.burnFileList, sizeof cfg.burnFileList, "burnlist"};
        case 'e': return {cfg.eraseSection, sizeof cfg.eraseSection, "erase"};
        case 'E': return {cfg.eraseList, sizeof cfg.eraseList, "eraselist"};
        case 'R': return {cfg.readSection, sizeof cfg.readSection, "readmem"};
        default: return {};
    }
}

const char *long_name_of(int opt) {
    for (const option &o : options)
        if (o.val == opt) return o.name;
    return "";
}

// An argument that does not fit its field is refused, not cut: a cut path or
// request text would silently name something else.
bool store_text_option(int opt, const char *arg, stPrimCliCfg &cfg) {
    const TextTarget target = text_target(opt, cfg);
    if (!copy_text(target.field, target.width, arg)) {
        std::fprintf(stderr, "Quillo: argument of --%s is too long (at most %zu characters)\n", long_name_of(opt),
                     target.width - 1);
        return false;
    }
    if (target.action != nullptr) copy_text(cfg.action, target.action);
    return true;
}

void print_version() { std::printf("Quillo version %s\n", VERSION_TEXT); }

enum class Parsed { Run, Done, Refused };

// Options -> one request record; Done after the help or the version.
Parsed parse_options(int argc, char *argv[], stPrimCliCfg &cfg) {
    if (argc == 1) {
        print_help();
        return Parsed::Done;
    }
    for (int opt; (opt = getopt_long(argc, argv, opt_string, options, nullptr)) != -1;) {
        switch (opt) {
            case 'p': case 'c': case 'b': case 'B': case 'e': case 'E': case 'R':
                if (!store_text_option(opt, optarg, cfg)) return Parsed::Refused;
                break;
            case 'S': copy_text(cfg.action, "split"); break;
            case 'r': cfg.reset = 1; break;
            case 's': cfg.skipAgDl = 1; break;
            case 'v': print_version(); return Parsed::Done;
            case 'h': print_help(); return Parsed::Done;
            default: print_help(); return Parsed::Refused;  // getopt_long has already told stderr why
        }
    }
    return Parsed::Run;
}

// The request as given, for the start event: the texts given, under the
// options' long names, and both flags.
RunStart start_of(stPrimCliCfg cfg) {
    RunStart start{"Quillo", VERSION_TEXT, std::string(field_text(cfg.action)), std::nullopt, {}, "", ""};
    if (cfg.port[0] != '\0') start.port = std::string(field_text(cfg.port));
    for (const int opt : {'p', 'c', 'b', 'B', 'e', 'E', 'R'}) {
        const TextTarget target = text_target(opt, cfg);
        if (target.field[0] != '\0') start.request.push_back({long_name_of(opt), std::string(target.field)});
    }
    if (start.action == "split") start.request.push_back({"split", true});
    start.request.push_back({"reset", cfg.reset != 0});
    start.request.push_back({"skip", cfg.skipAgDl != 0});
    return start;
}

// QUILLO_EVENTS=FILE: the run's events appended to FILE.
struct EventsRecord {
    EventFile file;
    RunEvents events;
    EventsRecord(const char *path, const stPrimCliCfg &cfg)
        : file(path, stdout_log()), events(start_of(cfg), stdout_log(), {&file}) {}
};

std::unique_ptr<EventsRecord> events_record(const stPrimCliCfg &cfg) {
    const char *path = std::getenv("QUILLO_EVENTS");
    return path && *path ? std::make_unique<EventsRecord>(path, cfg) : nullptr;
}

bool action_unknown(const stPrimCliCfg &cfg) {
    for (std::size_t i = 0; i < ACTION_COUNT; ++i)
        if (field_text(cfg.action) == actions[i].actionName) return false;
    return true;
}

// One action on the serial port; its result, and why it failed in `failure`.
int32_t run_action(stPrimCliCfg &cfg, const std::string &commandLine, LogSink &log, ProgressSink &progress,
                   FailureSlot &failure) {
    // QUILLO_TRACE=FILE: every byte on the wire into FILE as well.
    const char *tracePath = std::getenv("QUILLO_TRACE");
    std::unique_ptr<TraceFile> trace = tracePath && *tracePath ? std::make_unique<TraceFile>(tracePath) : nullptr;
    const std::string origin =
        trace ? trace->origin_comment({commandLine, std::string("Quillo ") + VERSION_TEXT, cfg.cfgFile}) : "";
    const std::unique_ptr<Port> port =
        traced(std::make_unique<SerialPort>(stdout_log()), trace.get(), stdout_log(), origin);
    const ActionContext ctx{{*port, log, progress}, gQuillo_profile};
    const int32_t rc = action_handle(ctx, &cfg);
    failure = ctx.link.failure;
    return rc;
}

// Options -> one request record -> one action; the run's status. An
// interrupted run fails, and says so, before its result event.
int32_t run(int argc, char *argv[]) {
    const std::string commandLine = shell_command_line(argc, argv);  // before getopt_long permutes argv
    stPrimCliCfg cfg{};
    const Parsed parsed = parse_options(argc, argv, cfg);
    if (parsed == Parsed::Done) return interrupted_or(stdout_log(), 0);
    const std::unique_ptr<EventsRecord> record = events_record(cfg);
    LogSink &log = record ? static_cast<LogSink &>(record->events) : stdout_log();
    ProgressSink &progress = record ? static_cast<ProgressSink &>(record->events) : ignored_progress();
    FailureSlot failure;
    int32_t rc = -1;
    if (parsed == Parsed::Refused)
        failure.set(ErrorClass::Usage);
    else
        rc = run_action(cfg, commandLine, log, progress, failure);
    // The dispatcher knows no action of that name.
    if (rc != 0 && failure.cls == ErrorClass::None && action_unknown(cfg)) failure.set(ErrorClass::Usage);
    rc = interrupted_or(log, rc);
    if (record) record->events.finish(rc, interrupt_requested(), failure);
    return rc;
}

}  // namespace

void print_help() {
    std::printf(
        "Quillo is a tool to burn image files\n"
        "\n"
        "USAGE:\n"
        "    Quillo [options] <command> [<arguments...>]\n"
        "\n"
        "VERSION:\n"
        "    %s\n"
        "\n"
        "OPTIONS:\n"
        "    -p, --port              Set uart or usb port\n"
        "    -c, --cfgfile           Set configuretion file path\n"
        "    -b, --burn              Burn image,params: [BL|AP|CP|FF|OTHER1|OTHER2|OTHER3|OTHER4|OTHER5]\n"
        "    -B, --burnlist          Burn image list, params: [BL|AP|CP|FF] [BL|AP|CP|FF] [BL|AP|CP|FF|..]...\n"
        "    -e, --erase             Erase specified section: [addr] [length] [type]\n"
        "    -E, --eraselist         Erase flash type list, params: [all|nvm|cal] [all|nvm|cal] [all|nvm|cal]\n"
        "    -R, --readmem,          Read memory from UE, params: [addr] [length] [path]\n"
        "    -r, --reset             System reset after burn\n"
        "    -s, --skip              Skip agent boot download\n"
        "    -v, --version           Print tool version\n"
        "    -h, --help              Print help information\n",
        VERSION_TEXT);
    std::fflush(stdout);
}

// Ctrl-C and SIGTERM do not end the process where it stands: every wait on
// the port fails at once instead, so the port is closed and restored (its
// line settings, its exclusive flag, its latency mode) before we exit.
int main(int argc, char *argv[]) {
    guard_standard_streams();
    install_interrupt_handlers();
    return run(argc, argv);
}
