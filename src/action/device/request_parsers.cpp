// The parsers of the action request texts: erase and read ranges, burn and
// erase lists.
#include <cstring>
#include <string_view>

#include "action.h"
#include "device_internal.h"
#include "profile.h"
#include "global_def.h"
#include "utils.h"

namespace {

// The request text as the action's private working buffer of `width` holds it.
std::string_view working_text(const char *params, std::size_t width) {
    return std::string_view(params, strnlen(params, width - 1));
}

// Address and length fields of "addr length[ rest]": single blanks separate
// them, so two blanks in a row make an empty field (read as 0).
struct RangeFields {
    std::string_view addr;
    std::string_view len;
    std::string_view rest;
    bool hasLen = false;
    bool hasRest = false;
};

RangeFields split_range_fields(std::string_view text) {
    RangeFields f;
    const auto first = text.find(' ');
    if (first == std::string_view::npos) {
        f.addr = text;
        return f;
    }
    f.addr = text.substr(0, first);
    f.hasLen = true;
    const std::string_view after = text.substr(first + 1);
    const auto second = after.find(' ');
    if (second == std::string_view::npos) {
        f.len = after;
        return f;
    }
    f.len = after.substr(0, second);
    f.rest = after.substr(second + 1);
    f.hasRest = true;
    return f;
}

// A number of a request text into `out`; false, with the field and its text
// logged, when it does not fit 32 bits.
template <class Reader>
bool read_field(const ActionContext &ctx, Reader read, const char *action, const char *field, std::string_view text,
                uint32_t &out) {
    const std::optional<uint32_t> n = read(text);
    if (!n) {
        LOG_ERROR(ctx, "%s %s does not fit 32 bits: %.*s", action, field, static_cast<int>(text.size()), text.data());
        return false;
    }
    out = *n;
    return true;
}

// The address and length fields: both numbers fit 32 bits and the range ends
// within the 32-bit address space; otherwise false, with the reason logged.
bool read_range(const ActionContext &ctx, const char *action, const RangeFields &f, uint32_t &addr, uint32_t &size) {
    if (!read_field(ctx, read_hex_text, action, "address", f.addr, addr) ||
        !read_field(ctx, read_hex_text, action, "length", f.len, size))
        return false;
    if (!range_in_address_space(addr, size)) {
        LOG_ERROR(ctx, "%s range passes the 32-bit address space, addr = 0x%x, len = 0x%x", action, addr, size);
        return false;
    }
    return true;
}

}  // namespace

int32_t parse_erase_params(const ActionContext &ctx, const char *params, uint32_t *addr, uint32_t *size,
                           uint8_t *type) {
    if (!params || !addr || !size || !type) return -1;
    const RangeFields f = split_range_fields(working_text(params, ERASE_SECTION_LEN));
    if (!f.hasLen) {
        LOG_DEBUG(ctx, "Erase params is incomplete, only has address param");
        return -1;
    }
    if (!read_range(ctx, "Erase", f, *addr, *size)) return -1;
    if (!f.hasRest) {
        LOG_DEBUG(ctx, "Erase params is incomplete, only has address and length params. default erase type = 0");
        *type = 0;
        return 0;
    }
    uint32_t typeValue = 0;
    if (!read_field(ctx, read_signed_decimal_text, "Erase", "type", f.rest, typeValue)) return -1;
    *type = static_cast<uint8_t>(typeValue);  // kept in 8 bits
    return 0;
}

int32_t parse_readmem_params(const ActionContext &ctx, const char *params, uint32_t *addr, uint32_t *size, char *path) {
    if (!params || !addr || !size || !path) return -1;
    const RangeFields f = split_range_fields(working_text(params, READ_SECTION_LEN));
    if (!f.hasLen) {
        LOG_DEBUG(ctx, "ReadMem params is incomplete, only has address param");
        return -1;
    }
    if (!read_range(ctx, "ReadMem", f, *addr, *size)) return -1;
    path[0] = '\0';
    if (!f.hasRest) {
        LOG_DEBUG(ctx, "ReadMem params is incomplete, only has address and length params, no save file path");
        return 0;
    }
    // The read text can hold a longer path than the output path field.
    if (!copy_text(path, PATH_LEN, f.rest)) {
        LOG_ERROR(ctx, "ReadMem file path too long, at most %zu characters, length = %zu", PATH_LEN - 1, f.rest.size());
        return -1;
    }
    return 0;
}

int32_t parse_burnlist_params(const ActionContext &ctx, char *params, char (*fList)[10], uint8_t *size) {
    if (!params || !fList || !size) return -1;
    uppercase(params);
    uint8_t count = 0;
    for (const stImageTypeInfo &row : ctx.profile.imageTypes) {
        if (std::strstr(params, row.typeName) == nullptr) continue;
        cut_text(fList[count], row.typeName);
        ++count;
    }
    *size = count;
    if (count == 0) {
        LOG_ERROR(ctx, "burnlist params is unsupport, params = %s", params);
        return -1;
    }
    return 0;
}

int32_t parse_eraselist_params(const ActionContext &ctx, char *params, uint8_t *all, uint8_t *nvm, uint8_t *cal) {
    if (!params || !all || !nvm || !cal) return -1;
    uppercase(params);
    *all = *nvm = *cal = 0;
    for (const stEraseTypeInfo &row : gErase_type_info) {
        if (std::strstr(params, row.typeName) == nullptr) continue;
        switch (row.type) {
            case ERASETYPE_ALL: *all = 1; break;
            case ERASETYPE_NVM: *nvm = 1; break;
            case ERASETYPE_CAL: *cal = 1; break;
        }
    }
    if (!*all && !*nvm && !*cal) {
        LOG_ERROR(ctx, "eraselist params is unsupport, params = %s", params);
        return -1;
    }
    return 0;
}
