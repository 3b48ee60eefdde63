// Why Quillo's port did not open, and what to do about it, in one line on
// standard error beside the unchanged log lines.
#pragma once

#include <cstdint>
#include <string>

// The line (without its end) for a port that did not open for the reason
// `err` (an errno value, as last_open_error() gives it): the OS's reason and
// what to do. Empty when err is 0. Candidate devices for a missing port are
// looked for under `devRoot`; the processes that may hold a busy one, under
// `procRoot` (POSIX only). Names in it have their control characters escaped.
std::string port_open_hint(const char *portName, int err, const std::string &devRoot = "/dev",
                           const std::string &procRoot = "/proc");

// The hint without what names the port: the OS's reason and what to do
// ("Device or resource busy; another program holds the port: ..."), for a
// line that follows the port's own. Empty when err is 0.
std::string port_open_reason(const char *portName, int err, const std::string &devRoot = "/dev",
                             const std::string &procRoot = "/proc");

// What to say of a port name that names no port ("invalid port: ..."): which
// names are ports here. Control characters of the name are escaped.
std::string invalid_port_hint(const char *portName);

// Prints the hint for a port whose open failed for `openError` (the port's
// last_open_error()), if there is one, on stderr.
void report_port_open_failure(const char *portName, int32_t openError);
