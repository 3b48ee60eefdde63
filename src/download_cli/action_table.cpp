// The action table: one row per action, searched in this order.
#include <iterator>

#include "action.h"
#include "config.h"
#include "download_cli.h"

const stAction actions[] = {
    {"burn", action_burn},
    {"burnlist", action_burn_list},
    {"erase", action_erase},
    {"eraselist", action_erase_list},
    {"readmem", action_read_memory},
    {"split", action_split_pkg},
};

const std::size_t ACTION_COUNT = std::size(actions);
