// A station run: every device's action in its own thread and context, the
// view while they run, the record and the summary.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_run.h"
#include "options.h"
#include "record.h"
#include "station_events.h"
#include "record_writer.h"
#include "view.h"

namespace station {

struct StationSetup {
    const Options &options;
    const stDeliverableProfile &profile;
    std::string logDir;
    RecordWriter *record = nullptr;  // null: no record
    int64_t runId = 0;
    std::vector<std::string> plannedTypes;  // the image types the request burns (images.h)
    // The event stream (--events, the live page); null: no reader.
    StationEvents *events = nullptr;
    // Called with each redraw of the view, on the main loop (at least every
    // 100 ms while devices run); may be empty.
    std::function<void()> onRedraw;
};

class Station {
public:
    Station(StationSetup setup, View &view);
    ~Station();  // waits for every device thread
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    // The given devices, all at once (at most --jobs), until they have ended
    // or an interruption has stopped them.
    void run_devices(const std::vector<Device> &devices);
    // Scans every SCAN_INTERVAL_MS until interrupted: a device that appears is
    // flashed once, again only after it has gone and come back.
    void watch(const std::string &scanDir);

    std::vector<const DeviceRun *> runs() const;

private:
    class Slots;
    void start(const Device &device);
    void device_thread(DeviceRun &run);
    bool any_running() const;
    void redraw();
    void pause(int ms);
    void note_ended();
    std::string file_stem_for(const std::string &name);

    StationSetup setup_;
    View &view_;
    std::unique_ptr<Slots> slots_;
    std::vector<std::unique_ptr<DeviceRun>> runs_;
    std::vector<std::thread> threads_;
    std::set<std::string> fileStems_;  // the names given so far, in lower case
    std::mutex endedMutex_;
    std::condition_variable ended_;
    unsigned endedCount_ = 0;  // device actions ended so far
};

}  // namespace station
