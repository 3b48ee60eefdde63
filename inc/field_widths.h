// The width of a path field, which requests, the configuration, the agent
// download and the split all hold. A text field of width N holds at most N-1
// characters; the other widths stand beside the records that use them.
#pragma once

#include <cstddef>

inline constexpr std::size_t PATH_LEN = 256;
