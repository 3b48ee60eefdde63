// The host's serial port in the tests of the port itself: one port per test
// program, its DEBUG lines on standard output, closed at exit.
#pragma once

#include "utils.h"
#include "win_comm.h"

inline SerialPort &host_port() {
    static SerialPort port(stdout_log());
    return port;
}
