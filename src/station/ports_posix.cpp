// Serial devices on Linux: the by-id folder the udev rules keep, and the USB
// adapter's serial number from sysfs.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "devices.h"
#include "win_comm.h"

namespace station {
namespace {

constexpr const char *BY_ID = "/dev/serial/by-id";

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool is_device(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string default_scan_dir() { return BY_ID; }

std::vector<std::string> scan_port_names(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &p : entries(dir))
        if (is_device(p)) out.push_back(p);
    return out;
}

std::string port_to_open(const std::string &given) {
    // An absolute path, or COMn; a path too long for a port name is absolute too.
    if (given.empty() || given.front() == '/' || !port_device_path(given.c_str()).empty()) return given;
    struct stat st {};
    if (stat(given.c_str(), &st) != 0) return given;  // COMn, or a name that leads nowhere: the action says so
    const std::string absolute = real_path(".");
    return absolute.empty() ? given : absolute + "/" + given;
}

std::string by_id_name(const std::string &port) {
    if (port.rfind(std::string(BY_ID) + "/", 0) == 0) return port;
    const std::string target = real_path(port);
    if (target.empty()) return "";
    for (const std::string &link : entries(BY_ID))
        if (real_path(link) == target) return link;
    return "";
}

// /sys/class/tty/<tty>/device leads into the USB interface; the device above
// it holds the serial number the adapter reports.
std::string adapter_serial(const std::string &port) {
    const std::string target = real_path(port);
    const auto slash = target.find_last_of('/');
    if (target.empty() || slash == std::string::npos) return "";
    std::string dir = real_path("/sys/class/tty/" + target.substr(slash + 1) + "/device");
    for (int up = 0; !dir.empty() && dir != "/sys" && up < 6; ++up) {
        struct stat st {};
        if (stat((dir + "/serial").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return first_line(dir + "/serial");
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return "";
}

}  // namespace station
