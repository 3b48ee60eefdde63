// The simulator's event loop: one thread, one poll over the pty master and
// the stop signal.
#pragma once

#include "options.h"

namespace sim {

// Runs until SIGTERM/SIGINT (0) or a hang-up fault (0); 1 when setting up fails.
int run_simulator(const Options &opts);

}  // namespace sim
