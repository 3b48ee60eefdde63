// What the station shows on standard error while it runs. On a terminal: one
// line per device, redrawn in place (name, stage, progress bar, rate, elapsed
// time), under a line of counts in watch mode. Elsewhere: one plain line per
// event (start, stage change, each 25 % of an image, result), each beginning
// with the device's name.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device_run.h"

namespace station {

class View {
public:
    View(std::FILE *out, bool terminal, std::string watchTitle);

    // From the device threads: the plain line of an event, where it is one.
    void on_event(const DeviceRun &run, const DeviceSnapshot &s);
    // From the main loop: the terminal's lines redrawn (nothing in plain mode).
    void redraw(const std::vector<const DeviceRun *> &runs);
    // The last redraw, so that what follows starts below it.
    void finish(const std::vector<const DeviceRun *> &runs);

    bool terminal() const { return terminal_; }
    // A line shown above the devices on a terminal (the server record's state).
    void set_status_line(std::function<std::string()> line) { statusLine_ = std::move(line); }

private:
    struct Shown {
        std::string stageKind;
        int quarter = 0;
        bool ended = false;
    };
    void plain_line(const std::string &name, const std::string &text);

    std::FILE *out_;
    bool terminal_;
    std::string watchTitle_;
    std::function<std::string()> statusLine_;
    std::mutex mutex_;
    std::map<const DeviceRun *, Shown> shown_;
    int drawnLines_ = 0;
};

// One device's line of the live view (no line end).
std::string live_line(const std::string &name, std::size_t nameWidth, const DeviceSnapshot &s, Clock::time_point now);

}  // namespace station
