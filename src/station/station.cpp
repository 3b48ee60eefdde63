// A station run (see station.h).
#include "station.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "images.h"
#include "interrupt.h"
#include "version.h"
#include "os.h"
#include "record_time.h"

namespace station {
namespace {

constexpr int REDRAW_MS = 100;
constexpr int SCAN_INTERVAL_MS = 250;

// A device name fit for a file name: what is not a letter, digit, dot, dash
// or underscore becomes an underscore, so no name leaves the log folder.
std::string file_name_of(const std::string &name) {
    std::string out;
    for (const char c : name) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    while (!out.empty() && out.front() == '.') out.front() = '_';  // no hidden file, no ".."
    return out.empty() ? "device" : out;
}

// A file name is at most 255 bytes on every file system we write to; the
// longest extension (".pcapng") and a counter still fit after this.
constexpr std::size_t MAX_STEM = 255 - 7 - 8;

// `stem` cut so that "-n" fits within MAX_STEM (names are ASCII by now).
std::string numbered(const std::string &stem, unsigned n) {
    const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
    return stem.substr(0, MAX_STEM - suffix.size()) + suffix;
}

std::string lower_case(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// In the platform's own separators: the record names the file as the OS does.
std::string path_in(const std::string &dir, const std::string &stem, const char *extension) {
    return (std::filesystem::path(dir) / (stem + extension)).make_preferred().string();
}

}  // namespace

// How many device actions may run at once; stop() lets every waiter go.
class Station::Slots {
public:
    explicit Slots(unsigned count) : free_(count == 0 ? ~0u : count) {}
    // False when stopped before a slot came free.
    bool acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || free_ > 0; });
        if (stopped_) return false;
        --free_;
        return true;
    }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        changed_.notify_one();
    }
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned free_;
    bool stopped_ = false;
};

Station::Station(StationSetup setup, View &view)
    : setup_(std::move(setup)), view_(view), slots_(std::make_unique<Slots>(setup_.options.jobs)) {}

Station::~Station() {
    slots_->stop();
    for (std::thread &t : threads_)
        if (t.joinable()) t.join();
}

std::vector<const DeviceRun *> Station::runs() const {
    std::vector<const DeviceRun *> out;
    for (const auto &r : runs_) out.push_back(r.get());
    return out;
}

// The log and the trace of one device action share their name: the device's,
// cut to fit, with -2, -3, ... for a name already given (a later action of
// the device in watch mode, or another device's name that reads the same
// once made fit). Names are compared as a file system that ignores case
// would, so that no two devices ever share a file on any of them.
std::string Station::file_stem_for(const std::string &name) {
    const std::string base = file_name_of(name);
    for (unsigned n = 1;; ++n) {
        const std::string stem = numbered(base, n);
        if (fileStems_.insert(lower_case(stem)).second) return stem;
    }
}

void Station::start(const Device &device) {
    const std::string &traceDir = setup_.options.traceDir;
    const std::string stem = file_stem_for(device.name);
    auto run = std::make_unique<DeviceRun>(device, path_in(setup_.logDir, stem, ".log"),
                                           traceDir.empty() ? "" : path_in(traceDir, stem, ".pcapng"),
                                           [this](const DeviceRun &r, const DeviceSnapshot &s) { view_.on_event(r, s); });
    DeviceRun &ref = *run;
    runs_.push_back(std::move(run));
    threads_.emplace_back([this, &ref] { device_thread(ref); });
}

namespace {

DeviceResult result_of(Outcome outcome) {
    return outcome == Outcome::Ok            ? DeviceResult::Ok
           : outcome == Outcome::Interrupted ? DeviceResult::Interrupted
                                             : DeviceResult::Failed;
}

}  // namespace

