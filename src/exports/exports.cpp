// Tessaline's six exports: arguments -> one request record -> one action; and the
// seventh, set_event_callback_api, which hands their events to the host.
//
// Each call runs in a context of its own: its own port, the standard output
// for its log, the library's profile. Calls on different devices run at once;
// a call on a device that another call is using waits for it, whatever name
// each was given for it (a by-id link and the tty it leads to are one
// device), since two actions on one line would send each other's frames.
// Package splits, which touch no device, wait only for each other. The debug
// switch is the process's and carries over from one call to the next. A
// child forked meanwhile starts with every device free. No C++ exception
// leaves an export. With QUILLO_EVENTS set or a host's event callback, a
// call's log and progress go through the builder of its events as well.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "action.h"
#include "after_fork.h"
#include "config.h"
#include "events.h"
#include "global_def.h"
#include "library_calls.h"
#include "profile.h"
#include "tessaline.h"
#include "trace.h"
#include "utils.h"
#include "version.h"
#include "win_comm.h"

namespace {

// The library's image type field holds at most 9 characters.
constexpr std::size_t LIB_BURN_TYPE_MAX = 9;

// The key of the calls that use no device.
constexpr const char *SPLIT_KEY = "split";

// The devices that calls are using now.
class DeviceLocks {
public:
    void acquire(const std::string &key) {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return busy_.count(key) == 0; });
        busy_.insert(key);
    }
    void release(const std::string &key) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_.erase(key);
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string> busy_;
};

// Made at the first call, so that loading the library runs nothing, and never
// destroyed: a call may still be running on another thread at exit.
DeviceLocks &devices() {
    static DeviceLocks *const locks = new DeviceLocks;
    return *locks;
}

std::once_flag g_fork_handler_once;

std::mutex &callback_mutex();

// The threads that held devices do not exist in the child: a fresh registry
// takes the old one's place (the old one is never destroyed, since its mutex
// may be held), and so does the lock of the event callback. The ports of the
// parent's calls are objects of those threads, which the child never touches.
void start_child_unlocked() {
    new (&devices()) DeviceLocks;
    new (&callback_mutex()) std::mutex;
}

class DeviceHold {
public:
    explicit DeviceHold(std::string key) : key_(std::move(key)) { devices().acquire(key_); }
    ~DeviceHold() { devices().release(key_); }
    DeviceHold(const DeviceHold &) = delete;
    DeviceHold &operator=(const DeviceHold &) = delete;

private:
    std::string key_;
};

// QUILLO_EVENTS=FILE, as the first call finds it: every call's events go
// into that one file, each line whole.
EventFile *process_events_file() {
    static EventFile *const file = [] {
        const char *path = std::getenv("QUILLO_EVENTS");
        return path && *path ? new EventFile(path, stdout_log()) : nullptr;  // kept: calls may still run at exit
    }();
    return file;
}

// The host's event callback, as set_event_callback_api left it.
struct HostCallback {
    tessaline_event_fn fn = nullptr;
    void *user = nullptr;
};

std::mutex &callback_mutex() {
    static std::mutex *const m = new std::mutex;
    return *m;
}

HostCallback &host_callback() {
    static HostCallback callback;
    return callback;
}

HostCallback current_callback() {
    const std::lock_guard<std::mutex> lock(callback_mutex());
    return host_callback();
}

// Each event as its JSON text to the host, on the thread of the call.
class CallbackSink final : public EventSink {
public:
    explicit CallbackSink(HostCallback callback) : callback_(callback) {}
    void on_event(const RunEvent &, std::string_view json) override {
        const std::string line(json);
        callback_.fn(line.c_str(), callback_.user);
    }

private:
    HostCallback callback_;
};

// The readers of one call's events; none when nobody asked for them.
struct CallEvents {
    std::optional<CallbackSink> callback;
    std::optional<RunEvents> events;

    CallEvents(const char *action, const char *port, std::vector<RequestField> request) {
        std::vector<EventSink *> sinks;
        if (EventFile *file = process_events_file()) sinks.push_back(file);
        if (const HostCallback cb = current_callback(); cb.fn) sinks.push_back(&callback.emplace(cb));
        if (sinks.empty()) return;
        RunStart start{"Tessaline", QUILLO_VERSION_TEXT, action, port ? std::optional<std::string>(port) : std::nullopt,
                       std::move(request), "", ""};
        events.emplace(std::move(start), stdout_log(), std::move(sinks));
    }
    LogSink &log() { return events ? static_cast<LogSink &>(*events) : stdout_log(); }
    ProgressSink &progress() { return events ? static_cast<ProgressSink &>(*events) : ignored_progress(); }
};

