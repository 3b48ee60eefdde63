// What sets the two deliverables apart. Quillo and Tessaline run the same
// actions; the few points where they differ are data in one record per
// deliverable, filled in one file of each front end and handed to the actions
// in their context by the front end. The actions read it; the protocol below
// is handed plain flags and words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "config.h"
#include "context.h"
#include "global_def.h"

// Where the burn action sends its AT reset: on the DL-boot port at dlBaud, or
// on a port of its own at atBaud, closed again before the DL-boot sync (as the
// erase and read-memory actions always do).
enum class AtResetPort { OnDlBootPort, OwnPort };

struct stDeliverableProfile {
    // The image types a user may name, in table order (burn, burn list, lookups).
    std::span<const stImageTypeInfo> imageTypes;
    // The configuration keys that are read; every other pair is ignored.
    std::span<const stIniKey> iniKeys;
    // Where the burn action sends its AT reset.
    AtResetPort burnAtReset;
    // The agent download of the agent stage: what it is given of the configuration.
    int32_t (*downloadAgent)(const Link &link, const stIniCfg &ini, bool bLogDlBoot);
    // The image download of the burn action: what it is given besides the image.
    int32_t (*downloadImage)(const Link &link, enBurnImageType imgType, const char *path, uint32_t addr,
                             enStorageType storType, const stIniCfg &ini, bool bLogImgLine);
    // The split after the package has opened: how its images are found and where they go.
    int32_t (*splitPackage)(const ActionContext &ctx, FILE *pkg, const stIniCfg &ini);
    // "DlBoot Success." after each successful DL-boot handshake.
    bool bLogDlBootSuccess;
    // "imgType = %d, imgSize = %u, addr = 0x%x" before each image header.
    bool bLogImgLine;
    // A burn refuses an image file that is missing before the device is
    // touched ("Image file not found: <path>"); otherwise its download fails.
    bool bRefuseMissingImage;
    // After "Open com port fail": what the front end adds about why (null: nothing).
    // `openError` is the port's last_open_error(); `log` is the action's.
    void (*explainOpenFailure)(LogSink &log, const char *port, int32_t openError);
    // After "DL boot sync fail", when one agent handshake at agBaud was
    // answered: the board still runs the agent of an earlier burn. Null:
    // that handshake is not tried, and nothing is added.
    void (*explainAgentRunning)(LogSink &log);
    // After "invalid port: ...": what the front end adds about the port names
    // it takes (null: nothing). `port` is the name as given.
    void (*explainInvalidPort)(LogSink &log, const char *port);
};

// What the front ends say of a board whose agent answered after its boot ROM
// did not.
inline constexpr const char *AGENT_RUNNING_HINT =
    "the agent is already running: use -s, or reset the device with -r after the burn";

// Quillo's (src/download_cli/profile.cpp), which the station runs too, and
// Tessaline's (src/exports/profile.cpp).
extern const stDeliverableProfile gQuillo_profile;
extern const stDeliverableProfile gTessaline_profile;
