// Tessaline's six exports: arguments -> one request record -> one action.
//
// Every export takes the one process-wide call lock first, so a call made
// while another runs waits for it: the serial port and the debug switch are
// process-wide, and two overlapping actions would send each other's frames.
// A child forked meanwhile starts with the lock free. No C++ exception leaves
// an export.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "action.h"
#include "after_fork.h"
#include "config.h"
#include "global_def.h"
#include "tessaline.h"
#include "utils.h"
#include "win_comm.h"

namespace {

// The library's image type field holds at most 9 characters.
constexpr std::size_t LIB_BURN_TYPE_MAX = 9;

std::mutex g_call_lock;
std::once_flag g_fork_handler_once;

// The thread that held the lock does not exist in the child: a fresh lock
// takes the old one's place (it is never unlocked, so it is not destroyed).
// The inherited port belongs to the parent's running action.
void start_child_unlocked() {
    new (&g_call_lock) std::mutex;
    forget_port_after_fork();
}

// One action with the lock held and every exception caught. The fork handler
// is registered at the first call, so that loading the library runs nothing.
template <class Call>
int32_t run_export(const char *name, Call call) {
    try {
        std::call_once(g_fork_handler_once, [] { on_fork_child(start_child_unlocked); });
        const std::lock_guard<std::mutex> lock(g_call_lock);
        return call();
    } catch (...) {
        LOG_ERROR("%s: internal failure, the action was abandoned", name);
        return -1;
    }
}

// A text parameter into its field, unchanged; a null or over-long text is
// refused with a message naming the export and the parameter.
bool take_text(const char *exportName, const char *what, char *field, std::size_t max, const char *text) {
    if (text == nullptr) {
        LOG_ERROR("%s: %s is a null pointer", exportName, what);
        return false;
    }
    if (!copy_text(field, max + 1, text)) {
        LOG_ERROR("%s: %s is too long (at most %zu characters)", exportName, what, max);
        return false;
    }
    return true;
}

template <std::size_t N>
bool take_text(const char *exportName, const char *what, char (&field)[N], const char *text) {
    return take_text(exportName, what, field, N - 1, text);
}

bool take_port_and_cfg(const char *exportName, stPrimCliCfg &request, const char *port, const char *cfgFile) {
    return take_text(exportName, "port name", request.port, port) &&
           take_text(exportName, "configuration file path", request.cfgFile, cfgFile);
}

// The erase text: both numbers as eight hex digits, then the type byte itself
// as one character (the byte 0 ends the text after the second blank).
void build_erase_text(char (&text)[ERASE_SECTION_LEN], uint32_t addr, uint32_t len, unsigned char type) {
    std::snprintf(text, sizeof text, "%08x %08x ", addr, len);
    const std::size_t end = std::strlen(text);
    text[end] = static_cast<char>(type);
    text[end + 1] = '\0';
}

// A name and a blank for every flag that is exactly 1, in the given order.
template <std::size_t N, std::size_t M>
void build_flag_text(char (&text)[N], const char *const (&names)[M], const unsigned char (&flags)[M]) {
    std::size_t used = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < M; ++i) {
        if (flags[i] != 1) continue;
        used += static_cast<std::size_t>(std::snprintf(text + used, N - used, "%s ", names[i]));
    }
}

}  // namespace

extern "C" {

int32_t download_api(const char *port, const char *cfgFile, const char *imageType, unsigned char skip,
                     unsigned char reset) {
    return run_export("download_api", [&] {
        stPrimCliCfg request{};
        if (!take_port_and_cfg("download_api", request, port, cfgFile) ||
            !take_text("download_api", "image type name", request.burnFileType, LIB_BURN_TYPE_MAX, imageType))
            return -1;
        request.skipAgDl = static_cast<char>(skip);
        request.reset = static_cast<char>(reset);
        return action_burn(&request);
    });
}

int32_t erase_api(const char *port, const char *cfgFile, uint32_t addr, uint32_t len, unsigned char eraseType,
                  unsigned char skip) {
    return run_export("erase_api", [&] {
        stPrimCliCfg request{};
        if (!take_port_and_cfg("erase_api", request, port, cfgFile)) return -1;
        request.skipAgDl = static_cast<char>(skip);
        build_erase_text(request.eraseSection, addr, len, eraseType);
        return action_erase(&request);
    });
}

int32_t readmem_api(const char *port, const char *cfgFile, uint32_t addr, uint32_t len, const char *path,
                    unsigned char skip) {
    return run_export("readmem_api", [&] {
        stPrimCliCfg request{};
        char filePath[PATH_LEN] = {};
        if (!take_port_and_cfg("readmem_api", request, port, cfgFile) ||
            !take_text("readmem_api", "output file path", filePath, path))
            return -1;
        request.skipAgDl = static_cast<char>(skip);
        std::snprintf(request.readSection, sizeof request.readSection, "%08x %08x %s", addr, len, filePath);
        return action_read_memory(&request);
    });
}

int32_t split_pkg_api(const char *cfgFile) {
    return run_export("split_pkg_api", [&] {
        stPrimCliCfg request{};
        if (!take_text("split_pkg_api", "configuration file path", request.cfgFile, cfgFile)) return -1;
        return action_split_pkg(&request);
    });
}

int32_t erase_list_api(const char *port, const char *cfgFile, unsigned char all, unsigned char nvm,
                       unsigned char cal) {
    return run_export("erase_list_api", [&] {
        stPrimCliCfg request{};
        if (!take_port_and_cfg("erase_list_api", request, port, cfgFile)) return -1;
        static constexpr const char *AREAS[] = {"ALL", "NVM", "CAL"};
        build_flag_text(request.eraseList, AREAS, {all, nvm, cal});
        return action_erase_list(&request);
    });
}

int32_t download_list_api(const char *port, const char *cfgFile, unsigned char skip, unsigned char reset,
                          unsigned char bl, unsigned char ap, unsigned char cp, unsigned char ff) {
    return run_export("download_list_api", [&] {
        stPrimCliCfg request{};
        if (!take_port_and_cfg("download_list_api", request, port, cfgFile)) return -1;
        request.skipAgDl = static_cast<char>(skip);
        request.reset = static_cast<char>(reset);
        static constexpr const char *TYPES[] = {"BL", "AP", "CP", "FF"};
        build_flag_text(request.burnFileList, TYPES, {bl, ap, cp, ff});
        return action_burn_list(&request);
    });
}

}  // extern "C"
