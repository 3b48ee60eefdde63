// Where a front end adds to what the actions report. Null by default: the
// library's host owns its output, so only Quillo sets them.
#pragma once

// Called right after "Open com port fail" is logged, with the port's name.
extern void (*g_port_open_failed)(const char *port);
