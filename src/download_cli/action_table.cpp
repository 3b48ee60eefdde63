// The action table: one row per action, searched in this order.
#include <iterator>

#include "config.h"
#include "download_cli.h"

const stAction actions[] = {
    {"split", action_split_pkg},
};

const std::size_t ACTION_COUNT = std::size(actions);
