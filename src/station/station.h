// A station run: every device's action in its own thread and context, the
// view while they run, the record and the summary.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_run.h"
#include "options.h"
#include "record.h"
#include "view.h"

namespace station {

struct StationSetup {
    const Options &options;
    const stDeliverableProfile &profile;
    std::string logDir;
    Record *record = nullptr;  // null: no record
    int64_t runId = 0;
    std::string imagesJson;
    // Told of every device's change as the view is, and of a device that has
    // gone (watch mode): the live page's feed. Either may be empty.
    std::function<void(const DeviceRun &, const DeviceSnapshot &)> onDeviceEvent;
    std::function<void(const std::string &port)> onDeviceGone;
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
    void pause(int ms);
    void note_ended();
    std::string file_path_for(const std::string &dir, const std::string &name, const char *extension);

    StationSetup setup_;
    View &view_;
    std::unique_ptr<Slots> slots_;
    std::vector<std::unique_ptr<DeviceRun>> runs_;
    std::vector<std::thread> threads_;
    std::map<std::string, int> fileNames_;
    std::mutex endedMutex_;
    std::condition_variable ended_;
    unsigned endedCount_ = 0;  // device actions ended so far
};

}  // namespace station
