// Which port names Windows opens, and as what device. Kept apart from the port
// itself, as on POSIX, so that the rule stands on its own.
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "win_comm.h"

namespace {

// The device path is built in 20 characters: 15 of name behind the 4 of the prefix.
constexpr std::size_t DEVICE_PATH_LEN = 20;
constexpr std::size_t SHORT_NAME_MAX = 4;  // COM1 to COM9 need no prefix

}  // namespace

bool port_is_device_path(const char *) { return false; }

std::string port_device_path(const char *portName) {
    if (!portName) return "";
    const std::string_view name(portName);
    if (name.empty()) return "";
    if (name.size() <= SHORT_NAME_MAX) return std::string(name);
    char path[DEVICE_PATH_LEN] = {};
    const int n = std::snprintf(path, sizeof path, "\\\\.\\%s", portName);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return "";  // the name does not fit
    return path;
}

// COM names are one device whatever their letter case.
std::string port_identity(const char *portName) {
    std::string path = port_device_path(portName);
    for (char &c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "name " + path;
}
