// The read-memory output end to end: the file under the final name is the
// one that was there or the read's, never one halfway written; a failed read
// keeps the pieces read so far, an interrupted one leaves the earlier file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "e2e_fixture.h"
#include "robustness_support.h"
#include "stopped_run.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;
using Strings = std::vector<std::string>;

class ReadOutput : public DeviceTest {
protected:
    // Files in the test's folder whose name marks a temporary output.
    Strings temp_files() const {
        Strings names;
        for (const auto &e : qt::fs::recursive_directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            if (name.find(".quillo-tmp-") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    std::vector<uint8_t> previous_ = qt::pattern_bytes(700, 41);
    std::string out_ = dir_.file("dump.bin");
};

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The device answers the third piece short: the two pieces before it replace
// the earlier dump, which keeps its permissions.
TEST_F(ReadOutput, FailedReadReplacesTheEarlierFileWithThePiecesRead) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 2000);
    qt::write_bytes(out_, previous_);
    ASSERT_EQ(chmod(out_.c_str(), 0640), 0);
    start_sim({"--short-read", "5:3"});
    ASSERT_EQ(quillo({"-b", "AP"}).status, 0);

    const auto r = quillo({"-s", "-R", "0 3e8 " + out_});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (Strings{"ReadMem fail, addr = 480, size = 240, readLen = 5", "ReadMem fail"}));
    EXPECT_EQ(qt::read_bytes(out_), std::vector<uint8_t>(image.begin(), image.begin() + 480));
    EXPECT_EQ(mode_of(out_), 0640u);
    EXPECT_EQ(temp_files(), Strings{});
}

// A link or a folder under the output's name is refused and left as it was:
// the reason, then the line of an output that cannot be written.
TEST_F(ReadOutput, LinksAndFoldersAreRefusedAndLeftAsTheyWere) {
    const std::string precious = dir_.file("precious.txt");
    qt::write_file(precious, "keep me");
    const std::string link = dir_.file("link.bin");
    const std::string folder = dir_.file("folder.bin");
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string &path : {link, folder}) {
        SCOPED_TRACE(path);
        start_sim();
        const auto r = quillo({"-R", "0 10 " + path});
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
                  (Strings{"Output is a link or not a regular file, path = " + path,
                           "File could not access or has no permission to handle, path = " + path, "ReadMem fail"}));
    }
    EXPECT_EQ(qt::read_text(precious), "keep me");
    EXPECT_TRUE(qt::fs::is_symlink(link));
    EXPECT_TRUE(qt::fs::is_directory(folder));
    EXPECT_EQ(temp_files(), Strings{});
}

// Interrupted while the device keeps the third piece unanswered, the read
// drops what it wrote.
TEST_F(ReadOutput, InterruptedReadLeavesTheEarlierFile) {
    qt::write_bytes(out_, previous_);
    ini_.set("control", "uart_timeout", "3000");
    auto &sim = start_sim({"--silent-at", "read:3"});
    const rb::RecordWatch watch(sim.record_file());
    const std::string log = dir_.file("quillo.log");
    rb::Child quillo(QUILLO_BIN, {"-p", sim.port(), "-c", cfg(), "-R", "0 3e8 " + out_}, log, log + ".err");
    ASSERT_TRUE(watch.wait_for("silent", 1, rb::Clock::now() + std::chrono::seconds(30)))
        << "the read never reached its third piece:\n" << qt::read_text(log);
    ASSERT_EQ(kill(quillo.pid(), SIGINT), 0);
    ASSERT_TRUE(stopped::ends_within(quillo.pid(), std::chrono::seconds(10))) << qt::read_text(log);
    EXPECT_EQ(quillo.wait(), 255) << qt::read_text(log);

    EXPECT_EQ(qt::log_messages(qt::read_text(log), "ERROR"),
              (Strings{"ReadMem fail, addr = 480, size = 240, readLen = 0",
                       "Interrupted, output left as it was, path = " + out_, "ReadMem fail", "Interrupted by SIGINT"}));
    EXPECT_EQ(qt::read_bytes(out_), previous_);
    EXPECT_EQ(temp_files(), Strings{});
}

}  // namespace
