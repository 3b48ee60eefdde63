// quillo-sim: a simulated device on a pseudo-terminal for trying Quillo
// without hardware. Prints "PORT <slave path>" when ready.
#include <sys/prctl.h>

#include <cstdio>
#include <string>

#include "options.h"
#include "run.h"
#include "version.h"

int main(int argc, char **argv) {
    sim::Options opts;
    std::string error;
    switch (sim::parse_options(argc, argv, opts, error)) {
    case sim::ParseResult::Help: std::fputs(sim::usage_text(), stdout); return 0;
    case sim::ParseResult::Version: std::printf("quillo-sim version %s\n", QUILLO_VERSION_TEXT); return 0;
    case sim::ParseResult::Error:
        std::fprintf(stderr, "quillo-sim: %s\n%s", error.c_str(), sim::usage_text());
        return 2;
    case sim::ParseResult::Run: break;
    }
    // The line-rate pacing sleeps to absolute deadlines; the default timer slack
    // (50 us) would add to every paced exchange.
    prctl(PR_SET_TIMERSLACK, 1UL);
    return sim::run_simulator(opts);
}
