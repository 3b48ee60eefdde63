// Support of the event stream tests: check_events.py over a stream, and the
// lines of a stream or a log as the comparisons want them.
#pragma once

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace ev {

using Strings = std::vector<std::string>;

// check_events.py over `file`: status 0 and the runs on standard output, or
// the broken rule on standard error.
inline qt::RunResult check(const std::string &file, const Strings &flags = {}) {
    Strings args = {CHECK_EVENTS, EVENTS_SCHEMA, file};
    args.insert(args.end(), flags.begin(), flags.end());
    return qt::run_program(PYTHON_EXECUTABLE, args);
}

// The stream's lines of one kind of event.
inline Strings lines_of_kind(const std::string &file, const std::string &kind) {
    Strings found;
    for (const auto &line : qt::lines_of(qt::read_text(file)))
        if (line.find("\"event\":\"" + kind + "\"") != std::string::npos) found.push_back(line);
    return found;
}

// A text as a JSON string, as the stream writes it.
inline std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A log with its lines' time stamps blanked.
inline std::string without_stamps(const std::string &log) {
    static const std::regex STAMP(R"(^\[\d+-\d+-\d+ \d+:\d+:\d+:\d+\])", std::regex::multiline);
    return std::regex_replace(log, STAMP, "[T]");
}

}  // namespace ev