// What a call was asked, for its start event.
struct CallRequest {
    const char *action;  // the action the export runs
    const char *port;    // null: none
    std::vector<RequestField> fields;
};

RequestField text_field(const char *key, const char *text) { return {key, std::string(text ? text : "")}; }
RequestField number_field(const char *key, uint64_t n) { return {key, n}; }

// One action in a context of its own, with its device held and every
// exception caught. The fork handler is registered at the first call, so that
// loading the library runs nothing. The callback is the one set when the call
// began.
template <class Call>
int32_t run_export(const char *name, tessaline::PortMaker makePort, std::string deviceKey, CallRequest request,
                   Call call) {
    try {
        std::call_once(g_fork_handler_once, [] { on_fork_child(start_child_unlocked); });
        const DeviceHold hold(std::move(deviceKey));
        request.fields.insert(request.fields.begin(), text_field("call", name));
        CallEvents record(request.action, request.port, std::move(request.fields));
        const std::unique_ptr<Port> port = makePort(stdout_log());
        const ActionContext ctx{{*port, record.log(), record.progress()}, gTessaline_profile};
        const int32_t rc = call(ctx);
        if (record.events) record.events->finish(rc, false, ctx.link.failure);
        return rc;
    } catch (...) {
        LOG_ERROR(stdout_log(), "%s: internal failure, the action was abandoned", name);
        return -1;
    }
}

// The key of a call on `port`; a null port (refused by the call) is no device.
std::string device_key(const char *port) { return port ? port_identity(port) : std::string(SPLIT_KEY); }

// QUILLO_TRACE=FILE, as the first call finds it: every call's wire traffic
// goes into that one file (each port opening an interface of its own).
TraceFile *process_trace() {
    static TraceFile *const trace = [] {
        const char *path = std::getenv("QUILLO_TRACE");
        return path && *path ? new TraceFile(path) : nullptr;  // kept to the end: calls may still run at exit
    }();
    return trace;
}

// A text argument as C source would write it; a null pointer as NULL.
std::string text_arg(const char *text) {
    if (text == nullptr) return "NULL";
    std::string s = "\"";
    for (const char *c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') s += '\\';
        s += *c;
    }
    return s + "\"";
}

std::string hex_arg(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string flag_arg(unsigned char v) { return std::to_string(static_cast<unsigned>(v)); }

// The call on this thread and its arguments, for the trace: the first port
// the call makes carries them, so that the trace alone tells how to make the
// same call again, whatever other threads' calls write meanwhile.
thread_local std::string tCallOrigin;

void trace_call(const char *call, const char *cfgFile, std::initializer_list<std::string> args) noexcept {
    TraceFile *const trace = process_trace();
    if (!trace) return;
    try {
        std::string text = std::string(call) + "(";
        for (const auto &a : args) text += (text.back() == '(' ? "" : ", ") + a;
        tCallOrigin = trace->origin_comment({text + ")", "Tessaline " QUILLO_VERSION_TEXT, cfgFile ? cfgFile : ""});
    } catch (...) {
        tCallOrigin.clear();  // without its origin the trace still records the traffic
    }
}

std::unique_ptr<Port> make_serial_port(LogSink &log) {
    return traced(std::make_unique<SerialPort>(log), process_trace(), log, std::exchange(tCallOrigin, {}));
}

// A text parameter into its field, unchanged; a null or over-long text is
// refused with a message naming the export and the parameter.
// A refusal is the request's fault: the call fails as a usage error.
bool take_text(const ActionContext &ctx, const char *exportName, const char *what, char *field, std::size_t max,
               const char *text) {
    if (text == nullptr) {
        LOG_ERROR(ctx, "%s: %s is a null pointer", exportName, what);
        (void)fail_as(ctx.link, ErrorClass::Usage);
        return false;
    }
    if (!copy_text(field, max + 1, text)) {
        LOG_ERROR(ctx, "%s: %s is too long (at most %zu characters)", exportName, what, max);
        (void)fail_as(ctx.link, ErrorClass::Usage);
        return false;
    }
    return true;
}

template <std::size_t N>
bool take_text(const ActionContext &ctx, const char *exportName, const char *what, char (&field)[N], const char *text) {
    return take_text(ctx, exportName, what, field, N - 1, text);
}

bool take_port_and_cfg(const ActionContext &ctx, const char *exportName, stPrimCliCfg &request, const char *port,
                       const char *cfgFile) {
    return take_text(ctx, exportName, "port name", request.port, port) &&
           take_text(ctx, exportName, "configuration file path", request.cfgFile, cfgFile);
}

// The erase text: both numbers as eight hex digits, then the type byte itself
// as one character (the byte 0 ends the text after the second blank).
void build_erase_text(char (&text)[ERASE_SECTION_LEN], uint32_t addr, uint32_t len, unsigned char type) {
    std::snprintf(text, sizeof text, "%08x %08x ", addr, len);
    const std::size_t end = std::strlen(text);
    text[end] = static_cast<char>(type);
    text[end + 1] = '\0';
}

// A name and a blank for every flag that is exactly 1, in the given order.
template <std::size_t N, std::size_t M>
void build_flag_text(char (&text)[N], const char *const (&names)[M], const unsigned char (&flags)[M]) {
    std::size_t used = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < M; ++i) {
        if (flags[i] != 1) continue;
        used += static_cast<std::size_t>(std::snprintf(text + used, N - used, "%s ", names[i]));
    }
}

}  // namespace

