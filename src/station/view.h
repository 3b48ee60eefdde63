// What the station shows on standard error while it runs. On a terminal: a
// line of counts, then one line per device (name, stage, progress bar, rate,
// elapsed time), redrawn in place and fit to the terminal's size, so that
// nothing wraps or scrolls. Elsewhere: one plain line per event (start, stage
// change, each 25 % of an image, result), each beginning with the device's
// name. Names and messages reach the terminal escaped (terminal_text()).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_run.h"
#include "os.h"

namespace station {

class View {
public:
    // `watchTitle` heads the counts in watch mode ("watching DIR"); empty:
    // the number of devices does.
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
        uint32_t steppedDownTo = 0;
    };
    void plain_line(const std::string &name, const std::string &text);

    std::FILE *out_;
    bool terminal_;
    std::string watchTitle_;
    std::function<std::string()> statusLine_;
    std::mutex mutex_;
    std::map<const DeviceRun *, Shown> shown_;
    std::size_t drawnLines_ = 0;
};

// A name or message from outside as a terminal may receive it: control
// characters escaped as the log files show them (escape_controls()), and the
// C1 controls (0x9b is CSI to many terminals, raw or UTF-8 encoded) and bytes
// that are no UTF-8 as \xHH.
std::string terminal_text(std::string_view text);
// The columns that a terminal_text() takes (a wide character counts two).
std::size_t text_columns(std::string_view shown);
// At most `columns` of it, shortened in the middle ("usb-FTDI...if00-port0").
std::string shorten_middle(std::string_view shown, std::size_t columns);

// One device's row in parts, each already terminal_text(); `error` only on a
// FAILED row.
struct RowParts {
    std::string name, stage, bar, rate, elapsed, error;
};
// What the rows of one redraw keep: the name column's width, the rate, the bar.
struct RowLayout {
    std::size_t nameWidth = 0;
    bool rate = true, bar = true;
};
// The name is shortened first (down to a few columns), then the rate goes,
// then the bar; whatever still does not fit is cut.
RowLayout row_layout(std::size_t longestName, std::size_t columns);
// The row in at most `columns`; the error of a FAILED row follows, or where
// it would not fit behind the aligned columns, takes the place of the time and
// of the stage's padding; cut to fit.
std::string fit_row(const RowParts &parts, const RowLayout &layout, std::size_t columns);

// The terminal's lines of one redraw: the counts, then the devices at work,
// then the most recently ended that fit (a board's latest flash only), in
// the order they began, never more than the rows less the cursor's line.
struct ViewRow {
    std::string name;  // raw, as the device is named
    DeviceSnapshot snapshot;
};
// `status`, when not empty, is a line under the counts (the record's state).
std::vector<std::string> view_lines(const std::string &title, const std::vector<ViewRow> &rows, TerminalSize size,
                                    Clock::time_point now, const std::string &status = "");

}  // namespace station
