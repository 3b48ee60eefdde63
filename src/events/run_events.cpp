// The builder of a run's events and their JSON text (see events.h).
#include <cinttypes>
#include <cstdio>

#include <cjson/cJSON.h>

#include "config_records.h"
#include "events.h"

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

// cJSON's objects freed on every path.
struct JsonFree {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

const char *outcome_name(RunOutcome o) {
    switch (o) {
    case RunOutcome::Ok: return "ok";
    case RunOutcome::Failed: return "failed";
    case RunOutcome::Interrupted: return "interrupted";
    }
    return "failed";
}

const char *kind_name(EventKind k) {
    switch (k) {
    case EventKind::Start: return "start";
    case EventKind::Stage: return "stage";
    case EventKind::Progress: return "progress";
    case EventKind::Result: return "result";
    }
    return "";
}

void add_text_or_null(cJSON *obj, const char *key, const std::optional<std::string> &text) {
    if (text)
        cJSON_AddStringToObject(obj, key, text->c_str());
    else
        cJSON_AddNullToObject(obj, key);
}

// Byte counts stay exact as JSON numbers up to 2^53, far beyond any image.
void add_count(cJSON *obj, const char *key, uint64_t n) { cJSON_AddNumberToObject(obj, key, static_cast<double>(n)); }

cJSON *request_object(const std::vector<RequestField> &fields) {
    cJSON *req = cJSON_CreateObject();
    for (const RequestField &f : fields) {
        if (const auto *text = std::get_if<std::string>(&f.value))
            cJSON_AddStringToObject(req, f.key.c_str(), text->c_str());
        else if (const auto *number = std::get_if<uint64_t>(&f.value))
            add_count(req, f.key.c_str(), *number);
        else
            cJSON_AddBoolToObject(req, f.key.c_str(), std::get<bool>(f.value));
    }
    return req;
}

cJSON *images_array(const std::vector<ImageFacts> &images) {
    cJSON *list = cJSON_CreateArray();
    for (const ImageFacts &img : images) {
        cJSON *one = cJSON_CreateObject();
        cJSON_AddStringToObject(one, "type", image_name(img.type));
        cJSON_AddStringToObject(one, "path", img.path.c_str());
        add_count(one, "size", img.size);
        cJSON_AddStringToObject(one, "sha256", img.sha256.c_str());
        cJSON_AddItemToArray(list, one);
    }
    return list;
}

void add_start_members(cJSON *obj, const RunEvent &e) {
    cJSON_AddStringToObject(obj, "tool", e.run->tool.c_str());
    cJSON_AddStringToObject(obj, "version", e.run->version.c_str());
    if (e.run->action.empty())
        cJSON_AddNullToObject(obj, "action");
    else
        cJSON_AddStringToObject(obj, "action", e.run->action.c_str());
    cJSON_AddItemToObject(obj, "request", request_object(e.run->request));
    if (e.images && !e.images->empty()) cJSON_AddItemToObject(obj, "images", images_array(*e.images));
}

void add_stage_members(cJSON *obj, const RunEvent &e) {
    cJSON_AddStringToObject(obj, "stage", stage_name(e.progress.stage));
    if (e.hasImage) cJSON_AddStringToObject(obj, "image", image_name(e.progress.image));
    if (e.kind != EventKind::Progress) return;
    add_count(obj, "done", e.progress.done);
    add_count(obj, "total", e.progress.total);
}

void add_result_members(cJSON *obj, const RunEvent &e) {
    cJSON_AddStringToObject(obj, "result", outcome_name(e.outcome));
    // Milliseconds are all the clock of the stream shows.
    cJSON_AddNumberToObject(obj, "duration_s", static_cast<double>(static_cast<int64_t>(e.seconds * 1000)) / 1000);
    if (e.agentBaud) cJSON_AddNumberToObject(obj, "agent_baud", *e.agentBaud);
    if (e.outcome == RunOutcome::Ok) return;
    cJSON *error = cJSON_AddObjectToObject(obj, "error");
    cJSON_AddStringToObject(error, "class", error_class_name(e.errorClass));
    if (e.errorStage)
        cJSON_AddStringToObject(error, "stage", stage_name(*e.errorStage));
    else
        cJSON_AddNullToObject(error, "stage");
    add_text_or_null(error, "message", e.message);
}

bool has_image(const ProgressEvent &e) { return e.stage == ProgressStage::ImageDownload; }

bool same_stage(const ProgressEvent &a, const ProgressEvent &b) {
    return a.stage == b.stage && (!has_image(a) || a.image == b.image);
}

}  // namespace

const char *stage_name(ProgressStage stage) {
    switch (stage) {
    case ProgressStage::AtReset: return "at_reset";
    case ProgressStage::BootRomSync: return "boot_rom_sync";
    case ProgressStage::AgentDownload: return "agent_download";
    case ProgressStage::ImageDownload: return "burn";
    case ProgressStage::Erase: return "erase";
    case ProgressStage::ReadMemory: return "read";
    case ProgressStage::Reset: return "reset";
    case ProgressStage::Split: return "split";
    }
    return "";
}

const char *image_name(enBurnImageType type) {
    for (const stImageTypeInfo &row : gImage_type_info)
        if (row.type == type) return row.typeName;
    return "";
}

