// The live page fed from the devices' snapshots (see page_feed.h).
#include "page_feed.h"

#include <cJSON.h>

#include <cstdio>

#include "config.h"
#include "page_setup.h"
#include "page_state.h"
#include "record_time.h"
#include "station.h"
#include "summary.h"

namespace station {
namespace {

// Progress events of one stage at most this often, plus the last.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

const char *image_name(enBurnImageType type) {
    for (const stImageTypeInfo &row : gImage_type_info)
        if (row.type == type) return row.typeName;
    return "image";
}

JsonItem event_of(const char *kind) {
    JsonItem e(cJSON_CreateObject());
    cJSON_AddStringToObject(e.get(), "event", kind);
    cJSON_AddStringToObject(e.get(), "time", utc_now_text().c_str());
    return e;
}

JsonItem device_event(const char *kind, const Device &d) {
    JsonItem e = event_of(kind);
    cJSON_AddStringToObject(e.get(), "port", d.port.c_str());
    if (!d.deviceName.empty()) cJSON_AddStringToObject(e.get(), "device", d.deviceName.c_str());
    if (!d.adapterSerial.empty()) cJSON_AddStringToObject(e.get(), "adapter_serial", d.adapterSerial.c_str());
    return e;
}

void add_stage(cJSON *e, const ProgressEvent &p) {
    cJSON_AddStringToObject(e, "stage", stage_event_name(p.stage));
    if (p.stage == ProgressStage::ImageDownload) cJSON_AddStringToObject(e, "image", image_name(p.image));
}

std::string line_of(const JsonItem &e) {
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(e.get()), cJSON_free);
    return text ? std::string(text.get()) : std::string();
}

const char *result_word(Outcome o) {
    return o == Outcome::Ok ? "ok" : o == Outcome::Interrupted ? "interrupted" : "failed";
}

}  // namespace

const char *stage_event_name(ProgressStage stage) {
    switch (stage) {
    case ProgressStage::AtReset: return "at_reset";
    case ProgressStage::BootRomSync: return "boot_rom_sync";
    case ProgressStage::AgentDownload: return "agent_download";
    case ProgressStage::ImageDownload: return "burn";
    case ProgressStage::Erase: return "erase";
    case ProgressStage::ReadMemory: return "read";
    case ProgressStage::Reset: return "reset";
    }
    return "";
}

PageFeed::PageFeed(const Options &options, std::string version, std::string imagesJson,
                   std::unique_ptr<PageServer> server)
    : options_(options), version_(std::move(version)), imagesJson_(std::move(imagesJson)), server_(std::move(server)) {}

std::unique_ptr<PageFeed> PageFeed::start(const Options &options, const std::string &version,
                                          const std::string &imagesJson, std::string &error) {
    PageServerSetup setup;
    if (!page_setup_of(options.http, options.httpTokenFile, setup, error)) return nullptr;
    std::unique_ptr<PageServer> server = PageServer::start(setup, error);
    if (!server) return nullptr;
    const bool v6 = setup.host.find(':') != std::string::npos;
    std::fprintf(stderr, "quillo-station: the page is at http://%s%s%s:%d/\n", v6 ? "[" : "", setup.host.c_str(),
                 v6 ? "]" : "", server->port());
    if (!options.recordPath.empty()) {  // the record is written as each device ends: nothing waits
        JsonItem record(cJSON_CreateObject());
        cJSON_AddStringToObject(record.get(), "path", options.recordPath.c_str());
        cJSON_AddNumberToObject(record.get(), "rows_waiting", 0);
        server->set_record(line_of(record));
    }
    return std::unique_ptr<PageFeed>(new PageFeed(options, version, imagesJson, std::move(server)));
}

void PageFeed::attach(StationSetup &setup) {
    setup.onDeviceEvent = [this](const DeviceRun &run, const DeviceSnapshot &s) { on_device(run, s); };
    setup.onDeviceGone = [this](const std::string &port) { on_gone(port); };
}

