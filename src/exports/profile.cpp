// How Tessaline runs the shared actions, where it differs from Quillo
// (src/download_cli/profile.cpp): the four basic image types and their 20
// configuration keys, the burn's AT reset on a port of its own at atBaud, an
// agent download given only its path, agBaud and the pull-up value, an image
// download without dribble, USB or alignment settings, the split of exactly
// three images to configured paths, neither "DlBoot Success." nor the
// "imgType = ..." line, and nothing added to a failed port opening.
#include "action.h"
#include "config.h"
#include "profile.h"

namespace {

// The agent download is given the agent image path, agBaud, the value 0 and
// pullupQspi, which its header carries as the whole rsvd0 word.
int32_t download_plain_agent(const Link &link, const stIniCfg &ini, bool bLogDlBoot) {
    return download_agent(link, ini.agPath, ini.agBaud, 0, ini.pullupQspi, bLogDlBoot);
}

// The image download is given the type, path, burn address and storage only.
int32_t download_plain_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                             enStorageType storType, const stIniCfg &, bool bLogImgLine) {
    return download_image(link, imgType, path, addr, storType, bLogImgLine);
}

}  // namespace

constinit const stDeliverableProfile gTessaline_profile = {
    .imageTypes = gBasic_image_type_info,
    .iniKeys = gBasic_ini_keys,
    .burnAtReset = AtResetPort::OwnPort,
    .downloadAgent = download_plain_agent,
    .downloadImage = download_plain_image,
    .splitPackage = split_three_images,
    .bLogDlBootSuccess = false,
    .bLogImgLine = false,
    .bRefuseMissingImage = false,
    .explainOpenFailure = nullptr,  // the host owns its output
    .explainAgentRunning = nullptr,  // and its wire traffic stays as it was
    .explainInvalidPort = nullptr,
};
