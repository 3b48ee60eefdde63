// Request checks of the burn, erase and read-memory actions.
#include <cstring>
#include <string_view>

#include "action.h"
#include "device_internal.h"
#include "file_facts.h"
#include "file_ptr.h"
#include "profile.h"
#include "global_def.h"
#include "utils.h"
#include "win_comm.h"

namespace {

template <std::size_t N>
void terminate_field(char (&field)[N]) {
    field[N - 1] = '\0';
}

// The checks all three requests share, first failure wins: the configuration
// file opens, the port name is one we can open. Fills both text fields.
bool check_file_and_port(const ActionContext &ctx, stPrimCliCfg &copy, const stPrimCliCfg &request,
                         char (&cfgFile)[PATH_LEN], char (&port)[PORT_NAME_LEN]) {
    if (!check_file(ctx, copy.cfgFile)) return false;
    cut_text(cfgFile, field_text(copy.cfgFile));
    if (!chekc_port(ctx, copy.port)) {
        if (ctx.profile.explainInvalidPort) ctx.profile.explainInvalidPort(ctx.link.log, field_text(request.port).data());
        return false;
    }
    cut_text(port, field_text(request.port));  // the case the user typed
    return true;
}

}  // namespace

stPrimCliCfg private_request_copy(const stPrimCliCfg &request) {
    stPrimCliCfg copy = request;
    terminate_field(copy.port);
    terminate_field(copy.cfgFile);
    terminate_field(copy.action);
    terminate_field(copy.burnFileType);
    terminate_field(copy.burnFileList);
    terminate_field(copy.eraseSection);
    terminate_field(copy.eraseList);
    terminate_field(copy.readSection);
    return copy;
}

bool check_file(const ActionContext &ctx, const char *path) {
    if (!path) return false;
    // A folder opens for reading on POSIX but holds no configuration to read:
    // the reason, then the line of a file that cannot be read.
    const bool regular = usable_as_regular_file(ctx.link.log, path);
    const FilePtr file = regular ? open_file(path, "r") : FilePtr();
    if (!file) {
        LOG_ERROR(ctx, "File could not access or not exist, path = %s", path);
        (void)fail_as(ctx.link, ErrorClass::Config);
        return false;
    }
    return true;
}

bool chekc_port(const ActionContext &ctx, char *port) {
    if (!port) return false;
    uppercase(port);
    // COMn names, and where the platform has them, device paths such as
    // /dev/ttyUSB0 or a pseudo-terminal.
    if (std::strstr(port, "COM") != nullptr || port_is_device_path(port)) return true;
    LOG_ERROR(ctx, "invalid port: %s", port);
    return false;
}

const stImageTypeInfo *image_type_named(const ActionContext &ctx, const char *name) {
    for (const stImageTypeInfo &row : ctx.profile.imageTypes)
        if (std::strcmp(name, row.typeName) == 0) return &row;
    return nullptr;
}

bool check_burn_params(const ActionContext &ctx, const stPrimCliCfg *priCfg, stParseBurnCliCfg *parCfg) {
    if (!priCfg || !parCfg) return false;
    stPrimCliCfg copy = private_request_copy(*priCfg);
    if (!check_file_and_port(ctx, copy, *priCfg, parCfg->cfgFile, parCfg->port)) return false;
    parCfg->skipAgDl = priCfg->skipAgDl;
    parCfg->reset = priCfg->reset;
    uppercase(copy.burnFileType);
    if (const stImageTypeInfo *row = image_type_named(ctx, copy.burnFileType)) {
        parCfg->bFileType = row->type;
        return true;
    }
    LOG_ERROR(ctx, "burn file type is invalid, type = %s", copy.burnFileType);
    return false;
}

bool check_erase_params(const ActionContext &ctx, const stPrimCliCfg *priCfg, stParseEraseCliCfg *parCfg) {
    if (!priCfg || !parCfg) return false;
    stPrimCliCfg copy = private_request_copy(*priCfg);
    if (!check_file_and_port(ctx, copy, *priCfg, parCfg->cfgFile, parCfg->port)) return false;
    parCfg->skipAgDl = priCfg->skipAgDl;
    return parse_erase_params(ctx, copy.eraseSection, &parCfg->eraseStartAddr, &parCfg->eraseLen, &parCfg->eraseType) ==
           0;
}

bool check_readmem_params(const ActionContext &ctx, const stPrimCliCfg *priCfg, stParseReadMemClifCfg *parCfg) {
    if (!priCfg || !parCfg) return false;
    stPrimCliCfg copy = private_request_copy(*priCfg);
    if (!check_file_and_port(ctx, copy, *priCfg, parCfg->cfgFile, parCfg->port)) return false;
    parCfg->skipAgDl = priCfg->skipAgDl;
    return parse_readmem_params(ctx, copy.readSection, &parCfg->readStartAddr, &parCfg->readLen, parCfg->filePath) == 0;
}
