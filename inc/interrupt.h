// Interruption by the user (Ctrl-C, SIGTERM, SIGHUP, a closed console): one
// process-wide request that every wait on the port sees at once, so that an
// interrupted run ends promptly and still closes, and restores, what it
// opened. Only a program's main installs the handlers; the library leaves its
// host's signals alone, so in a host nothing ever requests an interruption.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE (POSIX), or the
// console's Ctrl-C, Ctrl-Break and close events (Windows). Idempotent.
void install_interrupt_handlers();

// True once an interruption was requested; it stays requested.
bool interrupt_requested();

// The signal that asked (SIGINT, SIGTERM, SIGHUP; on Windows the console
// event's SIGINT or SIGTERM equivalent), 0 while none did.
int interrupt_signal();

// POSIX: a descriptor that turns readable once an interruption is requested,
// for poll() beside the port; -1 while no handler is installed. Windows: -1.
int interrupt_wait_fd();

// Waits until an interruption is requested or `timeout_ms` has passed; true
// when one was requested. The handlers must be installed for the wait to end
// early (a program's main loop between its other events).
bool wait_for_interrupt(int timeout_ms);

// For tests: requests an interruption as the handler would.
void request_interrupt(int signal_number);
