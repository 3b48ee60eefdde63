// File facts on POSIX: the status of the open descriptor.
#include <sys/stat.h>

#include "file_facts.h"

bool regular_file_size(std::FILE *fp, uint64_t &size) {
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}
