// Quillo's main: options -> one request record -> one action.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "download_cli.h"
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

// Options -> one request record -> one action; the action's result.
int32_t run(int argc, char *argv[]) {
    if (argc == 1) {
        print_help();
        return 0;
    }
    const std::string commandLine = shell_command_line(argc, argv);  // before getopt_long permutes argv
    stPrimCliCfg cfg{};
    for (int opt; (opt = getopt_long(argc, argv, opt_string, options, nullptr)) != -1;) {
        switch (opt) {
            case 'p': case 'c': case 'b': case 'B': case 'e': case 'E': case 'R':
                if (!store_text_option(opt, optarg, cfg)) return -1;
                break;
            case 'S': copy_text(cfg.action, "split"); break;
            case 'r': cfg.reset = 1; break;
            case 's': cfg.skipAgDl = 1; break;
            case 'v': print_version(); return 0;
            case 'h': print_help(); return 0;
            default: print_help(); return -1;  // getopt_long has already told stderr why
        }
    }
    // QUILLO_TRACE=FILE: every byte on the wire into FILE as well.
    const char *tracePath = std::getenv("QUILLO_TRACE");
    std::unique_ptr<TraceFile> trace = tracePath && *tracePath ? std::make_unique<TraceFile>(tracePath) : nullptr;
    const std::string origin =
        trace ? trace->origin_comment({commandLine, std::string("Quillo ") + VERSION_TEXT, cfg.cfgFile}) : "";
    const std::unique_ptr<Port> port =
        traced(std::make_unique<SerialPort>(stdout_log()), trace.get(), stdout_log(), origin);
    const ActionContext ctx{{*port, stdout_log(), ignored_progress()}, gQuillo_profile};
    return action_handle(ctx, &cfg);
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
    return interrupted_or(stdout_log(), run(argc, argv));
}
