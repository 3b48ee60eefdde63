// What a burn puts on a device, for the production record: each image's
// type, path, size and SHA-256, as JSON.
#pragma once

#include <string>

#include "context.h"
#include "request.h"

namespace station {

// [{"type":"AP","path":"...","size":N,"sha256":"..."}, ...] for the images the
// request burns (none for an erase: []). An image that cannot be read has a
// size of 0 and an empty digest; its burn reports why.
std::string images_json(const ActionContext &ctx, const stPrimCliCfg &request);

// The SHA-256 of a file as lower-case hex; empty when it cannot be read.
std::string file_sha256(const std::string &path, uint64_t *size = nullptr);

}  // namespace station
