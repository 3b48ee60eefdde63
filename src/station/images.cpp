// The images of a burn, for the production record (see images.h).
#include "images.h"

#include <cJSON.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "action.h"
#include "config.h"
#include "file_ptr.h"
#include "profile.h"
#include "sha256.h"

namespace station {
namespace {

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

std::string hex_of(const uint8_t *bytes, std::size_t n) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(HEX[bytes[i] >> 4]);
        text.push_back(HEX[bytes[i] & 0x0f]);
    }
    return text;
}

// The image types the request burns, by name, in the order they burn.
std::vector<std::string> burnt_types(const ActionContext &ctx, const stPrimCliCfg &request) {
    const std::string_view action = field_text(request.action);
    std::vector<std::string> names;
    if (action == "burn") {
        std::string name(field_text(request.burnFileType));
        uppercase(name.data());
        names.push_back(name);
    } else if (action == "burnlist") {
        stPrimCliCfg copy = request;
        char list[10][10] = {};
        uint8_t count = 0;
        if (parse_burnlist_params(ctx, copy.burnFileList, list, &count) == 0)
            for (uint8_t i = 0; i < count; ++i) names.emplace_back(field_text(list[i]));
    }
    return names;
}

const stImageTypeInfo *type_named(const stDeliverableProfile &profile, const std::string &name) {
    for (const stImageTypeInfo &row : profile.imageTypes)
        if (name == row.typeName) return &row;
    return nullptr;
}

}  // namespace

std::string file_sha256(const std::string &path, uint64_t *size) {
    FilePtr fp = open_file(path.c_str(), "rb");
    if (!fp) return "";
    SHA256_CTX sha;
    sha256_init(&sha);
    std::vector<uint8_t> buf(1 << 16);
    uint64_t total = 0;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), fp.get())) > 0; total += n)
        sha256_update(&sha, buf.data(), static_cast<uint32_t>(n));
    if (std::ferror(fp.get())) return "";
    uint8_t digest[32];
    sha256_final(&sha, digest);
    if (size) *size = total;
    return hex_of(digest, sizeof digest);
}

std::string images_json(const ActionContext &ctx, const stPrimCliCfg &request) {
    Json list(cJSON_CreateArray());
    stIniCfg ini{};
    const bool loaded = load_ini_cfg(ctx, request.cfgFile, &ini) == 0;
    for (const std::string &name : burnt_types(ctx, request)) {
        const stImageTypeInfo *row = type_named(ctx.profile, name);
        const char *path = loaded && row ? get_img_path(ctx.profile, row->type, &ini) : nullptr;
        uint64_t size = 0;
        const std::string digest = path ? file_sha256(path, &size) : "";
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "type", name.c_str());
        cJSON_AddStringToObject(item, "path", path ? path : "");
        cJSON_AddNumberToObject(item, "size", static_cast<double>(size));
        cJSON_AddStringToObject(item, "sha256", digest.c_str());
        cJSON_AddItemToArray(list.get(), item);
    }
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(list.get()), cJSON_free);
    return text ? std::string(text.get()) : "[]";
}

}  // namespace station