const char *error_class_name(ErrorClass c) {
    switch (c) {
    case ErrorClass::None: return "";
    case ErrorClass::Usage: return "usage";
    case ErrorClass::Config: return "config";
    case ErrorClass::ImageFile: return "image_file";
    case ErrorClass::OutputFile: return "output_file";
    case ErrorClass::PortOpen: return "port_open";
    case ErrorClass::PortBusy: return "port_busy";
    case ErrorClass::NoBootRom: return "no_boot_rom";
    case ErrorClass::AgentDownload: return "agent_download";
    case ErrorClass::NoAnswer: return "no_answer";
    case ErrorClass::BadAnswer: return "bad_answer";
    case ErrorClass::Refused: return "refused";
    case ErrorClass::Verify: return "verify";
    case ErrorClass::Interrupted: return "interrupted";
    }
    return "";
}

// The civil date from the clock's own count, without the OS's time zone calls.
std::string utc_time_text(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return text;
}

std::string event_json(const RunEvent &e) {
    const Json obj(cJSON_CreateObject());
    cJSON_AddStringToObject(obj.get(), "event", kind_name(e.kind));
    cJSON_AddStringToObject(obj.get(), "time", utc_time_text(e.time).c_str());
    add_text_or_null(obj.get(), "port", e.run->port);
    if (!e.run->device.empty()) cJSON_AddStringToObject(obj.get(), "device", e.run->device.c_str());
    if (!e.run->adapterSerial.empty())
        cJSON_AddStringToObject(obj.get(), "adapter_serial", e.run->adapterSerial.c_str());
    switch (e.kind) {
    case EventKind::Start: add_start_members(obj.get(), e); break;
    case EventKind::Stage:
    case EventKind::Progress: add_stage_members(obj.get(), e); break;
    case EventKind::Result: add_result_members(obj.get(), e); break;
    }
    char *text = cJSON_PrintUnformatted(obj.get());
    std::string line = text ? text : "";
    cJSON_free(text);
    return line;
}

std::optional<std::string> error_message_of(std::string_view line) {
    constexpr std::string_view LEVEL = "][ERROR][";
    const auto level = line.find(LEVEL);
    const auto colon = line.find("]:");
    if (line.empty() || line[0] != '[' || level == std::string_view::npos || colon == std::string_view::npos ||
        colon < level)
        return std::nullopt;
    std::string_view message = line.substr(colon + 2);
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return std::string(message);
}

RunEvents::RunEvents(RunStart start, LogSink &log, std::vector<EventSink *> sinks)
    : start_(std::move(start)), log_(log), sinks_(std::move(sinks)), begun_(Clock::now()) {}

void RunEvents::add_image(ImageFacts image) {
    if (!started_) images_.push_back(std::move(image));
}

void RunEvents::on_image(const ImageReport &report) {
    if (report.sent || !report.digested) return;  // the start lists what a burn will use
    static constexpr char HEX[] = "0123456789abcdef";
    std::string digest;
    for (const uint8_t b : report.sha256) {
        digest.push_back(HEX[b >> 4]);
        digest.push_back(HEX[b & 0x0f]);
    }
    add_image({report.type, report.path, report.size, digest});
}

void RunEvents::write(std::string_view text) {
    log_.write(text);
    if (!firstError_) firstError_ = error_message_of(text);
}

void RunEvents::emit(RunEvent event) {
    event.time = std::chrono::system_clock::now();
    event.run = &start_;
    const std::string json = event_json(event);
    for (EventSink *sink : sinks_) sink->on_event(event, json);
}

void RunEvents::emit_start() {
    if (started_) return;
    started_ = true;
    RunEvent e;
    e.kind = EventKind::Start;
    e.images = &images_;
    emit(std::move(e));
}

void RunEvents::flush_held_progress() {
    if (!held_) return;
    // A stage that reports its start twice shows it once.
    if (sent_ && sent_->done == held_->done && sent_->total == held_->total) {
        held_.reset();
        return;
    }
    sent_ = held_;
    RunEvent e;
    e.kind = EventKind::Progress;
    e.progress = *held_;
    e.hasImage = has_image(*held_);
    held_.reset();
    lastSent_ = Clock::now();
    emit(std::move(e));
}

void RunEvents::on_progress(const ProgressEvent &event) {
    if (finished_) return;
    emit_start();
    if (!stage_ || !same_stage(*stage_, event)) {
        flush_held_progress();
        stage_ = event;
        RunEvent e;
        e.kind = EventKind::Stage;
        e.progress = event;
        e.hasImage = has_image(event);
        emit(std::move(e));
        sent_.reset();
        lastSent_ = {};  // the new stage's first progress goes out at once
    }
    if (event.total == 0) return;
    held_ = event;
    const auto now = Clock::now();
    if (event.done >= event.total || now - lastSent_ >= PROGRESS_INTERVAL) flush_held_progress();
}

void RunEvents::finish(int32_t rc, bool interrupted, const FailureSlot &failure) {
    if (finished_) return;
    emit_start();
    flush_held_progress();
    finished_ = true;
    RunEvent e;
    e.kind = EventKind::Result;
    e.seconds = std::chrono::duration<double>(Clock::now() - begun_).count();
    if (interrupted) {
        e.outcome = RunOutcome::Interrupted;
        e.errorClass = ErrorClass::Interrupted;
    } else if (rc != 0) {
        e.outcome = RunOutcome::Failed;
        e.errorClass = failure.cls != ErrorClass::None ? failure.cls : failure.from_answers();
    }
    if (e.outcome != RunOutcome::Ok) {
        if (stage_) e.errorStage = stage_->stage;
        e.message = firstError_;
    }
    e.agentBaud = agentBaud_;
    emit(std::move(e));
}
