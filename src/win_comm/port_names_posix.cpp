// Which port names POSIX opens, and as what device. Kept apart from the port
// itself so that a stand-in port (the fuzz targets') shares the same rule.
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

#include "win_comm.h"

namespace {

constexpr std::size_t MAX_PORT_NAME = 255;

}  // namespace

bool port_is_device_path(const char *portName) { return portName != nullptr && portName[0] == '/'; }

std::string port_device_path(const char *portName) {
    if (!portName) return "";
    const std::string_view name(portName);
    if (name.empty() || name.size() > MAX_PORT_NAME) return "";
    if (name.front() == '/') return std::string(name);

    // COMn is the n-th serial port, /dev/ttyS(n-1).
    if (name.size() < 3) return "";
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return "";
    // Digits only: from_chars takes no sign or blank for an unsigned number.
    const std::string_view digits = name.substr(3);
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return "";
    return "/dev/ttyS" + std::to_string(n - 1);
}

// A tty reached through a link (/dev/serial/by-id/...) is the file the link
// leads to; a name that leads to no file is only itself.
std::string port_identity(const char *portName) {
    const std::string path = port_device_path(portName);
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0)
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return "name " + path;
}
