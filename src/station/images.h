// What a burn put on a device, for the production record: each planned
// image's type, path, size, SHA-256 and whether it was burnt, as JSON, from
// what the device's action reported of the bytes it sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "context.h"
#include "progress.h"
#include "request.h"

namespace station {

// The image types the request burns, by name, in the order they burn (none
// for an erase). Read from the request's text only: no file is looked at.
std::vector<std::string> planned_types(const ActionContext &ctx, const stPrimCliCfg &request);

// [{"type":"AP","path":"...","size":N,"sha256":"...","burnt":true}, ...]: one
// entry per planned type, filled from the action's reports of that type (the
// path it checked; the size and digest of the bytes it sent). What the action
// never reported stays empty: path "", size 0, sha256 "", burnt false.
std::string images_json(const stDeliverableProfile &profile, const std::vector<std::string> &planned,
                        const std::vector<ImageReport> &reports);

// Lower-case hex.
std::string hex_of(const std::array<uint8_t, 32> &digest);

}  // namespace station
