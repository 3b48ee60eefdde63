// The split through the real Quillo -S: paths relative to the working directory,
// the exit status, and what a killed, interrupted or failed split leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "pkg_writer.h"
#include "robustness_support.h"
#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Only '/' separates: a package path without one puts the images into the working directory.
TEST(SplitCli, RelativeAndBackslashPathsWriteIntoWorkingDir) {
    for (const std::string pkgName : {"fw.pkg", "C:\\pkg\\fw.pkg"}) {
        qt::TempDir dir;
        const std::vector<uint8_t> data = qt::pattern_bytes(3000, 11);
        pkg::Writer w;
        w.header(1).image({"system", data});
        w.write(dir.file(pkgName));
        qt::write_file(dir.file("cfg.ini"), "[package_info]\npkgpath = " + pkgName + "\n");

        const qt::RunResult r = qt::run_quillo({"-S", "-c", "cfg.ini"}, dir.path().string());
        EXPECT_EQ(r.status, 0) << pkgName << r.out;
        EXPECT_TRUE(qt::contains_line(qt::log_messages(r.out, "INFO"), "Generate  system file path = system.bin"))
            << pkgName << r.out;
        EXPECT_EQ(qt::read_bytes(dir.file("system.bin")), data) << pkgName;
    }
}

TEST(SplitCli, FailureExitsWithMinusOne) {
    qt::TempDir dir;
    const qt::RunResult r = qt::run_quillo({"-S", "-c", dir.file("nosuch.ini")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"), std::vector<std::string>{"Ini file parse fail"});
}

// What stands in the split's folder besides the package and the configuration.
Strings outputs_in(const qt::TempDir &dir) {
    Strings names;
    for (const auto &e : qt::fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name != "fw.pkg" && name != "cfg.ini") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_temp_of(const std::string &name, const std::string &output) {
    return std::regex_match(name, std::regex("\\." + output + "\\.quillo-tmp-[A-Za-z0-9]{6}"));
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A folder with a good system.bin from an earlier split (mode 0640) and a
// package beside it whose one image `system` is `size` bytes, `present` of
// them in the file.
struct EarlierSplit {
    qt::TempDir dir;
    std::vector<uint8_t> previous = qt::pattern_bytes(150000, 31);

    EarlierSplit(uint32_t size, std::size_t present, bool sparse) {
        qt::write_bytes(dir.file("system.bin"), previous);
        EXPECT_EQ(chmod(dir.file("system.bin").c_str(), 0640), 0);
        pkg::Writer w;
        pkg::Image image{"system", sparse ? std::vector<uint8_t>{} : qt::pattern_bytes(present, 32)};
        image.declared_size = size;
        w.header(1).image(image);
        w.write(dir.file("fw.pkg"));
        // A large image's data as a hole: it reads as zeros and costs no disk.
        if (sparse) {
            EXPECT_EQ(truncate(dir.file("fw.pkg").c_str(), static_cast<off_t>(w.bytes.size() + present)), 0);
        }
        qt::write_file(dir.file("cfg.ini"), "[package_info]\npkgpath = fw.pkg\n");
    }
};

// Quillo -S in `dir`, its log into `log`; the process id.
pid_t start_split(const qt::TempDir &dir, const std::string &log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        execl(QUILLO_BIN, QUILLO_BIN, "-S", "-c", "cfg.ini", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the split's temporary file has data in it; false when the split
// ended first or nothing showed within 20 s.
bool wait_for_copy(const qt::TempDir &dir, pid_t pid) {
    const rb::FolderWatch watch(dir.path().string());
    bool ended = false;
    const bool copying = watch.wait_until(
        [&] {
            for (const auto &e : qt::fs::directory_iterator(dir.path())) {
                std::error_code ec;
                if (is_temp_of(e.path().filename().string(), "system.bin") && qt::fs::file_size(e.path(), ec) > 0)
                    return true;
            }
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
            return ended;
        },
        rb::Clock::now() + std::chrono::seconds(20));
    return copying && !ended;
}

// Killed or interrupted in the middle of a 256 MiB image, the split never
// leaves a partial file under the final name: the earlier system.bin survives
// byte for byte. A kill leaves the temporary file (plainly named so); an
// interruption removes it.
TEST(SplitCli, StoppedMidCopyKeepsThePreviousFile) {
    constexpr uint32_t kImage = 256u << 20;
    const struct {
        const char *name;
        int signal;
    } rows[] = {{"SIGKILL", SIGKILL}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EarlierSplit earlier(kImage, kImage, true);
        qt::TempDir logDir;
        const std::string log = logDir.file("quillo.log");
        const pid_t pid = start_split(earlier.dir, log);
        ASSERT_GT(pid, 0);
        const bool copying = wait_for_copy(earlier.dir, pid);
        kill(pid, row.signal);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(copying) << "the split ended before it could be stopped:\n" << qt::read_text(log);

        EXPECT_EQ(qt::read_bytes(earlier.dir.file("system.bin")), earlier.previous);
        EXPECT_EQ(mode_of(earlier.dir.file("system.bin")), 0640u);
        const Strings left = outputs_in(earlier.dir);
        if (row.signal == SIGKILL) {
            ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
            EXPECT_TRUE(is_temp_of(left[0], "system.bin")) << left[0];
            EXPECT_EQ(left[1], "system.bin");
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
            EXPECT_EQ(left, Strings{"system.bin"});
            EXPECT_EQ(qt::log_messages(qt::read_text(log), "ERROR"),
                      (Strings{"Interrupted, output left as it was, path = system.bin", "Generate system file fail",
                               std::string("Interrupted by ") + row.name}));
        }
    }
}

// A copy that fails is no interruption: its whole chunks take the final name,
// in place of the earlier file and with that file's permissions.
TEST(SplitCli, FailedCopyLeavesItsWholeChunksUnderTheFinalName) {
    EarlierSplit earlier(300000, 250000, false);
    const qt::RunResult r = qt::run_quillo({"-S", "-c", "cfg.ini"}, earlier.dir.path().string());
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (Strings{"Generate bin file fail, remain = 95200", "Generate system file fail"}));
    const std::vector<uint8_t> data = qt::pattern_bytes(250000, 32);
    EXPECT_EQ(qt::read_bytes(earlier.dir.file("system.bin")),
              std::vector<uint8_t>(data.begin(), data.begin() + 2 * 102400));
    EXPECT_EQ(mode_of(earlier.dir.file("system.bin")), 0640u);
    EXPECT_EQ(outputs_in(earlier.dir), Strings{"system.bin"});
}

}  // namespace
