// A child forked while another thread of the parent was inside an action
// inherits that action's held lock and open port, but not the thread that
// would release them. Where the platform forks, `on_fork_child` runs in every
// such child before fork() returns there; elsewhere it does nothing.
#pragma once

// Registers `handler` once per call site's choice (callers guard with call_once).
void on_fork_child(void (*handler)());
