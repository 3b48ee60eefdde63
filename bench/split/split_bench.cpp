// Split throughput against a plain copy of the same bytes.
//
// Build:  cmake --build <build> --target split_bench
// Run:    <build>/bench/split/split_bench [--quillo PATH] [--dir DIR] [--mib N] [--runs N] [--keep]
//
// Writes a package of N MiB (default 1024) holding two images into a fresh folder under
// DIR (default: the system temp folder), so that the package, the split's outputs and the
// copy share one filesystem. Then runs `Quillo -S -c cfg.ini`, `cp` of the package (one
// output file) and `cp` of the two images (two output files, as the split writes)
// alternately, --runs times each (default 2), and prints the best wall time of each, the
// ratios (target: split <= 1.2 x cp) and the split's peak resident set (from wait4). Page
// caches are left as they are (dirty data is written back between runs). Writing two
// files costs this filesystem more than writing one of their total size, whoever writes
// them, so the two-file copy is the like-for-like figure; both are printed.
// Prints only; the exit status says nothing about the figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string quillo = QUILLO_BIN;
    fs::path dir = fs::temp_directory_path();
    uint64_t mib = 1024;
    int runs = 2;
    bool keep = false;
};

bool parse_options(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--quillo" && has_value) o.quillo = fs::absolute(argv[++i]).string();  // the split runs in the work folder
        else if (a == "--dir" && has_value) o.dir = argv[++i];
        else if (a == "--mib" && has_value) o.mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--runs" && has_value) o.runs = std::atoi(argv[++i]);
        else if (a == "--keep") o.keep = true;
        else return false;
    }
    // Two images whose sizes fit the record's 32-bit size field.
    return o.mib >= 2 && o.mib <= 2 * 4095 && o.runs >= 1;
}

void put_le(std::vector<uint8_t> &out, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<uint8_t> &out, const std::string &s, std::size_t width) {
    const std::size_t start = out.size();
    out.insert(out.end(), s.begin(), s.end());
    out.resize(start + width, 0);
}

std::vector<uint8_t> file_header(uint32_t images) {
    std::vector<uint8_t> h;
    put_text(h, "V1.0", 8);
    put_le(h, 0, 4);  // magicnumber
    put_le(h, 0, 4);  // date
    put_le(h, images, 4);
    put_text(h, "", 8);
    put_le(h, 0, 2);  // vt
    put_le(h, 0, 2);  // vtsize
    h.resize(52, 0);
    return h;
}

std::vector<uint8_t> field_record(const std::string &name, uint32_t size) {
    std::vector<uint8_t> r;
    put_text(r, name, 64);
    put_le(r, 0, 4);     // addr
    put_le(r, size, 4);  // flashsize
    put_le(r, 0, 4);     // offset
    put_le(r, size, 4);  // size
    put_text(r, "", 256);
    put_text(r, "bin", 16);
    r.resize(364, 0);
    return r;
}

bool write_data(std::ofstream &out, uint64_t bytes, uint32_t seed) {
    std::vector<uint8_t> block(1 << 20);
    uint32_t x = seed;
    while (bytes > 0) {
        for (auto &b : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(bytes, block.size()));
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
    return static_cast<bool>(out);
}

bool write_package(const fs::path &pkg, uint64_t total) {
    const uint32_t first = static_cast<uint32_t>(total / 2);
    const uint32_t second = static_cast<uint32_t>(total - first);
    std::ofstream out(pkg, std::ios::binary);
    auto put = [&out](const std::vector<uint8_t> &v) {
        out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size()));
    };
    put(file_header(2));
    put(field_record("system", first));
    if (!write_data(out, first, 0x1234567u)) return false;
    put(field_record("modem", second));
    if (!write_data(out, second, 0x7654321u)) return false;
    out.close();
    return static_cast<bool>(out);
}

struct RunStats {
    bool ok = false;
    double seconds = 0;
    long peak_rss_kib = 0;
};

