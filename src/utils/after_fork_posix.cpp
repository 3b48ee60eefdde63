// fork() handlers through pthread_atfork.
#include <pthread.h>

#include "after_fork.h"

void on_fork_child(void (*handler)()) { (void)pthread_atfork(nullptr, nullptr, handler); }