void PageFeed::station_started() {
    JsonItem e = event_of("station_start");
    cJSON_AddStringToObject(e.get(), "tool", "quillo-station");
    cJSON_AddStringToObject(e.get(), "version", version_.c_str());
    cJSON_AddStringToObject(e.get(), "action", options_.request.action);
    cJSON_AddStringToObject(e.get(), "request", action_text(options_.request).c_str());
    cJSON_AddBoolToObject(e.get(), "watch", options_.watch);
    const std::lock_guard<std::mutex> lock(mutex_);
    server_->publish(line_of(e));
}

void PageFeed::station_ended(const std::vector<const DeviceRun *> &runs) {
    const Counts c = count_outcomes(runs);
    JsonItem e = event_of("station_end");
    cJSON *counts = cJSON_AddObjectToObject(e.get(), "counts");
    cJSON_AddNumberToObject(counts, "devices", c.total());
    cJSON_AddNumberToObject(counts, "ok", c.ok);
    cJSON_AddNumberToObject(counts, "failed", c.failed);
    cJSON_AddNumberToObject(counts, "interrupted", c.interrupted);
    const std::lock_guard<std::mutex> lock(mutex_);
    server_->publish(line_of(e));
}

void PageFeed::on_gone(const std::string &port) {
    JsonItem e = event_of("device_gone");
    cJSON_AddStringToObject(e.get(), "port", port.c_str());
    const std::lock_guard<std::mutex> lock(mutex_);
    server_->publish(line_of(e));
}

// Called on the device's thread after each change; what changed since the
// last call decides the events.
void PageFeed::on_device(const DeviceRun &run, const DeviceSnapshot &s) {
    if (s.outcome == Outcome::Waiting) return;
    const Device &d = run.device();
    const std::lock_guard<std::mutex> lock(mutex_);
    Seen &seen = seen_[&run];
    if (seen.ended) return;
    if (!seen.started) {
        seen.started = true;
        JsonItem e = device_event("start", d);
        cJSON_AddStringToObject(e.get(), "tool", "quillo-station");
        cJSON_AddStringToObject(e.get(), "version", version_.c_str());
        cJSON_AddStringToObject(e.get(), "action", options_.request.action);
        cJSON_AddStringToObject(e.get(), "request", action_text(options_.request).c_str());
        if (cJSON *images = cJSON_Parse(imagesJson_.c_str())) cJSON_AddItemToObject(e.get(), "images", images);
        server_->publish(line_of(e));
    }
    if (s.hasStage && s.outcome == Outcome::Running) {
        const bool newStage = !seen.hasStage || seen.stage != s.last.stage || seen.image != s.last.image;
        if (newStage) {
            seen = Seen{true, false, true, s.last.stage, s.last.image, {}};
            JsonItem e = device_event("stage", d);
            add_stage(e.get(), s.last);
            server_->publish(line_of(e));
        }
        const auto now = Clock::now();
        if (s.last.total != 0 && (newStage || s.last.done == s.last.total || now - seen.progressAt >= PROGRESS_INTERVAL)) {
            seen.progressAt = now;
            JsonItem e = device_event("progress", d);
            add_stage(e.get(), s.last);
            cJSON_AddNumberToObject(e.get(), "done", static_cast<double>(s.last.done));
            cJSON_AddNumberToObject(e.get(), "total", static_cast<double>(s.last.total));
            server_->publish(line_of(e));
        }
    }
    if (s.outcome == Outcome::Running) return;
    seen.ended = true;
    JsonItem e = device_event("result", d);
    cJSON_AddStringToObject(e.get(), "result", result_word(s.outcome));
    const double secs = s.started ? std::chrono::duration<double>(s.ended - s.begun).count() : 0.0;
    cJSON_AddNumberToObject(e.get(), "duration_s", static_cast<double>(static_cast<long long>(secs * 1000)) / 1000);
    if (s.outcome != Outcome::Ok) {
        // No class but "interrupted", and no stage: the snapshots say neither
        // why nor where a device failed (its last progress may be a stage
        // before the one that failed), and a message's words are no ground.
        cJSON *error = cJSON_AddObjectToObject(e.get(), "error");
        if (s.outcome == Outcome::Interrupted) cJSON_AddStringToObject(error, "class", "interrupted");
        cJSON_AddStringToObject(error, "message", s.firstError.c_str());
    }
    server_->publish(line_of(e));
}

}  // namespace station
