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
// Set once an interruption is requested, for the waits of a main loop.
HANDLE g_event = nullptr;

void set_interrupted(int sig) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig);
    if (g_event) SetEvent(g_event);
}

// How long a closed console waits for the run to close its port; Windows
// ends the process when this handler returns from a close event.
constexpr DWORD CLOSE_GRACE_MS = 2000;

BOOL WINAPI on_console_event(DWORD event) {
    set_interrupted(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // The main thread unwinds meanwhile and ends the process when it is done.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CLOSE_GRACE_MS);
    return TRUE;
}

}  // namespace

void install_interrupt_handlers() {
    if (g_installed) return;
    g_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

bool interrupt_requested() { return g_signal.load() != 0; }

int interrupt_signal() { return g_signal.load(); }

int interrupt_wait_fd() { return -1; }

bool wait_for_interrupt(int timeout_ms) {
    if (interrupt_requested()) return true;
    if (g_event) (void)WaitForSingleObject(g_event, static_cast<DWORD>(timeout_ms));  // either way the flag decides
    else Sleep(static_cast<DWORD>(timeout_ms));
    return interrupt_requested();
}

void request_interrupt(int signal_number) { set_interrupted(signal_number); }
