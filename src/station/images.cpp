// The images of a burn, for the production record (see images.h).
#include "images.h"

#include <cJSON.h>

#include <memory>
#include <string_view>

#include "action.h"
#include "profile.h"

namespace station {
namespace {

// Turns an action's request and its reports into the JSON image list of the production record.
// planned_types gives the image names in burn order, and images_json looks each one up in the
// profile by name, then in the reports by type. A name without a report still gets its entry, with
// empty values.
struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

const stImageTypeInfo *type_named(const stDeliverableProfile &profile, const std::string &name) {
    for (const stImageTypeInfo &row : profile.imageTypes)
        if (name == row.typeName) return &row;
    return nullptr;
}

// Takes the row from type_named as it comes, null included. Should a type be reported twice, the
// first report wins.
const ImageReport *report_of(const std::vector<ImageReport> &reports, const stImageTypeInfo *row) {
    if (!row) return nullptr;
    for (const ImageReport &r : reports)
        if (r.type == row->type) return &r;
    return nullptr;
}

}  // namespace

std::string hex_of(const std::array<uint8_t, 32> &digest) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) {
        // High nibble first: 0xa5 gives 'a' (10), then '5'.
        text.push_back(HEX[b >> 4]);
        text.push_back(HEX[b & 0x0f]);
    }
    return text;
}

std::vector<std::string> planned_types(const ActionContext &ctx, const stPrimCliCfg &request) {
    const std::string_view action = field_text(request.action);
    std::vector<std::string> names;
    if (action == "burn") {
        std::string name(field_text(request.burnFileType));
        uppercase(name.data());
        names.push_back(name);
    } else if (action == "burnlist") {
        // The parser works on a copy, so the caller's request keeps its text whatever parsing does
        // to it.
        stPrimCliCfg copy = request;
        char list[10][10] = {};
        uint8_t count = 0;
        // A list that does not parse leaves names empty, which images_json turns into "[]".
        if (parse_burnlist_params(ctx, copy.burnFileList, list, &count) == 0)
            for (uint8_t i = 0; i < count; ++i) names.emplace_back(field_text(list[i]));
    }
    return names;
}

std::string images_json(const stDeliverableProfile &profile, const std::vector<std::string> &planned,
                        const std::vector<ImageReport> &reports) {
    Json list(cJSON_CreateArray());
    for (const std::string &name : planned) {
        const ImageReport *r = report_of(reports, type_named(profile, name));
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "type", name.c_str());
        cJSON_AddStringToObject(item, "path", r ? r->path.c_str() : "");
        cJSON_AddNumberToObject(item, "size", r && r->sent ? static_cast<double>(r->size) : 0);
        // The temporary hex string lives until this call ends, and cJSON keeps its own copy.
        cJSON_AddStringToObject(item, "sha256", r && r->sent ? hex_of(r->sha256).c_str() : "");
        cJSON_AddBoolToObject(item, "burnt", r && r->burnt);
        // The array owns the item from here, so freeing the list frees every entry.
        cJSON_AddItemToArray(list.get(), item);
    }
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(list.get()), cJSON_free);
    return text ? std::string(text.get()) : "[]";
}

}  // namespace station
