// Which port names POSIX opens as device paths.
#include "win_comm.h"

bool port_is_device_path(const char *portName) { return portName != nullptr && portName[0] == '/'; }
