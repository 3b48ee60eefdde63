// Wall-clock times as the record and the log folder's name write them.
#pragma once

#include <string>

namespace station {

// Now in UTC, ISO 8601 with milliseconds: 2026-12-30T15:04:05.123Z.
std::string utc_now_text();
// Now in UTC for a folder name: 2026-12-30_15-04-05.
std::string utc_now_folder_name();

}  // namespace station