namespace tessaline {

int32_t download(PortMaker makePort, const char *port, const char *cfgFile, const char *imageType, unsigned char skip,
                 unsigned char reset) {
    CallRequest asked{"burn", port,
                      {text_field("port", port), text_field("cfgFile", cfgFile), text_field("imageType", imageType),
                       number_field("skip", skip), number_field("reset", reset)}};
    return run_export("download_api", makePort, device_key(port), std::move(asked), [&](const ActionContext &ctx) {
        stPrimCliCfg request{};
        if (!take_port_and_cfg(ctx, "download_api", request, port, cfgFile) ||
            !take_text(ctx, "download_api", "image type name", request.burnFileType, LIB_BURN_TYPE_MAX, imageType))
            return -1;
        request.skipAgDl = static_cast<char>(skip);
        request.reset = static_cast<char>(reset);
        return action_burn(ctx, &request);
    });
}

int32_t erase(PortMaker makePort, const char *port, const char *cfgFile, uint32_t addr, uint32_t len,
              unsigned char eraseType, unsigned char skip) {
    CallRequest asked{"erase", port,
                      {text_field("port", port), text_field("cfgFile", cfgFile), number_field("addr", addr),
                       number_field("len", len), number_field("eraseType", eraseType), number_field("skip", skip)}};
    return run_export("erase_api", makePort, device_key(port), std::move(asked), [&](const ActionContext &ctx) {
        stPrimCliCfg request{};
        if (!take_port_and_cfg(ctx, "erase_api", request, port, cfgFile)) return -1;
        request.skipAgDl = static_cast<char>(skip);
        build_erase_text(request.eraseSection, addr, len, eraseType);
        return action_erase(ctx, &request);
    });
}

int32_t readmem(PortMaker makePort, const char *port, const char *cfgFile, uint32_t addr, uint32_t len,
                const char *path, unsigned char skip) {
    CallRequest asked{"readmem", port,
                      {text_field("port", port), text_field("cfgFile", cfgFile), number_field("addr", addr),
                       number_field("len", len), text_field("path", path), number_field("skip", skip)}};
    return run_export("readmem_api", makePort, device_key(port), std::move(asked), [&](const ActionContext &ctx) {
        stPrimCliCfg request{};
        char filePath[PATH_LEN] = {};
        if (!take_port_and_cfg(ctx, "readmem_api", request, port, cfgFile) ||
            !take_text(ctx, "readmem_api", "output file path", filePath, path))
            return -1;
        request.skipAgDl = static_cast<char>(skip);
        std::snprintf(request.readSection, sizeof request.readSection, "%08x %08x %s", addr, len, filePath);
        return action_read_memory(ctx, &request);
    });
}

int32_t split_pkg(PortMaker makePort, const char *cfgFile) {
    CallRequest asked{"split", nullptr, {text_field("cfgFile", cfgFile)}};
    return run_export("split_pkg_api", makePort, SPLIT_KEY, std::move(asked), [&](const ActionContext &ctx) {
        stPrimCliCfg request{};
        if (!take_text(ctx, "split_pkg_api", "configuration file path", request.cfgFile, cfgFile)) return -1;
        return action_split_pkg(ctx, &request);
    });
}

int32_t erase_list(PortMaker makePort, const char *port, const char *cfgFile, unsigned char all, unsigned char nvm,
                   unsigned char cal) {
    CallRequest asked{"eraselist", port,
                      {text_field("port", port), text_field("cfgFile", cfgFile), number_field("all", all),
                       number_field("nvm", nvm), number_field("cal", cal)}};
    return run_export("erase_list_api", makePort, device_key(port), std::move(asked), [&](const ActionContext &ctx) {
        stPrimCliCfg request{};
        if (!take_port_and_cfg(ctx, "erase_list_api", request, port, cfgFile)) return -1;
        static constexpr const char *AREAS[] = {"ALL", "NVM", "CAL"};
        build_flag_text(request.eraseList, AREAS, {all, nvm, cal});
        return action_erase_list(ctx, &request);
    });
}

int32_t download_list(PortMaker makePort, const char *port, const char *cfgFile, unsigned char skip,
                      unsigned char reset, unsigned char bl, unsigned char ap, unsigned char cp, unsigned char ff) {
    CallRequest asked{"burnlist", port,
                      {text_field("port", port), text_field("cfgFile", cfgFile), number_field("skip", skip),
                       number_field("reset", reset), number_field("bl", bl), number_field("ap", ap),
                       number_field("cp", cp), number_field("ff", ff)}};
    return run_export("download_list_api", makePort, device_key(port), std::move(asked),
                      [&](const ActionContext &ctx) {
        stPrimCliCfg request{};
        if (!take_port_and_cfg(ctx, "download_list_api", request, port, cfgFile)) return -1;
        request.skipAgDl = static_cast<char>(skip);
        request.reset = static_cast<char>(reset);
        static constexpr const char *TYPES[] = {"BL", "AP", "CP", "FF"};
        build_flag_text(request.burnFileList, TYPES, {bl, ap, cp, ff});
        return action_burn_list(ctx, &request);
    });
}

}  // namespace tessaline

