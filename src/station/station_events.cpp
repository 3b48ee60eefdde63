// The station's event stream (see station_events.h).
#include "station_events.h"

#include <cJSON.h>

#include "device_run.h"

namespace station {
namespace {

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

Json station_event(const char *kind) {
    Json e(cJSON_CreateObject());
    cJSON_AddStringToObject(e.get(), "event", kind);
    cJSON_AddStringToObject(e.get(), "time", utc_time_text(std::chrono::system_clock::now()).c_str());
    return e;
}

std::string line_of(const Json &e) {
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(e.get()), cJSON_free);
    return text ? std::string(text.get()) : std::string();
}

class NoLog final : public LogSink {
public:
    void write(std::string_view) override {}
};

// The request's texts under Quillo's long option names, and both flags.
std::vector<RequestField> request_fields(const stPrimCliCfg &request) {
    std::vector<RequestField> fields;
    const auto text = [&](const char *key, std::string_view value) {
        if (!value.empty()) fields.push_back({key, std::string(value)});
    };
    text("cfgfile", field_text(request.cfgFile));
    text("burn", field_text(request.burnFileType));
    text("burnlist", field_text(request.burnFileList));
    text("erase", field_text(request.eraseSection));
    text("eraselist", field_text(request.eraseList));
    fields.push_back({"reset", request.reset != 0});
    fields.push_back({"skip", request.skipAgDl != 0});
    return fields;
}

}  // namespace

LogSink &no_log() {
    static NoLog none;
    return none;
}

RunStart device_run_start(const Device &device, const stPrimCliCfg &request, const std::string &version) {
    RunStart start{"quillo-station", version, std::string(field_text(request.action)), device.port,
                   request_fields(request), device.deviceName.empty() ? device.name : device.deviceName,
                   device.adapterSerial};
    return start;
}

void StationEvents::add_reader(LineReader reader) { readers_.push_back(std::move(reader)); }

void StationEvents::add_output(const std::string &path) {
    if (path == "-") {
        add_reader([](const std::string &line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        });
        return;
    }
    files_.push_back(std::make_unique<AppendFile>());
    AppendFile *file = files_.back().get();
    auto state = std::make_shared<int>(0);  // 0 not opened, 1 open, 2 failed
    add_reader([file, path, state](const std::string &line) {
        if (*state == 2) return;
        if (*state == 0) *state = file->open(path) ? 1 : 2;
        if (*state == 1 && file->append(line + "\n")) return;
        *state = 2;
        std::fprintf(stderr, "quillo-station: events file could not be written, path = %s\n", path.c_str());
    });
}

void StationEvents::publish(const std::string &line) {
    const std::lock_guard<std::mutex> lock(mutex_);  // one order for every reader
    for (const LineReader &r : readers_) r(line);
}

void StationEvents::on_event(const RunEvent &, std::string_view json) { publish(std::string(json)); }

void StationEvents::station_started(const stPrimCliCfg &request, const std::string &version, std::size_t devices,
                                    bool watch) {
    Json e = station_event("station_start");
    cJSON_AddNullToObject(e.get(), "port");
    cJSON_AddStringToObject(e.get(), "tool", "quillo-station");
    cJSON_AddStringToObject(e.get(), "version", version.c_str());
    cJSON_AddStringToObject(e.get(), "action", request.action);
    cJSON_AddNumberToObject(e.get(), "devices", static_cast<double>(devices));
    cJSON_AddBoolToObject(e.get(), "watch", watch);
    cJSON_AddStringToObject(e.get(), "request", action_text(request).c_str());
    publish(line_of(e));
}

void StationEvents::device_gone(const std::string &port) {
    Json e = station_event("device_gone");
    cJSON_AddStringToObject(e.get(), "port", port.c_str());
    publish(line_of(e));
}

void StationEvents::station_ended(double seconds, const std::vector<const DeviceRun *> &runs) {
    int ok = 0, failed = 0, interrupted = 0, notRun = 0;
    for (const DeviceRun *r : runs) {
        const DeviceSnapshot s = r->snapshot();
        if (s.outcome == Outcome::Ok) ++ok;
        else if (s.outcome == Outcome::Failed) ++failed;
        else if (s.started) ++interrupted;
        else ++notRun;
    }
    Json e = station_event("station_end");
    cJSON_AddNullToObject(e.get(), "port");
    cJSON_AddNumberToObject(e.get(), "duration_s", static_cast<double>(static_cast<long long>(seconds * 1000)) / 1000);
    cJSON *counts = cJSON_AddObjectToObject(e.get(), "counts");
    cJSON_AddNumberToObject(counts, "ok", ok);
    cJSON_AddNumberToObject(counts, "failed", failed);
    cJSON_AddNumberToObject(counts, "interrupted", interrupted);
    cJSON_AddNumberToObject(counts, "not_run", notRun);
    publish(line_of(e));
}

}  // namespace station
