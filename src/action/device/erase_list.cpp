// The erase-list action: named flash areas (ALL, NVM, CAL) whose ranges a
// JSON flash layout file describes, each erased by the erase action.
#include <cjson/cJSON.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action.h"
#include "config.h"
#include "device_internal.h"
#include "file_facts.h"
#include "file_ptr.h"
#include "utils.h"

namespace {

// The most entries an area's array may hold.
constexpr int LAYOUT_ARRAY_MAX = 255;
// A layout is a few KiB; a file far larger is refused before it is read.
constexpr uint32_t LAYOUT_FILE_MAX = 1u << 20;

struct EraseRange {
    uint32_t addr;
    uint32_t len;
};

struct JsonDelete {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using JsonDocument = std::unique_ptr<cJSON, JsonDelete>;

// The whole layout file as text; false when it is missing, unreadable, empty
// or too large (said here).
bool read_layout_file(const ActionContext &ctx, const char *path, std::string &text) {
    // A folder or a device reads as no layout: the reason first.
    const uint32_t size = usable_as_regular_file(ctx.link.log, path) ? get_file_size(path) : 0;
    if (size > LAYOUT_FILE_MAX) {
        LOG_ERROR(ctx, "Json file too large: %u bytes, at most %u, filepath = %s", size, LAYOUT_FILE_MAX, path);
        return false;
    }
    const FilePtr file = size == 0 ? FilePtr() : open_file(path, "rb");
    if (file) {
        text.assign(size, '\0');
        text.resize(std::fread(text.data(), 1, size, file.get()));
    }
    if (text.empty()) {
        LOG_ERROR(ctx, "Json file is empty or not exist, filepath = %s", path);
        return false;
    }
    return true;
}

const char *skip_utf8_bom(const std::string &text) {
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.c_str() + 3 : text.c_str();
}

// The parsed layout and the bases that relative entries are added to.
struct Layout {
    const cJSON *root;
    const char *path;
    uint32_t apBase = 0;
    uint32_t cpBase = 0;
    uint32_t apLength = 0;
    uint32_t cpLength = 0;
};

void report_bad_string(const ActionContext &ctx, const std::string &member, const char *path) {
    LOG_ERROR(ctx, "Flash layout member missing or not a string: %s, path = %s", member.c_str(), path);
}

// A number string of the layout; false, with the member and its text logged,
// when it does not fit 32 bits.
bool layout_number(const ActionContext &ctx, const Layout &layout, std::optional<uint32_t> (*read)(std::string_view),
                   const std::string &member, const char *text, uint32_t &out) {
    const std::optional<uint32_t> n = read(text);
    if (!n) {
        LOG_ERROR(ctx, "Flash layout number does not fit 32 bits: %s = %s, path = %s", member.c_str(), text,
                  layout.path);
        return false;
    }
    out = *n;
    return true;
}

// A top-level hexadecimal string; a missing one reads as 0.
bool read_optional_hex(const ActionContext &ctx, const Layout &layout, const char *name, uint32_t &out) {
    const cJSON *item = cJSON_GetObjectItem(layout.root, name);
    out = 0;
    if (!item) return true;
    if (!cJSON_IsString(item) || !item->valuestring) {
        report_bad_string(ctx, name, layout.path);
        return false;
    }
    return layout_number(ctx, layout, read_hex_text, name, item->valuestring, out);
}

// A member that must be present as a string; `where` names its object.
const char *required_string(const ActionContext &ctx, const Layout &layout, const cJSON *object,
                            const std::string &where, const char *name) {
    const cJSON *item = cJSON_GetObjectItem(object, name);
    if (cJSON_IsString(item) && item->valuestring) return item->valuestring;
    report_bad_string(ctx, where + "." + name, layout.path);
    return nullptr;
}

// One entry of erallum or cal: begin, relative to a flash base when
// offst_flag is 1 and stor_type names that flash; length as it stands.
bool append_entry(const ActionContext &ctx, const Layout &layout, const cJSON *entry, const std::string &where,
                  std::vector<EraseRange> &out) {
    const char *begin = required_string(ctx, layout, entry, where, "begin");
    if (!begin) return false;
    const char *length = required_string(ctx, layout, entry, where, "length");
    if (!length) return false;
    const char *offsetFlag = required_string(ctx, layout, entry, where, "offst_flag");
    if (!offsetFlag) return false;
    const char *storType = required_string(ctx, layout, entry, where, "stor_type");
    if (!storType) return false;

    uint32_t addr = 0, len = 0, relative = 0;
    if (!layout_number(ctx, layout, read_hex_text, where + ".begin", begin, addr) ||
        !layout_number(ctx, layout, read_hex_text, where + ".length", length, len) ||
        !layout_number(ctx, layout, read_decimal_digits, where + ".offst_flag", offsetFlag, relative))
        return false;
    if (relative == 1) {
        // Address arithmetic is 32-bit and wraps.
        const uint32_t storage = getStoreType(storType);
        if (storage == STYPE_AP_FLASH) addr += layout.apBase;
        else if (storage == STYPE_CP_FLASH) addr += layout.cpBase;
    }
    out.push_back({addr, len});
    return true;
}

// Every entry of an area's array, first to last; a missing array erases nothing.
bool append_array(const ActionContext &ctx, const Layout &layout, const char *name, std::vector<EraseRange> &out) {
    const cJSON *array = cJSON_GetObjectItem(layout.root, name);
    if (!array) return true;
    if (!cJSON_IsArray(array)) {
        LOG_ERROR(ctx, "Flash layout member is not an array: %s, path = %s", name, layout.path);
        return false;
    }
    if (cJSON_GetArrayItem(array, LAYOUT_ARRAY_MAX) != nullptr) {
        LOG_ERROR(ctx, "Flash layout array has more than %d entries: %s, path = %s", LAYOUT_ARRAY_MAX, name,
                  layout.path);
        return false;
    }
    for (int i = 0; const cJSON *entry = cJSON_GetArrayItem(array, i); ++i) {
        if (!append_entry(ctx, layout, entry, std::string(name) + "[" + std::to_string(i) + "]", out)) return false;
    }
    return true;
}

// fs or fraw: an absolute range that must be there when NVM is selected.
bool append_nvm_range(const ActionContext &ctx, const Layout &layout, const char *name, std::vector<EraseRange> &out) {
    const cJSON *object = cJSON_GetObjectItem(layout.root, name);
    if (!cJSON_IsObject(object)) {
        LOG_ERROR(ctx, "Flash layout member missing or not an object: %s, path = %s", name, layout.path);
        return false;
    }
    const char *begin = required_string(ctx, layout, object, name, "begin");
    if (!begin) return false;
    const char *length = required_string(ctx, layout, object, name, "length");
    if (!length) return false;
    uint32_t addr = 0, len = 0;
    if (!layout_number(ctx, layout, read_hex_text, std::string(name) + ".begin", begin, addr) ||
        !layout_number(ctx, layout, read_hex_text, std::string(name) + ".length", length, len))
        return false;
    out.push_back({addr, len});
    return true;
}

// The ranges of the selected areas in their fixed order. The whole layout is
// checked before the first erase, so a bad file erases nothing.
bool collect_ranges(const ActionContext &ctx, Layout &layout, uint8_t all, uint8_t nvm, uint8_t cal,
                    std::vector<EraseRange> &out) {
    if (!read_optional_hex(ctx, layout, "ap_flash_addr", layout.apBase) ||
        !read_optional_hex(ctx, layout, "cp_flash_addr", layout.cpBase) ||
        !read_optional_hex(ctx, layout, "ap_flash_length", layout.apLength) ||
        !read_optional_hex(ctx, layout, "cp_flash_length", layout.cpLength))
        return false;

    if (all && nvm && cal) {  // the whole flashes and nothing else
        if (layout.apLength != 0) out.push_back({layout.apBase, layout.apLength});
        if (layout.cpLength != 0) out.push_back({layout.cpBase, layout.cpLength});
        return true;
    }
    if (all && !append_array(ctx, layout, "erallum", out)) return false;
    if (nvm && (!append_nvm_range(ctx, layout, "fs", out) || !append_nvm_range(ctx, layout, "fraw", out))) return false;
    if (cal && !append_array(ctx, layout, "cal", out)) return false;
    return true;
}

// The first erase downloads the agent boot; every later one reuses it.
int32_t erase_ranges(const ActionContext &ctx, const char *port, const char *cfgPath,
                     const std::vector<EraseRange> &ranges) {
    uint8_t skipAgDl = 0;
    for (const EraseRange &range : ranges) {
        if (erase_one(ctx, port, cfgPath, range.addr, range.len, skipAgDl, 0) != 0) return -1;
        skipAgDl = 1;
    }
    return 0;
}

}  // namespace

int32_t erase_one(const ActionContext &ctx, const char *port, const char *cfgPath, uint32_t addr, uint32_t size,
                  uint8_t skipAgDl, uint8_t type) {
    stPrimCliCfg request{};
    if (!port || !cfgPath || !copy_text(request.port, port) || !copy_text(request.cfgFile, cfgPath)) {
        LOG_ERROR(ctx, "Erase request port or configuration path too long");
        return -1;
    }
    request.skipAgDl = static_cast<char>(skipAgDl);
    // An empty type token reads as block erase.
    if (type == 0)
        std::snprintf(request.eraseSection, sizeof request.eraseSection, "%08x %08x ", addr, size);
    else
        std::snprintf(request.eraseSection, sizeof request.eraseSection, "%08x %08x %u", addr, size, type);
    return action_erase(ctx, &request);
}

int32_t erase_list(const ActionContext &ctx, const char *port, const char *cfgPath, const char *jsonPath, uint8_t all,
                   uint8_t nvm, uint8_t cal) {
    if (!jsonPath) jsonPath = "";
    std::string text;
    if (!read_layout_file(ctx, jsonPath, text)) return fail_as(ctx.link, ErrorClass::Config);
    const JsonDocument document(cJSON_Parse(skip_utf8_bom(text)));
    if (!document) {
        const char *where = cJSON_GetErrorPtr();
        LOG_ERROR(ctx, "cJSON_Parse error: %s,  path = %s", where ? where : "", jsonPath);
        return fail_as(ctx.link, ErrorClass::Config);
    }
    if (!cJSON_IsObject(document.get())) {
        LOG_ERROR(ctx, "Flash layout is not a JSON object, path = %s", jsonPath);
        return fail_as(ctx.link, ErrorClass::Config);
    }
    Layout layout{document.get(), jsonPath};
    std::vector<EraseRange> ranges;
    if (!collect_ranges(ctx, layout, all, nvm, cal, ranges)) return fail_as(ctx.link, ErrorClass::Config);
    return erase_ranges(ctx, port, cfgPath, ranges);
}

int32_t action_erase_list(const ActionContext &ctx, stPrimCliCfg *priCfg) {
    if (!priCfg) return -1;
    priCfg->eraseList[ERASE_LIST_LEN - 1] = '\0';
    LOG_INFO(ctx, "Eraselist = %s", priCfg->eraseList);
    uint8_t all = 0, nvm = 0, cal = 0;
    if (parse_eraselist_params(ctx, priCfg->eraseList, &all, &nvm, &cal) != 0)
        return fail_as(ctx.link, ErrorClass::Usage);

    const stPrimCliCfg request = private_request_copy(*priCfg);
    stIniCfg ini{};
    if (load_ini_cfg(ctx, request.cfgFile, &ini) != 0) {
        LOG_ERROR(ctx, "Ini file parse fail");
        return fail_as(ctx.link, ErrorClass::Config);
    }
    // The request's own skip flag plays no part: the first range always downloads the agent.
    if (erase_list(ctx, request.port, request.cfgFile, ini.formatPath, all, nvm, cal) != 0) {
        LOG_ERROR(ctx, "Eraselist fail");
        return -1;
    }
    LOG_INFO(ctx, "Eraselist success");
    return 0;
}
