// The station's event stream. Each device action's events are built in one
// place, the core's RunEvents (the shape of QUILLO_EVENTS, with the device's
// name and adapter serial), from the same progress, log and failure that
// drive its row and its snapshot; the station adds its own: station_start,
// device_gone (watch mode) and station_end. Every event goes, as one JSON
// line, to each reader: the --events file or standard output, the live page.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices.h"
#include "events.h"
#include "options.h"
#include "request.h"

namespace station {

class DeviceRun;

class StationEvents final : public EventSink {
public:
    using LineReader = std::function<void(const std::string &line)>;

    // A reader of every line, in the order the events came.
    void add_reader(LineReader reader);
    // --events PATH: lines appended to PATH (a file that cannot be written is
    // said once on standard error; the station goes on); "-": standard output.
    void add_output(const std::string &path);
    bool empty() const { return readers_.empty(); }

    // From the device threads, through each device's RunEvents.
    void on_event(const RunEvent &event, std::string_view json) override;

    void station_started(const stPrimCliCfg &request, const std::string &version, std::size_t devices, bool watch);
    void device_gone(const std::string &port);
    // The devices by outcome: ok, failed, interrupted, and not run (stopped before they began).
    void station_ended(double seconds, const std::vector<const DeviceRun *> &runs);

private:
    void publish(const std::string &line);

    std::mutex mutex_;
    std::vector<LineReader> readers_;
    std::vector<std::unique_ptr<AppendFile>> files_;
};

// What a device's start event says: the station's tool and version, the
// request as given (Quillo's option names), the device's port and names.
RunStart device_run_start(const Device &device, const stPrimCliCfg &request, const std::string &version);

// A sink of log bytes that keeps none: the device's RunEvents reads the log
// for its first ERROR line, and the device's log file has the bytes already.
LogSink &no_log();

}  // namespace station
