// The one-line hint for a port that did not open. The first thing a new user
// meets on Linux is a device owned by a group they are not in, a path that
// changed when the adapter was plugged in again, or a port another program
// holds; the log line alone says none of that.
#include "open_failure.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "utils.h"
#include "win_comm.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_LISTED = 8;  // one line stays readable

// The port as the user named it, and the device behind it when that differs;
// a control character in a name could forge a line of its own.
std::string port_label(const char *portName, const std::string &path) {
    const std::string name = portName ? portName : "";
    if (path.empty() || path == name) return escape_controls(name);
    return escape_controls(name) + " (" + escape_controls(path) + ")";
}

std::string group_name(gid_t gid) {
    std::vector<char> buf(16384);
    group grp{};
    group *found = nullptr;
    if (getgrgid_r(gid, &grp, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

bool process_is_in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The group that owns the device decides who may open it.
std::string permission_advice(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    const std::string group = group_name(st.st_gid);
    if (st.st_gid == 0)
        return "; the device belongs to group root: run Quillo as root, or give the device a group of its own "
               "with a udev rule";
    if (process_is_in_group(st.st_gid)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "; you are in its group " + group + ", but the device's mode " + mode +
               " does not let that group read and write it";
    }
    return "; the device belongs to group " + group + ": join it with `sudo usermod -aG " + group +
           " $USER`, then log out and in again";
}

bool is_numbered(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Entries of `dir` (all of them, or those named prefix + digits) as paths,
// in name order with numbers in numeric order.
std::vector<std::string> entries(const fs::path &dir, std::string_view prefix = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (prefix.empty() || is_numbered(name, prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<std::string> paths;
    for (const auto &n : names) paths.push_back((dir / n).string());
    return paths;
}

// The serial devices there are: the stable by-id names first, then the
// kernel's numbered USB ports.
std::string candidates_advice(const std::string &devRoot) {
    const fs::path root(devRoot);
    std::vector<std::string> found = entries(root / "serial" / "by-id");
    for (const char *prefix : {"ttyUSB", "ttyACM"}) {
        const auto more = entries(root, prefix);
        found.insert(found.end(), more.begin(), more.end());
    }
    if (found.empty()) {
        return "; no serial device is present (" + (root / "serial" / "by-id" / "*").string() + ", " +
               (root / "ttyUSB*").string() + ", " + (root / "ttyACM*").string() + "): is the adapter plugged in?";
    }
    std::string text = "; serial devices present: ";
    for (std::size_t i = 0; i < found.size() && i < MAX_LISTED; ++i)
        text += (i ? ", " : "") + escape_controls(found[i]);
    if (found.size() > MAX_LISTED) text += " and " + std::to_string(found.size() - MAX_LISTED) + " more";
    return text;
}

// ---------------------------------------------------------------------------
// A busy port that nobody holds
// ---------------------------------------------------------------------------
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

struct Holders {
    bool found = false;    // a process has a descriptor on the device
    bool complete = true;  // every process's descriptors could be looked at
};

// Looks through every process's descriptors (under `procRoot`) for one on the
// device `rdev`. Another user's descriptors are hidden from an unprivileged
// user, and some (a sandbox's, another namespace's) even from root.
Holders find_holders(dev_t rdev, const std::string &procRoot) {
    Holders h;
    const Dir proc(opendir(procRoot.c_str()));
    if (!proc) return {false, false};
    while (const dirent *p = readdir(proc.get())) {
        if (!is_numbered(p->d_name, "")) continue;
        const std::string fdDir = procRoot + "/" + p->d_name + "/fd";
        const Dir fds(opendir(fdDir.c_str()));
        if (!fds) {
            if (errno != ENOENT) h.complete = false;  // ENOENT: it has just ended
            continue;
        }
        while (const dirent *f = readdir(fds.get())) {
            struct stat st {};
            if (f->d_name[0] == '.') continue;
            if (stat((fdDir + "/" + f->d_name).c_str(), &st) != 0) {
                if (errno == EACCES || errno == EPERM) h.complete = false;
                continue;
            }
            if (S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                h.found = true;
                return h;
            }
        }
    }
    return h;
}

bool is_shell_plain(char c) {
    constexpr std::string_view PLAIN_MARKS = "/._+-:@,=%";
    return std::isalnum(static_cast<unsigned char>(c)) || PLAIN_MARKS.find(c) != std::string_view::npos;
}

// The path as one shell word, quoted when it needs to be.
std::string shell_word(const std::string &text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_plain)) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What clears a flag that outlived its run: root may open an exclusive tty.
std::string clear_exclusive_advice(const std::string &path) {
    return "unplug and replug the adapter, or clear the flag as root with `sudo python3 -c 'import fcntl, os, sys, "
           "termios; fcntl.ioctl(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK), termios.TIOCNXCL)' " +
           shell_word(escape_controls(path)) + "`";
}

// Busy is either another opener's lock or the tty's exclusive flag. The flag
// outlives a run that was killed (SIGKILL, a crash) and refuses every
// unprivileged opener after it, though nobody holds the port any more.
std::string busy_advice(const std::string &path, const std::string &procRoot) {
    const std::string held = "; another program holds the port: close it and try again";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return held;
    const Holders h = find_holders(st.st_rdev, procRoot);
    if (h.found) return held;
    if (h.complete)
        return "; the port is still marked exclusive by a run that was killed, and no process holds it: " +
               clear_exclusive_advice(path);
    return "; no process visible to this user holds the port: a program of another user may hold it; if none "
           "does, the port is still marked exclusive by a run that was killed: " +
           clear_exclusive_advice(path);
}

std::string advice(int err, const std::string &path, const std::string &devRoot, const std::string &procRoot) {
    switch (err) {
        case EACCES:
        case EPERM: return permission_advice(path);
        case ENOENT:
        case ENODEV:
        case ENXIO: return candidates_advice(devRoot);
        case EBUSY: return busy_advice(path, procRoot);
        case ENOTTY: return "; it is not a serial port";
        default: return "";
    }
}

}  // namespace

std::string port_open_reason(const char *portName, int err, const std::string &devRoot, const std::string &procRoot) {
    if (err == 0) return "";
    return std::strerror(err) + advice(err, port_device_path(portName), devRoot, procRoot);
}

std::string port_open_hint(const char *portName, int err, const std::string &devRoot, const std::string &procRoot) {
    if (err == 0) return "";
    return "Quillo: cannot open " + port_label(portName, port_device_path(portName)) + ": " +
           port_open_reason(portName, err, devRoot, procRoot);
}

// A bare device name (ttyUSB0) is the commonest slip: name the path it meant.
std::string invalid_port_hint(const char *portName) {
    const std::string name = portName ? portName : "";
    std::string hint = escape_controls(name) + " is not a port: a device path begins with /dev/";
    struct stat st {};
    const std::string meant = "/dev/" + name;
    if (!name.empty() && name.find('/') == std::string::npos && stat(meant.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return hint + ": did you mean " + escape_controls(meant) + "?";
    return hint + " (e.g. /dev/ttyUSB0), or name a port COMn";
}

void report_port_open_failure(const char *portName, int32_t openError) {
    const std::string hint = port_open_hint(portName, openError);
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}
