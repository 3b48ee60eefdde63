// The agent stage shared by the burn, erase and read-memory actions, and the
// scoped port that keeps "closed on every path" true by construction.
#include <cerrno>
#include <optional>

#include "action.h"
#include "device_internal.h"
#include "file_facts.h"
#include "interrupt.h"
#include "package.h"
#include "profile.h"
#include "utils.h"

bool ScopedPort::open(const char *port, uint32_t baud, uint32_t timeout) {
    armed_ = true;  // a failed opening is closed too, as the actions require
    return init_port(link_, port, baud, timeout) == 0;
}

void ScopedPort::close() {
    if (!armed_) return;
    armed_ = false;
    (void)free_port(link_);  // nothing to do about a failed close
}

namespace {

// The action's line, then whatever the deliverable adds about why.
void report_open_failure(const ActionContext &ctx, const char *port) {
    LOG_ERROR(ctx, "Open com port fail, port = %s", port);
    (void)fail_as(ctx.link, ctx.link.port.last_open_error() == EBUSY ? ErrorClass::PortBusy : ErrorClass::PortOpen);
    if (ctx.profile.explainOpenFailure)
        ctx.profile.explainOpenFailure(ctx.link.log, port, ctx.link.port.last_open_error());
}

// A board left running the agent (a burn without -r, an erase) ignores the
// boot ROM's sync; one handshake at the agent's rate tells it from a silent
// one. The port is open again at agBaud only for that handshake; a sync the
// user interrupted says nothing of the board.
void explain_failed_sync(const ActionContext &ctx, ScopedPort &dlPort, const char *port, const stIniCfg &ini) {
    if (!ctx.profile.explainAgentRunning || interrupt_requested()) return;
    dlPort.close();
    ScopedPort agentPort(ctx.link);
    if (agentPort.open(port, ini.agBaud, ini.uart_timeout) && agent_answers(ctx.link))
        ctx.profile.explainAgentRunning(ctx.link.log);
}

// The agent-boot header announces the agent's rate in hundreds of baud in 15
// bits; a faster rate would be announced as another one.
constexpr uint32_t AGENT_BAUD_MAX = 0x7FFFu * 100u + 99u;

// The AT reset on the open port; no result is looked at: a device that does
// not answer still gets the DL-boot sync.
void at_reset(const ActionContext &ctx, const stIniCfg &ini) {
    report_progress(ctx.link, ProgressStage::AtReset);
    (void)reset_dut(ctx.link, ini.rstAtCmd);
}

// The AT reset on a port of its own at atBaud; no result is looked at: a
// device that does not answer still gets the DL-boot sync.
void at_reset_on_own_port(const ActionContext &ctx, const char *port, const stIniCfg &ini) {
    ScopedPort atPort(ctx.link);
    if (atPort.open(port, ini.atBaud, ini.uart_timeout)) at_reset(ctx, ini);
}

}  // namespace

int32_t run_agent_stage(const ActionContext &ctx, const char *port, char skipAgDl, const stIniCfg &ini,
                        AtResetPort atPort) {
    if (skipAgDl != 0) {
        LOG_INFO(ctx, "Skip agentboot download");
        return 0;
    }
    if (ini.agBaud > AGENT_BAUD_MAX) {
        LOG_ERROR(ctx, "Agent baud rate %u cannot be announced to the boot ROM, at most %u", ini.agBaud,
                  AGENT_BAUD_MAX);
        return fail_as(ctx.link, ErrorClass::Config);
    }
    // The agent boot is read only after the DL-boot sync; a path that names no
    // file is refused before the device is touched.
    if (!usable_as_regular_file(ctx.link.log, ini.agPath)) {
        LOG_ERROR(ctx, "Download agentboot fail");
        return fail_as(ctx.link, ErrorClass::ImageFile);
    }
    if (ini.detect == 1 && atPort == AtResetPort::OwnPort) at_reset_on_own_port(ctx, port, ini);

    ScopedPort dlPort(ctx.link);
    if (!dlPort.open(port, ini.dlBaud, ini.uart_timeout)) {
        report_open_failure(ctx, port);
        return -1;
    }
    LOG_INFO(ctx, "Open com port success, port = %s", port);
    if (ini.detect == 1 && atPort == AtResetPort::OnDlBootPort) at_reset(ctx, ini);

    report_progress(ctx.link, ProgressStage::BootRomSync);
    if (dl_boot_sync(ctx.link, ctx.profile.bLogDlBootSuccess) != 0) {
        LOG_ERROR(ctx, "DL boot sync fail");
        (void)fail_as(ctx.link, ErrorClass::NoBootRom);  // whatever the handshake below meets
        explain_failed_sync(ctx, dlPort, port, ini);
        return -1;
    }
    LOG_INFO(ctx, "DL boot sync success");

    if (ctx.profile.downloadAgent(ctx.link, ini, ctx.profile.bLogDlBootSuccess) != 0) {
        LOG_ERROR(ctx, "Download agentboot fail");
        return fail_as(ctx.link, ErrorClass::AgentDownload);  // unless its file failed
    }
    LOG_INFO(ctx, "Download agentboot success");
    return 0;
}

void take_agent_rate(const ActionContext &ctx, char skipAgDl, stIniCfg &ini) {
    if (skipAgDl == 0)
        ctx.link.agentBaudNow = 0;
    else if (ctx.link.agentBaudNow != 0)
        ini.agBaud = ctx.link.agentBaudNow;
}

namespace {

// Answers missing, damaged or out of step after every retry: the line's
// fault, not the device's word (a refusal, a burn status) nor a file's.
bool line_failed(const FailureSlot &f) {
    const ErrorClass c = f.cls != ErrorClass::None ? f.cls : f.from_answers();
    return c == ErrorClass::NoAnswer || c == ErrorClass::BadAnswer;
}

std::optional<uint32_t> next_lower_rate(const stIniCfg &ini) {
    const auto rates = agent_fallback_rates(ini);
    if (!rates) return std::nullopt;
    for (const uint32_t r : *rates)
        if (r < ini.agBaud) return r;
    return std::nullopt;
}

}  // namespace

StepDown step_down(const ActionContext &ctx, const char *port, stIniCfg &ini, ScopedPort &agentPort) {
    if (!line_failed(ctx.link.failure) || interrupt_requested()) return StepDown::None;
    const std::optional<uint32_t> next = next_lower_rate(ini);
    if (!next) return StepDown::None;
    LOG_INFO(ctx, "Line failing at %u baud, trying %u baud", ini.agBaud, *next);
    report_progress(ctx.link, ProgressStage::Reset);
    if (sys_reset(ctx.link) != 0) {
        LOG_ERROR(ctx, "System reset fail");
        return StepDown::Failed;
    }
    agentPort.close();
    ctx.link.failure = FailureSlot{};  // what fails from here on says why anew
    stIniCfg again = ini;
    again.agBaud = *next;
    again.detect = 0;  // the reset brought the boot ROM back: no AT reset
    if (run_agent_stage(ctx, port, 0, again, AtResetPort::OwnPort) != 0) return StepDown::Failed;
    ini.agBaud = *next;
    ctx.link.agentBaudNow = *next;
    ctx.link.progress.on_agent_baud(*next);
    return StepDown::Done;
}

bool open_agent_port(const ActionContext &ctx, ScopedPort &guard, const char *port, const stIniCfg &ini) {
    if (!guard.open(port, ini.agBaud, ini.uart_timeout)) {
        report_open_failure(ctx, port);
        guard.close();
        return false;
    }
    LOG_INFO(ctx, "Open com port success, port = %s", port);
    return true;
}
