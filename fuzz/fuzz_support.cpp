/*
 * Hands out a byte buffer as little-endian numbers, texts and byte runs, and keeps one temporary
 * folder for the process. The Input readers advance one shared cursor, so the order of calls
 * decides which bytes each one gets. The first work_dir() call makes the folder, g_dir holds its
 * path, and an atexit handler deletes it. Failing to make the folder or write a file ends the
 * process through finding().
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fz {

uint8_t Input::u8() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
}

uint16_t Input::u16() {
    // The low byte gets its own statement because the operands of | have no fixed evaluation
    // order; bytes 34 12 give 0x1234, a lone 34 gives 0x0034.
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
}

uint32_t Input::u32() {
    const uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
}

std::string Input::text(std::size_t max) {
    // A max of 0 consumes no length byte; with max 4, a length byte of 7 asks for 7 % 5 = 2
    // characters.
    const std::size_t n = max == 0 ? 0 : u8() % (max + 1);
    std::string s;
    for (std::size_t i = 0; i < n && left_ != 0; ++i) s.push_back(static_cast<char>(u8()));
    return s;
}

std::vector<uint8_t> Input::bytes(std::size_t n) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < n && left_ != 0; ++i) out.push_back(u8());
    return out;
}

std::vector<uint8_t> Input::rest() {
    std::vector<uint8_t> out(p_, p_ + left_);
    p_ += left_;
    left_ = 0;
    return out;
}

namespace {

std::string g_dir;

void remove_tree(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st {};
            // lstat does not follow symbolic links, so a link to a folder is unlinked and its
            // target keeps its contents.
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(path);
            else
                unlink(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

void remove_work_dir() {
    if (!g_dir.empty()) remove_tree(g_dir);
}

}  // namespace

const std::string &work_dir() {
    if (g_dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillo-fuzz-XXXXXX";
        // mkdtemp fills in the X characters in place, so g_dir takes the path only after success.
        if (mkdtemp(pattern.data()) == nullptr) finding("cannot make a working folder from %s", pattern.c_str());
        g_dir = pattern;
        std::atexit(remove_work_dir);
    }
    return g_dir;
}

std::string work_file(std::string_view name) { return work_dir() + "/" + std::string(name); }

void write_file(const std::string &path, const void *data, std::size_t n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) finding("cannot write %s", path.c_str());
    const bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
    // Buffered data may fail to reach the file only at fclose, so its result counts too.
    if (std::fclose(f) != 0 || !ok) finding("cannot write %s", path.c_str());
}

void write_file(const std::string &path, std::string_view text) { write_file(path, text.data(), text.size()); }

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
    out.clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void clear_work_dir(std::initializer_list<std::string_view> keep) {
    DIR *d = opendir(work_dir().c_str());
    if (!d) return;
    while (const dirent *e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool kept = false;
        for (std::string_view k : keep) kept = kept || k == name;
        if (kept) continue;
        const std::string path = work_file(name);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            remove_tree(path);
        else
            unlink(path.c_str());
    }
    closedir(d);
}

void quiet_log() {
    if (std::getenv("QUILLO_FUZZ_LOG") != nullptr) return;
    // Text already buffered goes to the old standard output before the descriptor is switched.
    std::fflush(stdout);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

void finding(const char *format, ...) {
    // abort() need not flush stdio buffers, so pending log lines go out first; it also skips
    // atexit handlers, which leaves the working folder in place.
    std::fflush(stdout);
    std::fputs("FINDING: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace fz
