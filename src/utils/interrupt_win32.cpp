// Interruption on Windows: the console's control handler runs on a thread of
// its own and only sets the flag; the port's reads last at most uart_timeout
// each and look at it between calls.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "interrupt.h"

namespace {

std::atomic<int> g_signal{0};
bool g_installed = false;

// How long a closed console waits for the run to close its port; Windows
// ends the process when this handler returns from a close event.
constexpr DWORD CLOSE_GRACE_MS = 2000;

BOOL WINAPI on_console_event(DWORD event) {
    const int sig = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig);
    // The main thread unwinds meanwhile and ends the process when it is done.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CLOSE_GRACE_MS);
    return TRUE;
}

}  // namespace

void install_interrupt_handlers() {
    if (g_installed) return;
    g_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

bool interrupt_requested() { return g_signal.load() != 0; }

int interrupt_signal() { return g_signal.load(); }

int interrupt_wait_fd() { return -1; }

void request_interrupt(int signal_number) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, signal_number);
}
