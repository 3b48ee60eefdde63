// One device's action in a context of its own (see device_run.h).
#include "device_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "context.h"
#include "download_cli.h"
#include "enums.h"
#include "file_ptr.h"
#include "interrupt.h"
#include "station_events.h"
#include "trace.h"
#include "version.h"
#include "config.h"
#include "win_comm.h"

namespace station {
namespace {

// A path too long for the request's port field (a by-id name near the
// file-name limit) is given to the action as the device it leads to.
std::string port_for_action(const std::string &port, std::size_t width) {
    if (port.size() < width) return port;
    std::error_code ec;
    const std::string device = std::filesystem::canonical(port, ec).string();
    return ec ? port : device;
}

const char *image_type_name(enBurnImageType type) {
    for (const stImageTypeInfo &row : gImage_type_info)
        if (row.type == type) return row.typeName;
    return "image";
}

}  // namespace

// The device's log file and its progress, as the action's context sees them.
class DeviceRun::Sinks final : public LogSink, public ProgressSink {
public:
    // `events` (may be null): the device's event stream, told of the same
    // lines, progress and images as the row and the snapshot.
    Sinks(DeviceRun &run, std::FILE *file, RunEvents *events) : run_(run), file_(file), events_(events) {}

    // Every line as Quillo prints it; the first ERROR line's message is kept
    // for the summary and the record, with the reasons the station adds to it.
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
        keep_first_error(text);
        if (events_) events_->write(text);
    }

    void on_progress(const ProgressEvent &event) override {
        run_.update([&](DeviceSnapshot &s) {
            const Clock::time_point now = Clock::now();
            if (!s.hasStage || s.last.stage != event.stage || s.last.image != event.image) {
                s.stageBegun = now;
                s.recent.clear();
            }
            s.hasStage = true;
            s.last = event;
            keep_sample(s.recent, {now, event.done});
        });
        if (events_) events_->on_progress(event);
    }
    void on_image(const ImageReport &report) override {
        run_.note_image(report);
        if (events_) events_->on_image(report);
    }
    void on_config(const std::array<uint8_t, 32> &digest) override { run_.note_config(digest); }
    void on_agent_baud(uint32_t baud) override {
        run_.note_agent_baud(baud);
        if (events_) events_->on_agent_baud(baud);
    }

    // The message of the last ERROR line: after an interruption, the line
    // that says so (the unwinding's failures come before it).
    std::string last_error() const { return lastError_; }

private:
    // The station's own ERROR lines say why the action's failure came about
    // (a port that did not open, an agent that still runs): they follow it.
    void keep_first_error(std::string_view text) {
        constexpr std::string_view LEVEL = "][ERROR][", REASON = "][ERROR][" LOG_MODULE "-";
        const auto colon = text.find("]:");
        if (colon == std::string_view::npos) return;
        const std::string_view head = text.substr(0, colon);  // a message cannot pass for it
        if (head.find(LEVEL) == std::string_view::npos) return;
        const bool reason = head.find(REASON) != std::string_view::npos;
        std::string_view message = text.substr(colon + 2);
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        lastError_ = std::string(message);
        if (haveError_ && !reason) return;
        run_.update([&](DeviceSnapshot &s) {
            s.firstError = haveError_ ? s.firstError + ": " + std::string(message) : std::string(message);
        });
        haveError_ = true;
    }

    DeviceRun &run_;
    std::FILE *file_;
    RunEvents *events_;
    bool haveError_ = false;
    std::string lastError_;
};

DeviceRun::DeviceRun(Device device, std::string logPath, std::string tracePath,
                     std::function<void(const DeviceRun &, const DeviceSnapshot &)> onEvent)
    : device_(std::move(device)),
      logPath_(std::move(logPath)),
      tracePath_(std::move(tracePath)),
      onEvent_(std::move(onEvent)) {}

void DeviceRun::update(const std::function<void(DeviceSnapshot &)> &change) {
    DeviceSnapshot after;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        change(state_);
        after = state_;
    }
    if (onEvent_) onEvent_(*this, after);
}

DeviceSnapshot DeviceRun::snapshot() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

ActionFacts DeviceRun::facts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return facts_;
}

// A planned image is listed once; what was sent of it replaces the plan.
void DeviceRun::note_image(const ImageReport &report) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (ImageReport &known : facts_.images) {
        if (known.type != report.type) continue;
        if (report.sent) known = report;
        return;
    }
    facts_.images.push_back(report);
}

void DeviceRun::note_config(const std::array<uint8_t, 32> &digest) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!facts_.configSha256) facts_.configSha256 = digest;
}

