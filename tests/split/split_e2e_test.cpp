// The split through the real Quillo -S: paths relative to the working directory,
// and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg_writer.h"
#include "test_support.h"

namespace {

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

}  // namespace
