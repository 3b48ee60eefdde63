// The end of an interrupted run, as Quillo and the station log it.
#include <csignal>
#include <string>

#include "download_cli.h"
#include "interrupt.h"
#include "utils.h"

namespace {

std::string signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifdef SIGHUP  // POSIX only
        case SIGHUP: return "SIGHUP";
#endif
        default: return "signal " + std::to_string(sig);
    }
}

}  // namespace

// By now the action has unwound and closed the port, which gave the port
// back as it was found.
int32_t interrupted_or(LogSink &log, int32_t result) {
    if (!interrupt_requested()) return result;
    LOG_ERROR(log, "Interrupted by %s", signal_name(interrupt_signal()).c_str());
    return -1;
}
