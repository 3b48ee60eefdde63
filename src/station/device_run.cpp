// One device's action in a context of its own (see device_run.h).
#include "device_run.h"

#include <cstdio>
#include <string_view>

#include "context.h"
#include "download_cli.h"
#include "enums.h"
#include "file_ptr.h"
#include "interrupt.h"
#include "trace.h"
#include "config.h"
#include "win_comm.h"

namespace station {
namespace {

const char *image_type_name(enBurnImageType type) {
    for (const stImageTypeInfo &row : gImage_type_info)
        if (row.type == type) return row.typeName;
    return "image";
}

}  // namespace

// The device's log file and its progress, as the action's context sees them.
class DeviceRun::Sinks final : public LogSink, public ProgressSink {
public:
    Sinks(DeviceRun &run, std::FILE *file) : run_(run), file_(file) {}

    // Every line as Quillo prints it; the first ERROR line's message is kept
    // for the summary and the record.
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
        keep_first_error(text);
    }

    void on_progress(const ProgressEvent &event) override {
        run_.update([&](DeviceSnapshot &s) {
            if (!s.hasStage || s.last.stage != event.stage || s.last.image != event.image) s.stageBegun = Clock::now();
            s.hasStage = true;
            s.last = event;
        });
    }

private:
    void keep_first_error(std::string_view text) {
        constexpr std::string_view LEVEL = "][ERROR][";
        if (haveError_ || text.find(LEVEL) == std::string_view::npos) return;
        const auto colon = text.find("]:");
        if (colon == std::string_view::npos) return;
        std::string_view message = text.substr(colon + 2);
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        haveError_ = true;
        run_.update([&](DeviceSnapshot &s) { s.firstError = std::string(message); });
    }

    DeviceRun &run_;
    std::FILE *file_;
    bool haveError_ = false;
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

Outcome DeviceRun::run(const stPrimCliCfg &request, const stDeliverableProfile &profile) {
    FilePtr file = open_file(logPath_.c_str(), "wb");
    if (!file) {
        update([&](DeviceSnapshot &s) { s.firstError = "Cannot write the log file " + logPath_; });
        return Outcome::Failed;
    }
    Sinks sinks(*this, file.get());
    stPrimCliCfg mine = request;
    copy_text(mine.port, device_.port);
    int32_t rc = -1;
    {
        const std::unique_ptr<TraceFile> trace = tracePath_.empty() ? nullptr : std::make_unique<TraceFile>(tracePath_);
        const std::unique_ptr<Port> port = traced(std::make_unique<SerialPort>(sinks), trace.get(), sinks);
        const ActionContext ctx{{*port, sinks, sinks}, profile};
        rc = interrupted_or(sinks, action_handle(ctx, &mine));
    }  // the port is closed before the device counts as done
    if (rc == 0) return Outcome::Ok;
    return interrupt_requested() ? Outcome::Interrupted : Outcome::Failed;
}

void DeviceRun::finish(Outcome outcome) {
    update([&](DeviceSnapshot &s) {
        s.outcome = outcome;
        s.ended = Clock::now();
    });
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
