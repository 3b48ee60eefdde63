// quillo-station: Quillo's action on many devices at once, each in its own
// thread and context, with a live view, a log file per device, a summary and
// an optional production record.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "action.h"
#include "config.h"
#include "devices.h"
#include "images.h"
#include "interrupt.h"
#include "open_failure.h"
#include "options.h"
#include "os.h"
#include "pg_client.h"
#include "page_feed.h"
#include "profile.h"
#include "record_open.h"
#include "record_time.h"
#include "station.h"
#include "summary.h"
#include "trace.h"
#include "utils.h"
#include "version.h"
#include "view.h"
#include "win_comm.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *VERSION_TEXT = QUILLO_VERSION_TEXT;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_INTERRUPTED = 255;

// What Quillo adds on standard error about a failure goes into the device's
// log instead, where the view is not: an ERROR line of the station's own,
// which the device's first error takes in too (see DeviceRun).
void log_open_failure(LogSink &log, const char *port, int32_t openError) {
    const std::string reason = port_open_reason(port, openError);
    if (!reason.empty()) LOG_ERROR(log, "%s", reason.c_str());
}

void log_agent_running(LogSink &log) { LOG_ERROR(log, "%s", AGENT_RUNNING_HINT); }

void log_invalid_port(LogSink &log, const char *port) { LOG_ERROR(log, "%s", invalid_port_hint(port).c_str()); }

// Quillo's profile, with its standard-error hints in the device's log.
stDeliverableProfile station_profile() {
    stDeliverableProfile p = gQuillo_profile;
    p.explainOpenFailure = log_open_failure;
    p.explainAgentRunning = log_agent_running;
    p.explainInvalidPort = log_invalid_port;
    return p;
}

// The messages of the ERROR lines that the checks made before any device work.
class CheckLog final : public LogSink {
public:
    void write(std::string_view text) override {
        const auto colon = text.find("]:");
        if (text.find("][ERROR][") == std::string_view::npos || colon == std::string_view::npos) return;
        std::string_view message = text.substr(colon + 2);
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        messages.emplace_back(message);
    }
    std::vector<std::string> messages;
};

// The checks' progress sink: only the digest of the configuration they parsed
// is kept, for the station run's row.
class CheckProgress final : public ProgressSink {
public:
    void on_progress(const ProgressEvent &) override {}
    void on_config(const std::array<uint8_t, 32> &digest) override { configSha256 = digest; }
    std::optional<std::array<uint8_t, 32>> configSha256;
};

int bad_input(const std::string &what) {
    std::fprintf(stderr, "quillo-station: %s\n", what.c_str());
    return EXIT_BAD_INPUT;
}

// What Quillo's own checks say of the configuration, the action's text and
// the images a burn reads, before any device is touched; empty when all are
// fine. Images are looked at, never read: a pipe or a device is refused as it is.
std::string check_request(const ActionContext &ctx, CheckLog &log, const stPrimCliCfg &request) {
    stIniCfg ini{};
    if (load_ini_cfg(ctx, request.cfgFile, &ini) != 0)
        return "cannot read the configuration file " + std::string(request.cfgFile) +
               (log.messages.empty() ? "" : " (" + log.messages.front() + ")");
    stPrimCliCfg copy = request;
    const std::string action = copy.action;
    bool ok = true;
    if (action == "burn") {
        std::string name = copy.burnFileType;
        uppercase(name.data());
        ok = false;
        for (const stImageTypeInfo &row : ctx.profile.imageTypes) ok = ok || name == row.typeName;
        if (!ok) return "unknown image type " + std::string(request.burnFileType);
        ok = check_burn_images(ctx, request, ini);
    } else if (action == "burnlist") {
        char list[10][10] = {};
        uint8_t count = 0;
        ok = parse_burnlist_params(ctx, copy.burnFileList, list, &count) == 0 && check_burn_images(ctx, request, ini);
    } else if (action == "erase") {
        uint32_t addr = 0, size = 0;
        uint8_t type = 0;
        ok = parse_erase_params(ctx, copy.eraseSection, &addr, &size, &type) == 0;
    } else {
        uint8_t all = 0, nvm = 0, cal = 0;
        ok = parse_eraselist_params(ctx, copy.eraseList, &all, &nvm, &cal) == 0;
    }
    if (ok) return "";
    return log.messages.empty() ? "the " + action + " request is not valid" : log.messages.back();
}

// The given folder, or a new one named after the start time under quillo-station-logs/.
bool make_log_dir(const std::string &given, std::string &dir, std::string &error) {
    std::error_code ec;
    if (!given.empty()) {
        fs::create_directories(given, ec);
        dir = given;
    } else {
        const std::string base = "quillo-station-logs/" + station::utc_now_folder_name();
        fs::create_directories("quillo-station-logs", ec);
        dir = base;
        for (int n = 2; !ec && !fs::create_directory(dir, ec) && !ec; ++n) dir = base + "-" + std::to_string(n);
    }
    if (ec || !fs::is_directory(dir)) {
        error = "cannot make the log folder " + dir + (ec ? " (" + ec.message() + ")" : "");
        return false;
    }
    dir = fs::absolute(dir).lexically_normal().string();  // the record names the files wherever it is read
    return true;
}