void Station::device_thread(DeviceRun &run) {
    if (!slots_->acquire() || interrupt_requested()) {
        run.mark_not_run(Outcome::Interrupted, "Interrupted before it began");
        if (setup_.events) {  // its start and its result, as every device has
            RunEvents events(device_run_start(run.device(), setup_.options.request, QUILLO_VERSION_TEXT), no_log(),
                             {setup_.events});
            events.finish(-1, true, FailureSlot{});
        }
        note_ended();
        return;
    }
    run.mark_started();
    std::string error;
    std::optional<int64_t> row;
    if (setup_.record) {
        const Device &d = run.device();
        const DeviceRunRow r{d.port, d.deviceName, d.adapterSerial, action_text(setup_.options.request),
                             images_json(setup_.profile, setup_.plannedTypes, {}), utc_now_text(), run.log_path()};
        row = setup_.record->begin_device_run(setup_.runId, r, error);
        if (!row) std::fprintf(stderr, "quillo-station: record: %s\n", error.c_str());
    }
    const Outcome outcome = run.run(setup_.options.request, setup_.profile, setup_.options.commandLine, setup_.events);
    // The row is written before the device shows as ended: a station killed
    // after it has said "done" has the row. It says what the action reported
    // it used: the bytes it sent, the configuration it parsed.
    if (row) {
        const ActionFacts facts = run.facts();
        const DeviceRunEnd end{utc_now_text(), result_of(outcome), run.snapshot().firstError,
                               images_json(setup_.profile, setup_.plannedTypes, facts.images),
                               facts.configSha256 ? hex_of(*facts.configSha256) : "", facts.agentBaud.value_or(0)};
        if (!setup_.record->end_device_run(*row, end, error))
            std::fprintf(stderr, "quillo-station: record: %s\n", error.c_str());
    }
    slots_->release();
    run.finish(outcome);
    note_ended();
}

void Station::note_ended() {
    {
        const std::lock_guard<std::mutex> lock(endedMutex_);
        ++endedCount_;
    }
    ended_.notify_all();
}

// Until an interruption the main loop wakes at once on it; after one the
// interruption stays requested, so the loop waits for a device to end instead
// (at most `ms` either way, for the next redraw).
void Station::pause(int ms) {
    if (!interrupt_requested() && !wait_for_interrupt(ms)) return;
    slots_->stop();
    std::unique_lock<std::mutex> lock(endedMutex_);
    const unsigned seen = endedCount_;
    ended_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return endedCount_ != seen; });
}

// The view, and what the main loop keeps current besides (the page's record state).
void Station::redraw() {
    view_.redraw(runs());
    if (setup_.onRedraw) setup_.onRedraw();
}

bool Station::any_running() const {
    return std::any_of(runs_.begin(), runs_.end(), [](const auto &r) {
        const Outcome o = r->snapshot().outcome;
        return o == Outcome::Waiting || o == Outcome::Running;
    });
}

void Station::run_devices(const std::vector<Device> &devices) {
    for (const Device &d : devices) start(d);
    while (any_running()) {
        pause(REDRAW_MS);
        redraw();
    }
    view_.finish(runs());
}

void Station::watch(const std::string &scanDir) {
    const std::string dir = scanDir.empty() ? default_scan_dir() : scanDir;
    FolderChanges changes(dir);
    std::set<std::string> present;
    std::map<std::string, std::string> identityOf;  // the last scan's names
    while (!interrupt_requested()) {
        std::set<std::string> seen;
        for (const Device &d : scan_devices(scanDir)) {
            identityOf[d.port] = d.identity;
            seen.insert(d.identity);
            if (present.count(d.identity) != 0) continue;
            // A device still at work is not started again, whatever a scan saw meanwhile.
            const bool busy = std::any_of(runs_.begin(), runs_.end(), [&](const auto &r) {
                const Outcome o = r->snapshot().outcome;
                return r->device().identity == d.identity && (o == Outcome::Waiting || o == Outcome::Running);
            });
            if (!busy) start(d);
        }
        present = std::move(seen);
        redraw();
        // A name that left, even if it is back by the next scan, was a device that went.
        for (const std::string &name : changes.wait(SCAN_INTERVAL_MS)) {
            const auto it = identityOf.find(dir + "/" + name);
            if (it == identityOf.end()) continue;
            present.erase(it->second);
            if (setup_.events) setup_.events->device_gone(it->first);
        }
    }
    slots_->stop();
    while (any_running()) {
        pause(REDRAW_MS);
        redraw();
    }
    view_.finish(runs());
}

}  // namespace station
