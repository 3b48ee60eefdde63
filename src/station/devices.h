// The devices a station run works on: the ports given, or those found by
// scanning, one entry per device however many names reach it.
#pragma once

#include <string>
#include <vector>

namespace station {

struct Device {
    std::string port;           // the name the actions open
    std::string name;           // shown in the view, the summary and the log file's name
    std::string deviceName;     // the by-id name where there is one, else empty
    std::string adapterSerial;  // the USB adapter's serial number where known, else empty
    std::string identity;       // port_identity(): equal for two names of one device
};

// The given ports, each once: a later name of a device already listed (a
// by-id link and the tty it leads to) is dropped. Every other name is a
// device of its own, even one that leads nowhere (its action fails alone).
std::vector<Device> devices_of_ports(const std::vector<std::string> &ports);

// The serial devices present now. POSIX: the entries of `dir` (default
// /dev/serial/by-id) that lead to a device, in name order; Windows: the COM
// ports that exist (`dir` is not used). Each device once.
std::vector<Device> scan_devices(const std::string &dir);
std::string default_scan_dir();

// --- platform part (ports_posix.cpp, ports_win32.cpp) -----------------------
// Names in `dir` that lead to an existing device, in name order (full paths).
std::vector<std::string> scan_port_names(const std::string &dir);
// The name an action opens for a name given on the command line: POSIX, a
// relative name that leads to a file in the working folder as its absolute
// path; every other name as given.
std::string port_to_open(const std::string &given);
// The by-id name of `port` where one leads to it, else empty.
std::string by_id_name(const std::string &port);
// The serial number of the USB adapter behind `port`, else empty.
std::string adapter_serial(const std::string &port);

}  // namespace station
