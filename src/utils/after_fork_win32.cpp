// Windows has no fork(): nothing to hand over.
#include "after_fork.h"

void on_fork_child(void (*)()) {}
