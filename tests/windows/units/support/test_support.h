// The Windows build of the unit tests: the portable part of the test support
// only (no child processes there; the end-to-end tests drive Wine from Linux).
#pragma once

#include "test_files.h"
