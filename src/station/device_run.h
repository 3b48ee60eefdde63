// One device's action in a context of its own: the serial port, a log file
// that receives exactly what Quillo would print for the device, and the
// device's state, which its progress events keep current for the view.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"
#include "events.h"
#include "progress.h"
#include "request.h"

struct stDeliverableProfile;

namespace station {

using Clock = std::chrono::steady_clock;

enum class Outcome { Waiting, Running, Ok, Failed, Interrupted };

// The bytes of the current stage as they were reported: the view's rate is
// taken over the last RATE_WINDOW of them, not since the stage began.
struct ProgressSample {
    Clock::time_point at{};
    uint64_t done = 0;
};
inline constexpr std::chrono::seconds RATE_WINDOW{3};
inline constexpr std::size_t RATE_SAMPLES_MOST = 64;  // a stage that reports often keeps a bounded history

// What the view and the summary read of a device; a copy taken under the lock.
struct DeviceSnapshot {
    Outcome outcome = Outcome::Waiting;
    bool started = false;      // the action has begun (a job slot was free)
    bool hasStage = false;     // a progress event has come
    ProgressEvent last{};      // the latest event
    Clock::time_point begun{}, stageBegun{}, ended{};
    std::string firstError;    // the message of the first ERROR line; an interrupted action's: the interruption
    // The current stage's samples, oldest first: one at or before the newest
    // less RATE_WINDOW, and every later one.
    std::vector<ProgressSample> recent;
    uint32_t steppedDownTo = 0;  // the agent's rate after a step-down; 0: none
};

// What the action reported of what it used, for the record: its images (one
// entry per type, the latest report of it) and its configuration's digest.
struct ActionFacts {
    std::vector<ImageReport> images;
    std::optional<std::array<uint8_t, 32>> configSha256;  // the first load's
    std::optional<uint32_t> agentBaud;                    // the rate the work ended at
};

// `sample` added to `recent`, and what RATE_WINDOW no longer needs left out.
void keep_sample(std::vector<ProgressSample> &recent, ProgressSample sample);

// The stage of a snapshot in words: "AT reset", "burning AP 42 %", "done", ...
std::string stage_text(const DeviceSnapshot &s);

class DeviceRun {
public:
    // `onEvent` is told of every change (start, stage, progress, end), on the
    // device's thread, with the state after it.
    // `tracePath` empty: no wire trace.
    DeviceRun(Device device, std::string logPath, std::string tracePath,
              std::function<void(const DeviceRun &, const DeviceSnapshot &)> onEvent);

    // The action on this device, as Quillo runs it, with the port closed
    // again; its outcome, which the caller makes known with finish() (after
    // recording it). A log file that cannot be opened: the action does not
    // run, and fails.
    // `commandLine`: how the station was started, for the trace's origin;
    // `events` (may be null): where the device's run events go.
    Outcome run(const stPrimCliCfg &request, const stDeliverableProfile &profile, const std::string &commandLine = "",
                EventSink *events = nullptr);
    void finish(Outcome outcome);

    void mark_started();
    void mark_not_run(Outcome outcome, const std::string &why);
    DeviceSnapshot snapshot() const;
    ActionFacts facts() const;
    const Device &device() const { return device_; }
    const std::string &log_path() const { return logPath_; }

private:
    class Sinks;
    void update(const std::function<void(DeviceSnapshot &)> &change);
    void note_image(const ImageReport &report);
    void note_config(const std::array<uint8_t, 32> &digest);
    void note_agent_baud(uint32_t baud);

    Device device_;
    std::string logPath_;
    std::string tracePath_;
    std::function<void(const DeviceRun &, const DeviceSnapshot &)> onEvent_;
    mutable std::mutex mutex_;
    DeviceSnapshot state_;
    ActionFacts facts_;
};

}  // namespace station
