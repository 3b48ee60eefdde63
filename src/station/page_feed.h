// The live page fed from the devices' snapshots: each change of a device
// (start, stage, progress, result) becomes the JSON event it stands for, in
// the shape of the station's event stream, published to the page server.
// One small adapter: once the station makes its events in one place, the
// page reads those instead and this file goes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_run.h"
#include "options.h"
#include "page_server.h"

namespace station {

struct StationSetup;

class PageFeed {
public:
    // The server of --http, serving; null with `error` set. Says on standard
    // error where the page is.
    static std::unique_ptr<PageFeed> start(const Options &options, const std::string &version,
                                           const std::string &imagesJson, std::string &error);

    // Hooks the feed into the station's device changes and departures.
    void attach(StationSetup &setup);
    // The station's own events.
    void station_started();
    void station_ended(const std::vector<const DeviceRun *> &runs);

    void on_device(const DeviceRun &run, const DeviceSnapshot &s);
    void on_gone(const std::string &port);

    PageServer &server() { return *server_; }

private:
    struct Seen {
        bool started = false, ended = false, hasStage = false;
        ProgressStage stage{};
        enBurnImageType image{};
        Clock::time_point progressAt{};
    };
    PageFeed(const Options &options, std::string version, std::string imagesJson, std::unique_ptr<PageServer> server);

    const Options &options_;
    const std::string version_, imagesJson_;
    std::unique_ptr<PageServer> server_;
    std::mutex mutex_;
    std::map<const DeviceRun *, Seen> seen_;
};

// The event of a stage's name, as the event stream spells it: "burn", ...
const char *stage_event_name(ProgressStage stage);

}  // namespace station
