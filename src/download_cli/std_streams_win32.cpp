// The standard streams on Windows: a port is a handle, never one of the
// C runtime's stream numbers, and a closed pipe raises no signal, so there is
// nothing to guard.
#include "std_streams.h"

void guard_standard_streams() {}
