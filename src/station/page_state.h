// What the live page shows, kept from the station's events alone: per device
// its latest start, stage, progress and result, the counts of the current
// tiles and since the start, the last failures and the record's state. The
// page server keeps one, so it needs nothing else from the station.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct cJSON;

namespace station {

struct JsonFree {
    void operator()(cJSON *j) const;
};
using JsonItem = std::unique_ptr<cJSON, JsonFree>;

class PageState {
public:
    static constexpr std::size_t FAILURES_KEPT = 20;

    // One event line (a JSON object with "event"); false when it is not one
    // and was left out. A device's tile is made by its first event and keeps
    // its place from then on.
    bool apply(std::string_view line);
    // What the page says of the record; empty: no record.
    void set_record(std::string_view json);

    // The whole state as one line of JSON (what /status.json serves and what
    // a client of /events is given first), `now` its time stamp.
    std::string status_json(const std::string &now) const;

private:
    struct Tile {
        JsonItem start, stage, progress, result;
        std::string device, adapterSerial;
        bool gone = false;
    };
    struct Totals {
        int ok = 0, failed = 0, interrupted = 0;
    };
    Tile &tile_of(const std::string &port);
    void apply_device_event(const std::string &kind, const std::string &port, JsonItem event);

    JsonItem stationStart_, stationEnd_, record_;
    std::vector<std::string> order_;  // ports, in the order their tiles appeared
    std::map<std::string, Tile> tiles_;
    std::deque<JsonItem> failures_;  // newest last
    Totals sinceStart_;
};

// The text of a JSON string member, or "" when absent.
std::string json_text(const cJSON *object, const char *name);

}  // namespace station
