// The agent stage shared by the burn, erase and read-memory actions, and the
// scoped port that keeps "closed on every path" true by construction.
#include "action.h"
#include "device_internal.h"
#include "file_facts.h"
#include "package.h"
#include "profile.h"
#include "utils.h"

bool ScopedPort::open(const char *port, uint32_t baud, uint32_t timeout) {
    armed_ = true;  // a failed opening is closed too, as the actions require
    return init_port(port, baud, timeout) == 0;
}

void ScopedPort::close() {
    if (!armed_) return;
    armed_ = false;
    (void)free_port();  // nothing to do about a failed close
}

namespace {

// The action's line, then whatever the deliverable adds about why.
void report_open_failure(const char *port) {
    LOG_ERROR("Open com port fail, port = %s", port);
    if (gDeliverable.explainOpenFailure) gDeliverable.explainOpenFailure(port);
}

// The agent-boot header announces the agent's rate in hundreds of baud in 15
// bits; a faster rate would be announced as another one.
constexpr uint32_t AGENT_BAUD_MAX = 0x7FFFu * 100u + 99u;

// The AT reset on a port of its own at atBaud; no result is looked at: a
// device that does not answer still gets the DL-boot sync.
void at_reset_on_own_port(const char *port, const stIniCfg &ini) {
    ScopedPort atPort;
    if (atPort.open(port, ini.atBaud, ini.uart_timeout)) (void)reset_dut(ini.rstAtCmd);
}

}  // namespace

int32_t run_agent_stage(const char *port, char skipAgDl, const stIniCfg &ini, AtResetPort atPort) {
    if (skipAgDl != 0) {
        LOG_INFO("Skip agentboot download");
        return 0;
    }
    if (ini.agBaud > AGENT_BAUD_MAX) {
        LOG_ERROR("Agent baud rate %u cannot be announced to the boot ROM, at most %u", ini.agBaud, AGENT_BAUD_MAX);
        return -1;
    }
    // The agent boot is read only after the DL-boot sync; a path that names no
    // file is refused before the device is touched.
    if (!usable_as_regular_file(ini.agPath)) {
        LOG_ERROR("Download agentboot fail");
        return -1;
    }
    if (ini.detect == 1 && atPort == AtResetPort::OwnPort) at_reset_on_own_port(port, ini);

    ScopedPort dlPort;
    if (!dlPort.open(port, ini.dlBaud, ini.uart_timeout)) {
        report_open_failure(port);
        return -1;
    }
    LOG_INFO("Open com port success, port = %s", port);
    if (ini.detect == 1 && atPort == AtResetPort::OnDlBootPort) (void)reset_dut(ini.rstAtCmd);

    if (dl_boot_sync(gDeliverable.bLogDlBootSuccess) != 0) {
        LOG_ERROR("DL boot sync fail");
        return -1;
    }
    LOG_INFO("DL boot sync success");

    if (gDeliverable.downloadAgent(ini, gDeliverable.bLogDlBootSuccess) != 0) {
        LOG_ERROR("Download agentboot fail");
        return -1;
    }
    LOG_INFO("Download agentboot success");
    return 0;
}

bool open_agent_port(ScopedPort &guard, const char *port, const stIniCfg &ini) {
    if (!guard.open(port, ini.agBaud, ini.uart_timeout)) {
        report_open_failure(port);
        guard.close();
        return false;
    }
    LOG_INFO("Open com port success, port = %s", port);
    return true;
}