int run(int argc, char **argv) {
    station::Options options;
    std::string error;
    options.commandLine = shell_command_line(argc, argv);
    switch (station::parse_options(argc, argv, options, error)) {
    case station::Parsed::Help: std::fputs(station::usage_text().c_str(), stdout); return 0;
    case station::Parsed::Version: std::printf("quillo-station version %s\n", VERSION_TEXT); return 0;
    case station::Parsed::Bad: return bad_input(error + " (see quillo-station --help)");
    case station::Parsed::Run: break;
    }
    if (options.upload) return station::upload_only(options);
    const stDeliverableProfile profile = station_profile();
    CheckLog checkLog;
    CheckProgress checkProgress;
    SerialPort unused(checkLog);
    const ActionContext checkCtx{{unused, checkLog, checkProgress}, profile};
    error = check_request(checkCtx, checkLog, options.request);
    if (!error.empty()) return bad_input(error);

    station::OpenRecord record;
    if (!station::open_record(options, !station::stderr_is_terminal(), record, error)) return bad_input(error);
    std::string logDir;
    if (!make_log_dir(options.logDir, logDir, error)) return bad_input(error);
    std::error_code ec;
    if (!options.traceDir.empty() && !fs::create_directories(options.traceDir, ec) && !fs::is_directory(options.traceDir))
        return bad_input("cannot make the trace folder " + options.traceDir + (ec ? " (" + ec.message() + ")" : ""));

    // The names found under a scan folder are opened as paths: a relative
    // folder would give names that no port opens.
    if (!options.scanDir.empty()) options.scanDir = fs::absolute(options.scanDir, ec).string();
    std::vector<station::Device> devices;
    if (!options.watch) {
        devices = options.ports.empty() ? station::scan_devices(options.scanDir)
                                        : station::devices_of_ports(options.ports);
        if (devices.empty()) {
            const std::string where = options.scanDir.empty() ? station::default_scan_dir() : options.scanDir;
            return bad_input("no serial device found" + (where.empty() ? std::string() : " under " + where));
        }
    }

    station::StationSetup setup{options, profile, logDir, record.writer.get(), 0,
                                station::planned_types(checkCtx, options.request), nullptr, {}};
    const station::StationRunRow runRow{station::utc_now_text(),
                                        station::host_name(),
                                        VERSION_TEXT,
                                        fs::absolute(options.request.cfgFile).string(),
                                        checkProgress.configSha256 ? station::hex_of(*checkProgress.configSha256) : "",
                                        station::action_text(options.request)};
    station::StationEvents events;
    if (!options.eventsPath.empty()) events.add_output(options.eventsPath);
    std::unique_ptr<station::PageFeed> page;
    if (!options.http.empty()) {
        if (!(page = station::PageFeed::start(options, error))) return bad_input(error);
        page->attach(events);
    }
    if (!events.empty()) setup.events = &events;
    if (page && record.server)  // the page says how many rows still wait for the server
        setup.onRedraw = [&page, &record] { page->show_record(record.server->shown_uri(), record.server->status()); };
    if (record.writer) {
        const auto id = record.writer->begin_station_run(runRow, error);
        if (!id) return bad_input(error);
        setup.runId = *id;
    }

    const bool terminal = station::stderr_is_terminal();
    const std::string scanDir = options.scanDir.empty() ? station::default_scan_dir() : options.scanDir;
    station::View view(stderr, terminal, options.watch ? "watching " + (scanDir.empty() ? "COM ports" : scanDir) : "");
    if (record.server) view.set_status_line([&record] { return station::status_line(record.server->status()); });
    std::vector<const station::DeviceRun *> runs;
    const auto stationBegun = std::chrono::steady_clock::now();
    events.station_started(options.request, VERSION_TEXT, devices.size(), options.watch);
    {
        station::Station st(setup, view);
        if (options.watch)
            st.watch(options.scanDir);
        else
            st.run_devices(devices);
        runs = st.runs();
        const station::SummaryOptions summary{!options.watch && !options.ports.empty(),
                                              record.writer ? std::optional<int64_t>(setup.runId) : std::nullopt,
                                              station::pg::is_server_uri(options.recordPath)
                                                  ? station::pg::masked_uri(options.recordPath)
                                                  : options.recordPath};
        events.station_ended(std::chrono::duration<double>(std::chrono::steady_clock::now() - stationBegun).count(),
                             runs);
        if (options.eventsPath != "-") station::print_summary(stdout, runs, summary);  // else stdout holds the events
        if (record.writer && !record.writer->end_station_run(setup.runId, station::utc_now_text(), error))
            std::fprintf(stderr, "quillo-station: record: %s\n", error.c_str());
        if (record.server) station::finish_uploads(*record.server, options);
        std::fprintf(stderr, "logs in %s\n", logDir.c_str());
        const station::Counts counts = station::count_outcomes(runs);
        // Watch mode ends only on a signal: that is the end of a shift, not
        // an interruption, unless it cut a flash short.
        if (interrupt_requested() && !options.watch) return EXIT_INTERRUPTED;
        return counts.ok == counts.total() ? 0 : 1;  // a shift that met no board failed none
    }
}

}  // namespace

int main(int argc, char **argv) {
    install_interrupt_handlers();
    return run(argc, argv);
}