// Runs a program with stdout and stderr discarded; wall time and the child's peak RSS.
RunStats run(const std::vector<std::string> &argv, const fs::path &cwd) {
    RunStats s;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return s;
    if (pid == 0) {
        std::FILE *null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.peak_rss_kib = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// Removes the outputs of the last run and writes back what is dirty, so that each run
// starts from the same state and no run pays for another's writeback.
void remove_outputs(const fs::path &work) {
    for (const char *name : {"system.bin", "modem.bin", "copy.bin", "copies/system.bin", "copies/modem.bin"})
        fs::remove(work / name);
    sync();
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--quillo PATH] [--dir DIR] [--mib N (2..8190)] [--runs N] [--keep]\n",
                     argv[0]);
        return 2;
    }
    std::string tmpl = (o.dir / "quillo-split-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = tmpl;
    const uint64_t total = o.mib << 20;
    std::printf("work folder %s, package of %llu MiB with two images\n", work.c_str(),
                static_cast<unsigned long long>(o.mib));
    if (!write_package(work / "fw.pkg", total)) {
        std::fprintf(stderr, "could not write the package\n");
        fs::remove_all(work);
        return 1;
    }
    std::ofstream(work / "cfg.ini") << "[package_info]\npkgpath = fw.pkg\n";

    // The two images as files of their own, for the like-for-like copy.
    const RunStats first = run({o.quillo, "-S", "-c", "cfg.ini"}, work);
    fs::create_directories(work / "images");
    fs::create_directories(work / "copies");
    std::error_code ec;
    fs::rename(work / "system.bin", work / "images/system.bin", ec);
    fs::rename(work / "modem.bin", work / "images/modem.bin", ec);
    if (!first.ok || ec) {
        std::fprintf(stderr, "the first split failed: %s\n", o.quillo.c_str());
        fs::remove_all(work);
        return 1;
    }

    double best_split = 1e30, best_cp = 1e30, best_cp2 = 1e30;
    long split_rss = 0, cp_rss = 0;
    bool all_ok = true;
    for (int i = 0; i < o.runs; ++i) {
        remove_outputs(work);
        const RunStats c = run({"cp", "fw.pkg", "copy.bin"}, work);
        remove_outputs(work);
        const RunStats c2 = run({"cp", "images/system.bin", "images/modem.bin", "copies/"}, work);
        remove_outputs(work);
        const RunStats s = run({o.quillo, "-S", "-c", "cfg.ini"}, work);
        const bool sizes_ok = fs::exists(work / "system.bin") && fs::exists(work / "modem.bin") &&
                              fs::file_size(work / "system.bin") + fs::file_size(work / "modem.bin") == total;
        std::printf("run %d: split %.3f s (%s), cp one file %.3f s (%s), cp two files %.3f s (%s)\n", i + 1,
                    s.seconds, s.ok && sizes_ok ? "ok" : "FAILED", c.seconds, c.ok ? "ok" : "FAILED", c2.seconds,
                    c2.ok ? "ok" : "FAILED");
        all_ok = all_ok && s.ok && sizes_ok && c.ok && c2.ok;
        best_cp2 = std::min(best_cp2, c2.seconds);
        best_split = std::min(best_split, s.seconds);
        best_cp = std::min(best_cp, c.seconds);
        split_rss = std::max(split_rss, s.peak_rss_kib);
        cp_rss = std::max(cp_rss, c.peak_rss_kib);
    }
    std::printf("best split %.3f s (%.0f MiB/s), best cp %.3f s (%.0f MiB/s)\n", best_split,
                static_cast<double>(o.mib) / best_split, best_cp, static_cast<double>(o.mib) / best_cp);
    std::printf("best cp of the two images %.3f s (%.0f MiB/s)\n", best_cp2, static_cast<double>(o.mib) / best_cp2);
    std::printf("ratio split / cp of the two images %.2f (target <= 1.2)\n", best_split / best_cp2);
    std::printf("ratio split / cp of the package as one file %.2f\n", best_split / best_cp);
    std::printf("peak RSS: split %ld KiB, cp %ld KiB\n", split_rss, cp_rss);
    if (!all_ok) std::printf("note: a run failed, the figures above are not meaningful\n");

    if (o.keep) std::printf("kept %s\n", work.c_str());
    else fs::remove_all(work);
    return 0;
}
