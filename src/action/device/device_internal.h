// Pieces shared by the device actions: number reading for request texts and
// layout strings, the scoped port, the agent stage, and the one sequence the
// burn, erase and read-memory actions share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config.h"
#include "context.h"
#include "global_def.h"
#include "profile.h"
#include "utils.h"

// Hexadecimal: an optional 0x/0X prefix, then hex digits up to the first other
// character; no digits give 0. Digits worth more than 32 bits give nothing: the
// caller refuses such a number rather than wrap it into another address.
inline std::optional<uint32_t> read_hex_text(std::string_view text) {
    return read_number(text, {.base = 16, .hexPrefix = true});
}
// Decimal as a C library reads it: leading white space, an optional sign, then
// digits up to the first other character; no digits give 0. A negative number
// gives its two's complement; more than 32 bits of digits give nothing.
inline std::optional<uint32_t> read_signed_decimal_text(std::string_view text) {
    return read_number(text, {.base = 10, .skipSpace = true, .sign = true});
}
// Decimal digits only, up to the first other character; more than 32 bits give nothing.
inline std::optional<uint32_t> read_decimal_digits(std::string_view text) { return read_number(text, {.base = 10}); }

// A flash or memory range lies in the 32-bit address space when its end does
// not pass 2^32; one that does would wrap to address 0 piece by piece.
inline bool range_in_address_space(uint32_t addr, uint32_t size) {
    return static_cast<uint64_t>(addr) + size <= 0x100000000ull;
}

// The context's port, opened by an action for one stage. Destruction closes
// it, so every return path after an opening leaves the port closed (closing a
// port that never opened does nothing).
class ScopedPort {
public:
    explicit ScopedPort(const Link &link) : link_(link) {}
    ~ScopedPort() { close(); }
    ScopedPort(const ScopedPort &) = delete;
    ScopedPort &operator=(const ScopedPort &) = delete;

    bool open(const char *port, uint32_t baud, uint32_t timeout);
    void close();

private:
    const Link &link_;
    bool armed_ = false;
};

// Brings the device from its boot ROM into the agent boot: open at dlBaud,
// optional AT reset (on `atPort`), DL-boot sync, the deliverable's agent
// download, close. With the skip flag set it only logs the skip. 0 or -1; the
// port is closed in every case.
int32_t run_agent_stage(const ActionContext &ctx, const char *port, char skipAgDl, const stIniCfg &ini,
                        AtResetPort atPort);

// Opens `port` at agBaud for the work with the running agent, with the open
// log lines. False (port closed again) when the opening failed.
bool open_agent_port(const ActionContext &ctx, ScopedPort &guard, const char *port, const stIniCfg &ini);

// After work that failed at ini.agBaud, on `agentPort` still open at it: when
// the line is to blame (answers missing, damaged or out of step after every
// retry) and [config] agbaud_fallback has a lower rate, the device is reset
// through the agent, synced at dlBaud and given the agent again announcing
// that rate, and ini.agBaud becomes it (Done). None: the failure stands as it
// is; Failed: the step-down itself failed (the reset was not answered, ...).
enum class StepDown { None, Done, Failed };
StepDown step_down(const ActionContext &ctx, const char *port, stIniCfg &ini, ScopedPort &agentPort);

// A later action of a list reuses the agent at the rate a step-down left it
// at; an action that downloads the agent starts from the configured rate.
void take_agent_rate(const ActionContext &ctx, char skipAgDl, stIniCfg &ini);

// A private copy of a request with every text field NUL-terminated within its
// width, so the checks can upper-case and print it without reading past a field.
stPrimCliCfg private_request_copy(const stPrimCliCfg &request);

// The row of the deliverable's image types named exactly `name` (upper case), or null.
const stImageTypeInfo *image_type_named(const ActionContext &ctx, const char *name);

// What one of the burn, erase and read-memory actions does within their shared
// sequence: its start line, its request check (and the line after a failed
// one, if any), the form of its configuration failure line, the check of the
// files its work reads (null: none), where the agent stage sends the AT
// reset, and its work on the port open at agBaud, which logs its outcome
// (closing the port first where its success line follows the close).
template <class Request>
struct DeviceActionSteps {
    void (*logStart)(const ActionContext &ctx, const stPrimCliCfg &request);
    bool (*check)(const ActionContext &ctx, const stPrimCliCfg *priCfg, Request *parCfg);
    const char *checkFailMessage;
    bool iniFailNamesPath;
    bool (*checkFiles)(const ActionContext &ctx, const stPrimCliCfg &priCfg, const Request &request, stIniCfg &ini);
    AtResetPort atResetPort;
    int32_t (*work)(const ActionContext &ctx, const Request &request, stIniCfg &ini, ScopedPort &port);
};

// Start line, request check, configuration load, debug switch, file check,
// agent stage, agent port, work; the port is closed on every way out.
template <class Request>
int32_t run_device_action(const ActionContext &ctx, const DeviceActionSteps<Request> &steps, stPrimCliCfg *priCfg) {
    if (!priCfg) return -1;
    steps.logStart(ctx, *priCfg);

    Request request{};
    if (!steps.check(ctx, priCfg, &request)) {
        if (steps.checkFailMessage) LOG_ERROR(ctx, "%s", steps.checkFailMessage);
        return fail_as(ctx.link, ErrorClass::Usage);  // unless the configuration file was missing
    }

    stIniCfg ini{};
    if (load_ini_cfg(ctx, request.cfgFile, &ini) != 0) {
        if (steps.iniFailNamesPath)
            LOG_ERROR(ctx, "Ini file parse fail, path = %s", request.cfgFile);
        else
            LOG_ERROR(ctx, "Ini file parse fail");
        return fail_as(ctx.link, ErrorClass::Config);
    }
    set_debug(ini.debug);
    if (steps.checkFiles && !steps.checkFiles(ctx, *priCfg, request, ini))
        return fail_as(ctx.link, ErrorClass::ImageFile);

    take_agent_rate(ctx, request.skipAgDl, ini);
    if (run_agent_stage(ctx, request.port, request.skipAgDl, ini, steps.atResetPort) != 0) return -1;

    // The work, again at each lower rate while the line is what fails it.
    ctx.link.progress.on_agent_baud(ini.agBaud);
    for (bool stepped = false;; stepped = true) {
        ScopedPort port(ctx.link);
        if (!open_agent_port(ctx, port, request.port, ini)) return -1;
        const int32_t rc = steps.work(ctx, request, ini, port);
        if (rc == 0) {
            if (stepped) LOG_INFO(ctx, "Work finished at %u baud", ini.agBaud);
            return 0;
        }
        switch (step_down(ctx, request.port, ini, port)) {
        case StepDown::None: return rc;
        case StepDown::Failed: return -1;
        case StepDown::Done: break;
        }
    }
}
