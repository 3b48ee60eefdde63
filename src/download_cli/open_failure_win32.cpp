// The one-line hint for a port that did not open, on Windows: a COM number
// that no adapter has (it changes with the USB socket), or a port that
// another program (a terminal, a vendor tool) holds open.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "open_failure.h"
#include "utils.h"
#include "win_comm.h"

namespace {

std::string advice(int err) {
    switch (err) {
    case ENOENT:
        return "; no such port: the Device Manager lists the adapter's COM number under Ports (COM & LPT)";
    case EBUSY: return "; another program holds the port: close it and try again";
    default: return "";
    }
}

}  // namespace

std::string port_open_reason(const char *, int err, const std::string &, const std::string &) {
    if (err == 0) return "";
    return std::strerror(err) + advice(err);
}

std::string port_open_hint(const char *portName, int err, const std::string &, const std::string &) {
    if (err == 0) return "";
    // A control character in a name could forge a line of its own.
    const std::string name = escape_controls(portName ? portName : "");
    const std::string path = escape_controls(port_device_path(portName));
    const std::string label = path.empty() || path == name ? name : name + " (" + path + ")";
    return "Quillo: cannot open " + label + ": " + port_open_reason(portName, err, "", "");
}

std::string invalid_port_hint(const char *portName) {
    return escape_controls(portName ? portName : "") + " is not a port: ports are named COMn (e.g. COM3)";
}

void report_port_open_failure(const char *portName, int32_t openError) {
    const std::string hint = port_open_hint(portName, openError);
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}
