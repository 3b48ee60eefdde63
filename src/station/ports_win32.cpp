// Serial devices on Windows: the COM names the system knows.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "devices.h"

namespace station {
namespace {

bool is_com_name(const std::string &name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

int com_number(const std::string &name) { return std::stoi(name.substr(3)); }

}  // namespace

std::string default_scan_dir() { return ""; }

// Every DOS device name, then the COM ones in number order.
std::vector<std::string> scan_port_names(const std::string &) {
    std::vector<char> names(1 << 16);
    DWORD n = 0;
    while ((n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 24))
        names.resize(names.size() * 2);
    std::vector<std::string> out;
    for (const char *p = names.data(); p < names.data() + n && *p != '\0'; p += std::strlen(p) + 1)
        if (is_com_name(p)) out.emplace_back(p);
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return com_number(a) < com_number(b);
    });
    return out;
}

// COM names are not paths.
std::string port_to_open(const std::string &given) { return given; }

std::string by_id_name(const std::string &) { return ""; }

std::string adapter_serial(const std::string &) { return ""; }

}  // namespace station