extern "C" {

int32_t download_api(const char *port, const char *cfgFile, const char *imageType, unsigned char skip,
                     unsigned char reset) {
    trace_call("download_api", cfgFile,
               {text_arg(port), text_arg(cfgFile), text_arg(imageType), flag_arg(skip), flag_arg(reset)});
    return tessaline::download(make_serial_port, port, cfgFile, imageType, skip, reset);
}

int32_t erase_api(const char *port, const char *cfgFile, uint32_t addr, uint32_t len, unsigned char eraseType,
                  unsigned char skip) {
    trace_call("erase_api", cfgFile,
               {text_arg(port), text_arg(cfgFile), hex_arg(addr), hex_arg(len), flag_arg(eraseType), flag_arg(skip)});
    return tessaline::erase(make_serial_port, port, cfgFile, addr, len, eraseType, skip);
}

int32_t readmem_api(const char *port, const char *cfgFile, uint32_t addr, uint32_t len, const char *path,
                    unsigned char skip) {
    trace_call("readmem_api", cfgFile,
               {text_arg(port), text_arg(cfgFile), hex_arg(addr), hex_arg(len), text_arg(path), flag_arg(skip)});
    return tessaline::readmem(make_serial_port, port, cfgFile, addr, len, path, skip);
}

int32_t split_pkg_api(const char *cfgFile) {
    trace_call("split_pkg_api", cfgFile, {text_arg(cfgFile)});
    return tessaline::split_pkg(make_serial_port, cfgFile);
}

int32_t erase_list_api(const char *port, const char *cfgFile, unsigned char all, unsigned char nvm, unsigned char cal) {
    trace_call("erase_list_api", cfgFile,
               {text_arg(port), text_arg(cfgFile), flag_arg(all), flag_arg(nvm), flag_arg(cal)});
    return tessaline::erase_list(make_serial_port, port, cfgFile, all, nvm, cal);
}

int32_t download_list_api(const char *port, const char *cfgFile, unsigned char skip, unsigned char reset,
                          unsigned char bl, unsigned char ap, unsigned char cp, unsigned char ff) {
    trace_call("download_list_api", cfgFile,
               {text_arg(port), text_arg(cfgFile), flag_arg(skip), flag_arg(reset), flag_arg(bl), flag_arg(ap),
                flag_arg(cp), flag_arg(ff)});
    return tessaline::download_list(make_serial_port, port, cfgFile, skip, reset, bl, ap, cp, ff);
}

void set_event_callback_api(tessaline_event_fn callback, void *user) {
    const std::lock_guard<std::mutex> lock(callback_mutex());
    host_callback() = {callback, user};
}

}  // extern "C"
