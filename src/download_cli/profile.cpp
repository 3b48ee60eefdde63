// How Quillo runs the shared actions: the whole configuration file, all nine
// image types, the agent and image downloads with every setting the file
// gives, the split of named images, and a line on standard error saying why
// a port did not open or that the agent still runs. The library's record in
// src/exports/profile.cpp lists the same points.
#include "action.h"
#include "config.h"
#include "open_failure.h"
#include "profile.h"
#include "utils.h"

namespace {

// The agent download is given the path, agBaud, the pull-up value, the
// control value and both flash sizes.
int32_t download_described_agent(const Link &link, const stIniCfg &ini, bool bLogDlBoot) {
    stAgDlInfo info{};
    cut_text(info.path, field_text(ini.agPath));
    info.baud = ini.agBaud;
    info.type = HTYPE_NOHASH;
    info.pullupQspi = ini.pullupQspi;
    info.ctrlMaigc = ini.agCtrlMagic;
    info.apSize = ini.apSize;
    info.cpSize = ini.cpSIze;
    return download_agent(link, &info, bLogDlBoot);
}

// The image download is given the dribble, USB and alignment settings.
int32_t download_configured_image(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                                  enStorageType storType, const stIniCfg &ini, bool bLogImgLine) {
    return download_image(link, imgType, path, addr, storType, ini.dribble_dld_en, ini.usb_enable == 1,
                          ini.skip_addr_align == 1, bLogImgLine);
}

// Beside the log, on standard error: the log lines stay as they are.
void explain_open_failure(LogSink &, const char *port, int32_t openError) {
    report_port_open_failure(port, openError);
}

void explain_agent_running(LogSink &) {
    std::fprintf(stderr, "Quillo: %s\n", AGENT_RUNNING_HINT);
}

void explain_invalid_port(LogSink &, const char *port) {
    std::fprintf(stderr, "Quillo: %s\n", invalid_port_hint(port).c_str());
}

}  // namespace

constinit const stDeliverableProfile gQuillo_profile = {
    .imageTypes = gImage_type_info,
    .iniKeys = gIni_keys,
    .burnAtReset = AtResetPort::OnDlBootPort,
    .downloadAgent = download_described_agent,
    .downloadImage = download_configured_image,
    .splitPackage = split_named_images,
    .bLogDlBootSuccess = true,
    .bLogImgLine = true,
    .bRefuseMissingImage = true,
    .explainOpenFailure = explain_open_failure,  // one line on standard error
    .explainAgentRunning = explain_agent_running,  // one line on standard error
    .explainInvalidPort = explain_invalid_port,    // one line on standard error
};
