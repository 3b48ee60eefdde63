// The one refusal of a path that names no regular file, for every reader of
// a whole file.
#include "file_facts.h"
#include "utils.h"

bool usable_as_regular_file(LogSink &log, const char *path) {
    if (path == nullptr || path_kind(path) != enPathKind::OTHER) return true;
    LOG_ERROR(log, "Not a regular file: %s", path);  // the log shows control characters escaped
    return false;
}

bool image_file_present(LogSink &log, const char *path) {
    if (!usable_as_regular_file(log, path)) return false;
    if (path_kind(path) == enPathKind::REGULAR) return true;
    LOG_ERROR(log, "Image file not found: %s", path ? path : "");
    return false;
}
