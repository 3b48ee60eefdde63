// What the live page shows (see page_state.h).
#include "page_state.h"

#include <cJSON.h>

namespace station {
namespace {

JsonItem copy_of(const cJSON *item) { return JsonItem(item ? cJSON_Duplicate(item, 1) : cJSON_CreateNull()); }

void add(cJSON *object, const char *name, const JsonItem &item) {
    cJSON_AddItemToObject(object, name, copy_of(item.get()).release());
}

// The state a tile shows: the result's word once there is one.
std::string tile_state(bool gone, const cJSON *start, const cJSON *result) {
    if (gone) return "gone";
    if (result) {
        const std::string word = json_text(result, "result");
        return word.empty() ? "failed" : word;
    }
    return start ? "running" : "waiting";
}

}  // namespace

void JsonFree::operator()(cJSON *j) const { cJSON_Delete(j); }

std::string json_text(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

PageState::Tile &PageState::tile_of(const std::string &port) {
    const auto [it, added] = tiles_.try_emplace(port);
    if (added) order_.push_back(port);
    return it->second;
}

bool PageState::apply(std::string_view line) {
    JsonItem event(cJSON_ParseWithLength(line.data(), line.size()));
    if (!cJSON_IsObject(event.get())) return false;
    const std::string kind = json_text(event.get(), "event");
    if (kind == "station_start") {
        stationStart_ = std::move(event);
        return true;
    }
    if (kind == "station_end") {
        stationEnd_ = std::move(event);
        return true;
    }
    const std::string port = json_text(event.get(), "port");
    if (port.empty() || (kind != "start" && kind != "stage" && kind != "progress" && kind != "result" &&
                         kind != "device_gone"))
        return false;
    apply_device_event(kind, port, std::move(event));
    return true;
}

void PageState::apply_device_event(const std::string &kind, const std::string &port, JsonItem event) {
    Tile &t = tile_of(port);
    if (const std::string d = json_text(event.get(), "device"); !d.empty()) t.device = d;
    if (const std::string s = json_text(event.get(), "adapter_serial"); !s.empty()) t.adapterSerial = s;
    if (kind == "device_gone") {
        t.gone = true;
    } else if (kind == "start") {
        t = Tile{std::move(event), nullptr, nullptr, nullptr, t.device, t.adapterSerial, false};
    } else if (kind == "stage") {
        t.stage = std::move(event);
        t.progress.reset();
    } else if (kind == "progress") {
        t.progress = std::move(event);
    } else {
        const std::string word = json_text(event.get(), "result");
        if (word == "ok") ++sinceStart_.ok;
        else if (word == "interrupted") ++sinceStart_.interrupted;
        else ++sinceStart_.failed;
        if (word != "ok" && word != "interrupted") {
            failures_.push_back(copy_of(event.get()));
            if (failures_.size() > FAILURES_KEPT) failures_.pop_front();
        }
        t.result = std::move(event);
    }
}

void PageState::set_record(std::string_view json) {
    record_.reset(json.empty() ? nullptr : cJSON_ParseWithLength(json.data(), json.size()));
}

std::string PageState::status_json(const std::string &now) const {
    JsonItem root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "time", now.c_str());
    add(root.get(), "station_start", stationStart_);
    add(root.get(), "station_end", stationEnd_);
    add(root.get(), "record", record_);
    std::map<std::string, int> current;
    cJSON *devices = cJSON_AddArrayToObject(root.get(), "devices");
    for (const std::string &port : order_) {
        const Tile &t = tiles_.at(port);
        const std::string state = tile_state(t.gone, t.start.get(), t.result.get());
        ++current[state];
        cJSON *d = cJSON_CreateObject();
        cJSON_AddStringToObject(d, "port", port.c_str());
        cJSON_AddStringToObject(d, "device", t.device.c_str());
        cJSON_AddStringToObject(d, "adapter_serial", t.adapterSerial.c_str());
        cJSON_AddStringToObject(d, "state", state.c_str());
        add(d, "start", t.start);
        add(d, "stage", t.stage);
        add(d, "progress", t.progress);
        add(d, "result", t.result);
        cJSON_AddItemToArray(devices, d);
    }
    cJSON *counts = cJSON_AddObjectToObject(root.get(), "counts");
    cJSON_AddNumberToObject(counts, "devices", static_cast<double>(order_.size()));
    for (const char *state : {"waiting", "running", "ok", "failed", "interrupted", "gone"})
        cJSON_AddNumberToObject(counts, state, current[state]);
    cJSON *since = cJSON_AddObjectToObject(root.get(), "since_start");
    cJSON_AddNumberToObject(since, "ok", sinceStart_.ok);
    cJSON_AddNumberToObject(since, "failed", sinceStart_.failed);
    cJSON_AddNumberToObject(since, "interrupted", sinceStart_.interrupted);
    cJSON *failures = cJSON_AddArrayToObject(root.get(), "failures");
    for (const JsonItem &f : failures_) cJSON_AddItemToArray(failures, copy_of(f.get()).release());
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()), cJSON_free);
    return text ? std::string(text.get()) : "{}";
}

}  // namespace station
