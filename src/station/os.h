// What the station asks of the system (os_posix.cpp, os_win32.cpp).
#pragma once

#include <string>

namespace station {

// Whether the view may draw in place: standard error is a terminal.
bool stderr_is_terminal();
// This machine's name, for the record; empty when unknown.
std::string host_name();

}  // namespace station
