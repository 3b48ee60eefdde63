// QUILLO_EVENTS: the events as lines appended to one file (see events.h).
#include "events.h"

EventFile::EventFile(std::string path, LogSink &log) : path_(std::move(path)), log_(log) {}

void EventFile::on_event(const RunEvent &, std::string_view json) {
    std::string line(json);
    line += '\n';
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
    if (!opened_) opened_ = file_.open(path_);
    if (opened_ && file_.append(line)) return;
    failed_ = true;
    LOG_ERROR(log_, "Events file could not be written, path = %s", path_.c_str());
}
