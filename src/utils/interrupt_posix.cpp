// Interruption on POSIX: the handler only sets a flag and writes one byte
// into a pipe (both async-signal-safe); waits poll the pipe's read end beside
// the port, so a signal that lands just before a poll cannot be missed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "interrupt.h"

namespace {

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
    const int saved = errno;
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig);
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        (void)!write(g_pipe[1], &byte, 1);  // full pipe: already readable, nothing lost
    }
    errno = saved;
}

}  // namespace

void install_interrupt_handlers() {
    if (g_pipe[0] >= 0) return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // SIGHUP: the terminal closed or the session dropped; the run ends as it
    // does for SIGTERM instead of dying with the port left as it was set.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // The reader of a piped output often goes with the session: a write then
    // fails with EPIPE instead of killing the run before it has unwound.
    signal(SIGPIPE, SIG_IGN);
}

bool interrupt_requested() { return g_signal.load() != 0; }

int interrupt_signal() { return g_signal.load(); }

int interrupt_wait_fd() { return g_pipe[0]; }

bool wait_for_interrupt(int timeout_ms) {
    if (interrupt_requested()) return true;
    pollfd pfd{g_pipe[0], POLLIN, 0};  // fd -1 (no handler): poll only waits
    while (poll(&pfd, 1, timeout_ms) < 0 && errno == EINTR) {
        if (interrupt_requested()) return true;
    }
    return interrupt_requested();
}

void request_interrupt(int signal_number) { on_signal(signal_number); }