// The first rate reported is the one the work began at; any other is a step-down.
void DeviceRun::note_agent_baud(uint32_t baud) {
    bool stepped = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stepped = facts_.agentBaud && *facts_.agentBaud != baud;
        facts_.agentBaud = baud;
    }
    if (stepped) update([&](DeviceSnapshot &s) { s.steppedDownTo = baud; });
}

void DeviceRun::mark_started() {
    update([](DeviceSnapshot &s) {
        s.started = true;
        s.outcome = Outcome::Running;
        s.begun = Clock::now();
    });
}

void DeviceRun::mark_not_run(Outcome outcome, const std::string &why) {
    update([&](DeviceSnapshot &s) {
        s.outcome = outcome;
        s.firstError = why;
        s.ended = Clock::now();
    });
}

Outcome DeviceRun::run(const stPrimCliCfg &request, const stDeliverableProfile &profile,
                       const std::string &commandLine, EventSink *eventSink) {
    std::unique_ptr<RunEvents> events =
        eventSink ? std::make_unique<RunEvents>(device_run_start(device_, request, QUILLO_VERSION_TEXT), no_log(),
                                                std::vector<EventSink *>{eventSink})
                  : nullptr;
    FilePtr file = open_file(logPath_.c_str(), "wb");
    if (!file) {
        update([&](DeviceSnapshot &s) { s.firstError = "Cannot write the log file " + logPath_; });
        if (events) {
            FailureSlot failure;
            failure.set(ErrorClass::OutputFile);
            events->finish(-1, false, failure);
        }
        return Outcome::Failed;
    }
    Sinks sinks(*this, file.get(), events.get());
    stPrimCliCfg mine = request;
    copy_text(mine.port, port_for_action(device_.port, sizeof mine.port));
    int32_t rc = -1;
    FailureSlot failure;
    {
        const std::unique_ptr<TraceFile> trace = tracePath_.empty() ? nullptr : std::make_unique<TraceFile>(tracePath_);
        const std::string origin =
            trace ? trace->origin_comment({(commandLine.empty() ? "quillo-station" : commandLine) + " (device " +
                                               device_.port + ")",
                                           "quillo-station " QUILLO_VERSION_TEXT, mine.cfgFile})
                  : "";
        const std::unique_ptr<Port> port = traced(std::make_unique<SerialPort>(sinks), trace.get(), sinks, origin);
        const ActionContext ctx{{*port, sinks, sinks}, profile};
        rc = interrupted_or(sinks, action_handle(ctx, &mine));
        failure = ctx.link.failure;
    }  // the port is closed before the device counts as done
    if (events) events->finish(rc, rc != 0 && interrupt_requested(), failure);
    if (rc == 0) return Outcome::Ok;
    if (!interrupt_requested()) return Outcome::Failed;
    update([&](DeviceSnapshot &s) { s.firstError = sinks.last_error(); });
    return Outcome::Interrupted;
}

void DeviceRun::finish(Outcome outcome) {
    update([&](DeviceSnapshot &s) {
        s.outcome = outcome;
        s.ended = Clock::now();
    });
}

void keep_sample(std::vector<ProgressSample> &recent, ProgressSample sample) {
    recent.push_back(sample);
    std::size_t drop = 0;
    while (recent.size() - drop > 2 && recent[drop + 1].at <= sample.at - RATE_WINDOW) ++drop;
    drop = std::max(drop, recent.size() > RATE_SAMPLES_MOST ? recent.size() - RATE_SAMPLES_MOST : 0);
    recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::string stage_text(const DeviceSnapshot &s) {
    switch (s.outcome) {
    case Outcome::Waiting: return "waiting";
    case Outcome::Ok: return "done";
    case Outcome::Failed: return "FAILED";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::Running: break;
    }
    if (!s.hasStage) return "starting";
    switch (s.last.stage) {
    case ProgressStage::AtReset: return "AT reset";
    case ProgressStage::BootRomSync: return "boot-ROM sync";
    case ProgressStage::AgentDownload: return "agent download";
    case ProgressStage::ImageDownload: {
        const uint64_t pct = s.last.total ? s.last.done * 100 / s.last.total : 0;
        return "burning " + std::string(image_type_name(s.last.image)) + " " + std::to_string(pct) + " %";
    }
    case ProgressStage::Erase: return "erasing";
    case ProgressStage::ReadMemory: return "reading";
    case ProgressStage::Reset: return "reset";
    case ProgressStage::Split: return "splitting";
    }
    return "";
}

}  // namespace station
