// The devices of a station run (see devices.h).
#include "devices.h"

#include <set>

#include "win_comm.h"

namespace station {
namespace {

// A scanned name is the by-id name itself (the scan folder holds such names).
// A name given relative to the working folder is opened as the path it
// names there; the view and the summary keep the name as given.
Device device_of(const std::string &given, bool scanned) {
    Device d;
    d.port = scanned ? given : port_to_open(given);
    // A name that maps to no device path would share its identity with every
    // other such name: it is a device of its own, which will fail alone.
    d.identity = port_device_path(d.port.c_str()).empty() ? "unmapped " + given : port_identity(d.port.c_str());
    d.deviceName = scanned ? d.port : by_id_name(d.port);
    d.adapterSerial = adapter_serial(d.port);
    // A by-id name says which adapter it is; a bare tty name says little.
    if (!d.deviceName.empty()) {
        const auto slash = d.deviceName.find_last_of("/\\");
        d.name = slash == std::string::npos ? d.deviceName : d.deviceName.substr(slash + 1);
    } else {
        d.name = given;
    }
    return d;
}

// Only names that lead to one device are one: names that lead nowhere each
// stay a device (the same name given twice is one name).
std::vector<Device> each_device_once(const std::vector<std::string> &names, bool scanned) {
    std::vector<Device> out;
    std::set<std::string> seen;
    for (const std::string &n : names) {
        Device d = device_of(n, scanned);
        if (seen.insert(d.identity).second) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::vector<Device> devices_of_ports(const std::vector<std::string> &ports) { return each_device_once(ports, false); }

std::vector<Device> scan_devices(const std::string &dir) {
    return each_device_once(scan_port_names(dir.empty() ? default_scan_dir() : dir), !default_scan_dir().empty());
}

}  // namespace station
