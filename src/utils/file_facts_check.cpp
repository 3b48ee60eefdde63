// The one refusal of a path that names no regular file, for every reader of
// a whole file.
#include "file_facts.h"
#include "utils.h"

bool usable_as_regular_file(LogSink &log, const char *path) {
    if (path == nullptr || path_kind(path) != enPathKind::OTHER) return true;
    LOG_ERROR(log, "Not a regular file: %s", path);  // the log shows control characters escaped
    return false;
}
