// Machine-readable runs: one record of what a run does, built in one place
// (RunEvents) from the core's progress events, its first ERROR line and its
// result, and handed whole to its readers: the NDJSON file of QUILLO_EVENTS,
// the library's callback, the station. Each event is also given as its JSON
// text, one line (see doc/events.schema.json), made once for every reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "failure.h"
#include "progress.h"
#include "utils.h"

// One member of the request as given: a text, a number or a flag.
struct RequestField {
    std::string key;
    std::variant<std::string, uint64_t, bool> value;
};

// An image a burn will use, as the action read it.
struct ImageFacts {
    enBurnImageType type;
    std::string path;
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// What the `start` event says, and what every event of the run carries.
struct RunStart {
    std::string tool;     // "Quillo", "Tessaline", "quillo-station"
    std::string version;  // "V1.1.0"
    std::string action;   // "burn", ...; empty when the request named no known action
    std::optional<std::string> port;
    std::vector<RequestField> request;
    std::string device;         // the station's name of the device; empty: none
    std::string adapterSerial;  // the USB adapter's serial number; empty: unknown
};

enum class EventKind : uint8_t { Start, Stage, Progress, Result };
enum class RunOutcome : uint8_t { Ok, Failed, Interrupted };

struct RunEvent {
    EventKind kind = EventKind::Start;
    std::chrono::system_clock::time_point time;
    const RunStart *run = nullptr;
    const std::vector<ImageFacts> *images = nullptr;  // Start
    ProgressEvent progress{};                         // Stage, Progress
    bool hasImage = false;                            // the stage concerns `progress.image`
    RunOutcome outcome = RunOutcome::Ok;              // Result
    double seconds = 0;                               // Result: from start to result
    ErrorClass errorClass = ErrorClass::None;         // Result, not Ok
    std::optional<ProgressStage> errorStage;          // the stage it failed in; none before the first
    std::optional<std::string> message;               // the first ERROR line's message
    std::optional<uint32_t> agentBaud;                // Result: the agent's rate after a step-down
};

// A reader of the record. Called on the thread of the run that made the event.
class EventSink {
public:
    virtual void on_event(const RunEvent &event, std::string_view json) = 0;

protected:
    ~EventSink() = default;
};

// The stage and image names of the stream ("boot_rom_sync", "AP", ...).
const char *stage_name(ProgressStage stage);
const char *image_name(enBurnImageType type);
// The UTC time of the stream: 2026-12-30T15:04:05.123Z.
std::string utc_time_text(std::chrono::system_clock::time_point t);
// The event as one line of JSON, without the line end.
std::string event_json(const RunEvent &event);

// The builder of one run's events. The action's context takes it as its log
// sink (every byte goes on to `log` unchanged; the first ERROR line's message
// is kept) and as its progress sink. Progress events of a stage go out at most
// one per 100 ms, plus the last one before the stage ends or the run ends.
// Events without a byte count (total 0) only begin their stage.
// `start` comes out at the first stage or at the result, so that images
// reported before the device work belong to it.
class RunEvents final : public LogSink, public ProgressSink {
public:
    RunEvents(RunStart start, LogSink &log, std::vector<EventSink *> sinks);
    RunEvents(const RunEvents &) = delete;
    RunEvents &operator=(const RunEvents &) = delete;

    void add_image(ImageFacts image);
    void write(std::string_view text) override;
    void on_progress(const ProgressEvent &event) override;
    // A burn's planned image, as its check read the file: one of the start's images.
    void on_image(const ImageReport &report) override;
    // The agent's rate of the work: the result says the rate the run ended at.
    void on_agent_baud(uint32_t baud) override { agentBaud_ = baud; }
    // The action has returned `rc` (0 success); `failure` is its link's slot.
    void finish(int32_t rc, bool interrupted, const FailureSlot &failure);

private:
    using Clock = std::chrono::steady_clock;
    void emit(RunEvent event);
    void emit_start();
    void flush_held_progress();

    RunStart start_;
    LogSink &log_;
    std::vector<EventSink *> sinks_;
    std::vector<ImageFacts> images_;
    Clock::time_point begun_;
    bool started_ = false;
    bool finished_ = false;
    std::optional<ProgressEvent> stage_;  // the stage now running
    std::optional<ProgressEvent> held_;   // a progress event not sent yet
    std::optional<ProgressEvent> sent_;   // the stage's last progress event sent
    Clock::time_point lastSent_{};
    std::optional<std::string> firstError_;
    std::optional<uint32_t> agentBaud_;
};

// The message of a log line at level ERROR ("[time][ERROR][module-line]:message\n"), if it is one.
std::optional<std::string> error_message_of(std::string_view line);

// A file that takes whole lines appended, each in one write, so that lines
// of several threads and processes never mix: O_APPEND on POSIX,
// FILE_APPEND_DATA on Windows. One file per platform.
class AppendFile {
public:
    AppendFile();
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;
    bool open(const std::string &path);  // made if missing, never truncated
    bool append(std::string_view bytes);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// QUILLO_EVENTS=FILE: every event as one line appended to FILE. The file is
// opened at the first event; a file that cannot be opened or written is
// reported once, on the log of the run that found out, and the writing stops;
// the runs go on.
class EventFile final : public EventSink {
public:
    // `log` takes the one ERROR line of a failed file, past any run's record of
    // its own ERROR lines.
    EventFile(std::string path, LogSink &log);
    void on_event(const RunEvent &event, std::string_view json) override;

private:
    std::string path_;
    std::mutex mutex_;
    LogSink &log_;
    AppendFile file_;
    bool opened_ = false;
    bool failed_ = false;
};
