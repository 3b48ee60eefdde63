// The burn action: one image into the device's flash.
#include <algorithm>
#include <vector>

#include "action.h"
#include "config.h"
#include "device_internal.h"
#include "file_facts.h"
#include "package.h"
#include "profile.h"
#include "utils.h"

namespace {

void log_burn_start(const ActionContext &ctx, const stPrimCliCfg &priCfg) {
    const stPrimCliCfg shown = private_request_copy(priCfg);
    LOG_INFO(ctx, "Burn action start, type = %s", shown.burnFileType);
}

// The image stage on a port already open at agBaud.
int32_t burn_configured_image(const ActionContext &ctx, const stParseBurnCliCfg &request, stIniCfg &ini) {
    const stDeliverableProfile &profile = ctx.profile;
    const auto storType = static_cast<enStorageType>(get_storage_type(profile, request.bFileType, &ini));
    const uint32_t addr = get_img_addr(profile, request.bFileType, &ini);
    const char *path = get_img_path(profile, request.bFileType, &ini);
    // A type without a configured path goes on with an empty one; the download reports it.
    return profile.downloadImage(ctx.link, request.bFileType, path ? path : "", addr, storType, ini,
                                 profile.bLogImgLine);
}

// The image types a burn request names: its own type, then for a burn list
// every listed type, each once.
std::vector<enBurnImageType> burnt_types(const ActionContext &ctx, const stPrimCliCfg &priCfg) {
    std::vector<enBurnImageType> types;
    const auto add = [&](const char *name) {
        const stImageTypeInfo *row = image_type_named(ctx, name);
        if (row && std::find(types.begin(), types.end(), row->type) == types.end()) types.push_back(row->type);
    };
    stPrimCliCfg copy = private_request_copy(priCfg);
    uppercase(copy.burnFileType);
    add(copy.burnFileType);
    char listed[10][10] = {};
    uint8_t count = 0;
    if (copy.burnFileList[0] != '\0' && parse_burnlist_params(ctx, copy.burnFileList, listed, &count) == 0)
        for (uint8_t i = 0; i < count; ++i) add(listed[i]);
    return types;
}

// The images are read only once the agent runs; an image that is no regular
// file is refused before the device is touched. A burn of a list checks every
// listed image, so that the list stops before its first image, not halfway.
bool check_image_files(const ActionContext &ctx, const stPrimCliCfg &priCfg, const stParseBurnCliCfg &,
                       stIniCfg &ini) {
    if (!check_burn_images(ctx, priCfg, ini)) {
        LOG_ERROR(ctx, "Download image fail");
        return false;
    }
    return true;
}

int32_t burn_and_reset(const ActionContext &ctx, const stParseBurnCliCfg &request, stIniCfg &ini, ScopedPort &) {
    if (burn_configured_image(ctx, request, ini) != 0) {
        LOG_ERROR(ctx, "Download image fail");
        return -1;
    }
    LOG_INFO(ctx, "Burn action success");

    if (request.reset == 1) {
        report_progress(ctx.link, ProgressStage::Reset);
        if (sys_reset(ctx.link) != 0) {
            LOG_ERROR(ctx, "System reset fail");
            return -1;
        }
        LOG_INFO(ctx, "System reset success");
    }
    return 0;  // the port closes on the way out
}

}  // namespace

// An image the burn is about to work on, with the size and digest of its file
// as the check found it (none for a type without a readable file): what the
// run's start says it will burn. What was sent is reported once it has gone.
ImageReport planned_image(const ActionContext &ctx, enBurnImageType type, stIniCfg &ini) {
    const char *path = get_img_path(ctx.profile, type, &ini);
    ImageReport r{type, path ? path : "", false, 0, {}, false};
    uint32_t size = 0;
    if (path && path[0] != '\0' && regular_file_digest(path, size, r.sha256.data())) {
        r.size = size;
        r.digested = true;
    }
    return r;
}

bool check_burn_images(const ActionContext &ctx, const stPrimCliCfg &priCfg, stIniCfg &ini) {
    const std::vector<enBurnImageType> types = burnt_types(ctx, priCfg);
    for (const enBurnImageType type : types) {
        // A type without a configured path goes on: its download reports it, as it always has.
        const char *path = get_img_path(ctx.profile, type, &ini);
        if (!path || path[0] == '\0') continue;
        if (!(ctx.profile.bRefuseMissingImage ? image_file_present(ctx.link.log, path)
                                              : usable_as_regular_file(ctx.link.log, path)))
            return false;
    }
    for (const enBurnImageType type : types) ctx.link.progress.on_image(planned_image(ctx, type, ini));
    return true;
}

int32_t action_burn(const ActionContext &ctx, stPrimCliCfg *priCfg) {
    const DeviceActionSteps<stParseBurnCliCfg> steps = {
        .logStart = log_burn_start,
        .check = check_burn_params,
        .checkFailMessage = nullptr,  // the check has said why
        .iniFailNamesPath = true,
        .checkFiles = check_image_files,
        .atResetPort = ctx.profile.burnAtReset,
        .work = burn_and_reset,
    };
    return run_device_action(ctx, steps, priCfg);
}
