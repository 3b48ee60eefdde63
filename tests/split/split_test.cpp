// The package split, run in-process on packages built by the writer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_context.h"
#include "config.h"
#include "interrupt.h"
#include "pkg_writer.h"
#include "test_support.h"

namespace {

using Msgs = std::vector<std::string>;

// The line that follows every output that is not written.
const std::string kCannotWrite = "File could not access or has no permission to handle, path = ";

struct SplitRun {
    int32_t result;
    Msgs msgs;   // every level
    Msgs errors;
};

SplitRun run_split(const std::string &cfgPath) {
    stPrimCliCfg req{};
    std::snprintf(req.cfgFile, sizeof req.cfgFile, "%s", cfgPath.c_str());
    testing::internal::CaptureStdout();
    const int32_t result = action_split_pkg(quillo_ctx(), &req);
    const std::string out = testing::internal::GetCapturedStdout();
    return {result, qt::log_messages(out), qt::log_messages(out, "ERROR")};
}

class Split : public ::testing::Test {
protected:
    qt::TempDir dir;
    std::string pkgPath = dir.file("fw.pkg");

    SplitRun split(const pkg::Writer &w, std::size_t cut = SIZE_MAX) {
        w.write(pkgPath, cut);
        return split_with_pkgpath(pkgPath);
    }
    SplitRun split_with_pkgpath(const std::string &path) {
        const std::string cfg = dir.file("cfg.ini");
        qt::write_file(cfg, "[package_info]\npkgpath = " + path + "\n");
        return run_split(cfg);
    }
    std::vector<uint8_t> out(const std::string &name) const { return qt::read_bytes(dir.file(name + ".bin")); }
    bool exists(const std::string &name) const { return qt::fs::exists(dir.file(name + ".bin")); }
};

std::string image_line(int i, const pkg::Image &img) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "image%d = %s, addr = 0x%x, size = %u, offset = %u, type = %s", i,
                  img.name.c_str(), img.addr, img.flashsize, img.offset, img.type.c_str());
    return buf;
}

TEST_F(Split, NoImagesWritesNothing) {
    pkg::Writer w;
    w.header(0);
    const SplitRun r = split(w);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.msgs, Msgs{"Split pkg file action start"});
    EXPECT_EQ(std::distance(qt::fs::directory_iterator(dir.path()), qt::fs::directory_iterator()), 2);
}

// Variant blocks are stepped over, data of any length copied exactly (three chunks for
// 204801 bytes), an empty image gives an empty file, and each image is logged.
TEST_F(Split, ImagesBesideThePackage) {
    qt::fs::create_directory(dir.path() / "out");
    pkgPath = dir.file("out/fw.pkg");
    const pkg::Image system{"system", qt::pattern_bytes(2 * 102400 + 1, 1), 0x10000, 0x400000, 416, "ap", 0, 0};
    const pkg::Image empty{"empty", {}, 0x80000000, 0, 0, "cp", 0, 0};
    const pkg::Image modem{"modem", qt::pattern_bytes(1000, 2), 0xFFFFFFFF, 4294967295u, 7, "cp_flash", 2, 280};
    pkg::Writer w;
    w.header(3, 1, 140).variant_block(140).image(system).image(empty).image(modem);

    const SplitRun r = split(w);
    ASSERT_EQ(r.result, 0) << testing::PrintToString(r.msgs);
    const std::string outDir = dir.file("out/");
    EXPECT_EQ(r.msgs, (Msgs{"Split pkg file action start",
                             image_line(0, system), "Generate  system file path = " + outDir + "system.bin",
                             image_line(1, empty), "Generate  empty file path = " + outDir + "empty.bin",
                             image_line(2, modem), "Generate  modem file path = " + outDir + "modem.bin"}));
    EXPECT_EQ(qt::read_bytes(outDir + "system.bin"), system.data);
    EXPECT_TRUE(qt::fs::exists(outDir + "empty.bin"));
    EXPECT_EQ(qt::fs::file_size(outDir + "empty.bin"), 0u);
    EXPECT_EQ(qt::read_bytes(outDir + "modem.bin"), modem.data);
}

// A block is present only when both vt and vtsize are set; otherwise the next record follows directly.
TEST_F(Split, VariantBlockNeedsBothCountAndSize) {
    const struct {
        uint16_t vt, vtsize;
    } cases[] = {{0, 140}, {1, 0}};
    for (const auto &c : cases) {
        const pkg::Image img{"sys", qt::pattern_bytes(300, 3), 0, 0, 0, "ap", c.vt, c.vtsize};
        pkg::Writer w;
        w.header(1, c.vt, c.vtsize).image(img);  // neither the header nor the record gets a block
        ASSERT_EQ(w.bytes.size(), 52u + 364u + 300u);
        const SplitRun r = split(w);
        EXPECT_EQ(r.result, 0) << c.vt << "/" << c.vtsize;
        EXPECT_EQ(out("sys"), img.data) << c.vt << "/" << c.vtsize;
    }
}

// An output may be neither the package itself (by any name) nor a file this
// split already wrote; the refused file is left as it was.
TEST_F(Split, NeverOverwritesThePackageOrItsOwnOutputs) {
    const auto first = qt::pattern_bytes(5000, 4);
    pkg::Writer dup;
    dup.header(2).image({"dup", first}).image({"dup", qt::pattern_bytes(10, 5)});
    SplitRun r = split(dup);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errors, (Msgs{"Output was already written by this split, image = dup, path = " + dir.file("dup.bin"),
                              kCannotWrite + dir.file("dup.bin"), "Generate dup file fail"}));
    EXPECT_EQ(out("dup"), first);

    // pkgpath fw.bin and an image named fw: the output is the package; an empty
    // image goes first so that nothing else would notice.
    pkg::Writer self;
    self.header(2).image({"fw", {}}).image({"other", {1, 2, 3}});
    const std::string bin = dir.file("fw.bin");
    self.write(bin);
    r = split_with_pkgpath(bin);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errors, (Msgs{"Output would overwrite the package itself, image = fw, path = " + bin,
                              kCannotWrite + bin, "Generate fw file fail"}));
    EXPECT_EQ(qt::read_bytes(bin), self.bytes);

    // The same package under another name: a hard link is the same file.
    const std::string alias = dir.file("alias.pkg");
    ASSERT_EQ(link(bin.c_str(), alias.c_str()), 0);
    r = split_with_pkgpath(alias);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errors.at(0), "Output would overwrite the package itself, image = fw, path = " + bin);
    EXPECT_EQ(qt::read_bytes(bin), self.bytes);
}

// Names from the package never write through a link or into anything but a
// regular file.
TEST_F(Split, OutputsAreNeverLinksOrSpecialFiles) {
    const std::string target = dir.file("precious.txt");
    qt::write_file(target, "keep me");
    struct Case {
        const char *name;
        std::string setup;  // what stands at <name>.bin: "link", "dangling", "fifo", "dir"
    };
    const Case cases[] = {{"lnk", "link"}, {"dang", "dangling"}, {"pipe", "fifo"}, {"sub", "dir"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = dir.file(std::string(c.name) + ".bin");
        const std::string outside = dir.path().parent_path().string() + "/quillo-outside-" + c.name;
        int made = 0;
        if (c.setup == "link") made = symlink(target.c_str(), at.c_str());
        if (c.setup == "dangling") made = symlink(outside.c_str(), at.c_str());
        if (c.setup == "fifo") made = mkfifo(at.c_str(), 0600);
        if (c.setup == "dir") made = mkdir(at.c_str(), 0700);
        ASSERT_EQ(made, 0);
        pkg::Writer w;
        w.header(1).image({c.name, {7, 7, 7}});
        const SplitRun r = split(w);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.errors, (Msgs{"Output is a link or not a regular file, image = " + std::string(c.name) + ", path = " + at,
                                  kCannotWrite + at, "Generate " + std::string(c.name) + " file fail"}));
        EXPECT_EQ(qt::read_text(target), "keep me");
        EXPECT_FALSE(qt::fs::exists(outside));
    }
}

// The files in the split's folder other than the package and the configuration.
std::vector<std::string> outputs_in(const qt::fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : qt::fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "fw.pkg" && name != "cfg.ini") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An output replaces the file that was there as a whole (a reader holding the
// old one by another link keeps it) and takes over its permissions; a new
// output gets what the umask leaves; no temporary file stays behind.
TEST_F(Split, OutputsReplaceThePreviousFileAndKeepItsPermissions) {
    const std::string previous = dir.file("system.bin");
    qt::write_file(previous, "previous image");
    ASSERT_EQ(chmod(previous.c_str(), 0640), 0);
    ASSERT_EQ(link(previous.c_str(), dir.file("held").c_str()), 0);
    const mode_t oldMask = umask(027);
    const pkg::Image system{"system", qt::pattern_bytes(3 * 102400 + 7, 21)};
    const pkg::Image modem{"modem", qt::pattern_bytes(500, 22)};
    pkg::Writer w;
    w.header(2).image(system).image(modem);
    const SplitRun r = split(w);
    umask(oldMask);

    ASSERT_EQ(r.result, 0) << testing::PrintToString(r.msgs);
    EXPECT_EQ(out("system"), system.data);
    EXPECT_EQ(out("modem"), modem.data);
    EXPECT_EQ(qt::read_text(dir.file("held")), "previous image");
    struct stat st {};
    ASSERT_EQ(stat(previous.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(dir.file("modem.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less the umask's 027
    EXPECT_EQ(outputs_in(dir.path()), (Msgs{"held", "modem.bin", "system.bin"}));
}

// An interruption is no failed copy: the output that was being written is
// dropped and the file under its name stays as it was. The split runs in a
// child process, since the request stays for the rest of the process.
TEST_F(Split, InterruptionLeavesThePreviousFile) {
    const std::string previous = dir.file("system.bin");
    qt::write_file(previous, "previous image");
    pkg::Writer w;
    w.header(2).image({"system", qt::pattern_bytes(3 * 102400, 23)}).image({"modem", {1, 2}});
    w.write(pkgPath);
    const std::string cfg = dir.file("cfg.ini");
    qt::write_file(cfg, "[package_info]\npkgpath = " + pkgPath + "\n");
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    EXPECT_EXIT(
        {
            request_interrupt(SIGINT);
            const SplitRun r = run_split(cfg);
            for (const auto &e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
            std::_Exit(r.result == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "Interrupted, output left as it was, path = [^\n]*/system.bin\nGenerate system file fail\n");
    EXPECT_EQ(qt::read_text(previous), "previous image");
    EXPECT_EQ(outputs_in(dir.path()), Msgs{"system.bin"});
}

TEST_F(Split, EmptyNameIsWrittenAsDotBin) {
    pkg::Writer w;
    w.header(1).image({"", {4, 5}});
    const SplitRun r = split(w);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(qt::read_bytes(dir.file(".bin")), (std::vector<uint8_t>{4, 5}));
}

TEST_F(Split, NameFillingItsFieldIsTakenWhole) {
    const std::string name64(64, 'n');
    pkg::Writer w;
    w.header(1).image({name64, {1, 2, 3}, 0, 0, 0, std::string(16, 't')});  // type fills its field too
    const SplitRun r = split(w);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(out(name64), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.msgs.at(1), "image0 = " + name64 + ", addr = 0x0, size = 0, offset = 0, type = " + std::string(16, 't'));
}

// A name that would leave the package's directory is refused; the images
// before it stay written.
TEST_F(Split, UnusableNamesRefused) {
    for (const std::string bad : {"../boot", "a\\b", "c:x", "x/"}) {
        pkg::Writer w;
        w.header(3).image({"first", {9, 9}}).image({bad, {1}}).image({"third", {2}});
        const SplitRun r = split(w);
        EXPECT_EQ(r.result, -1) << bad;
        EXPECT_EQ(r.errors, Msgs{"Generate " + bad + " file fail"}) << bad;
        EXPECT_EQ(r.msgs.size(), 5u) << bad;  // start, image0, Generate first, image1, the failure
        EXPECT_EQ(out("first"), (std::vector<uint8_t>{9, 9})) << bad;
        EXPECT_FALSE(exists("third")) << bad;
        EXPECT_FALSE(qt::fs::exists(dir.path().parent_path() / "boot.bin"));
    }
}

// A package cut short anywhere fails with -1; only short data has messages of its own.
TEST_F(Split, TruncatedPackage) {
    const pkg::Image first{"first", qt::pattern_bytes(1000, 6)};
    const pkg::Image second{"second", qt::pattern_bytes(250000, 7), 0, 0, 0, "bin", 1, 140};
    pkg::Writer w;
    w.header(2, 1, 140).variant_block(140).image(first).image(second);
    const std::size_t firstEnd = 52 + 140 + 364 + 1000;
    const std::size_t secondData = firstEnd + 364 + 140;

    const struct {
        const char *what;
        std::size_t cut;
        bool firstWritten;
        Msgs errors;
    } cases[] = {
        {"header", 30, false, {}},
        {"header variant block", 52 + 100, false, {}},
        {"second record", firstEnd + 200, true, {}},
        {"second variant block", firstEnd + 364 + 10, true, {}},
        // one whole chunk copied, then the read falls short: the failed chunk counts as remaining
        {"second data", secondData + 150000, true,
         {"Generate bin file fail, remain = 147600", "Generate second file fail"}},
    };
    for (const auto &c : cases) {
        qt::fs::remove(dir.file("first.bin"));
        qt::fs::remove(dir.file("second.bin"));
        const SplitRun r = split(w, c.cut);
        EXPECT_EQ(r.result, -1) << c.what;
        EXPECT_EQ(r.errors, c.errors) << c.what;
        EXPECT_EQ(exists("first"), c.firstWritten) << c.what;
        if (c.firstWritten) {
            EXPECT_EQ(out("first"), first.data) << c.what;
        }
    }
    // The partial file holds exactly the whole chunks that were copied.
    const std::vector<uint8_t> partial = out("second");
    ASSERT_EQ(partial.size(), 102400u);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), second.data.begin()));
}

TEST_F(Split, MoreImagesAnnouncedThanPresent) {
    pkg::Writer w;
    w.header(3).image({"a", {1}}).image({"b", {2}});
    const SplitRun r = split(w);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(out("a"), std::vector<uint8_t>{1});
    EXPECT_EQ(out("b"), std::vector<uint8_t>{2});
}

TEST_F(Split, OutputCannotBeCreated) {
    // The package named through /proc/self/fd: its folder takes no new files.
    pkg::Writer w;
    w.header(1).image({"system", {1, 2}});
    w.write(pkgPath);
    FILE *held = std::fopen(pkgPath.c_str(), "rb");
    ASSERT_NE(held, nullptr);
    const std::string viaFd = "/proc/self/fd/" + std::to_string(fileno(held));
    const SplitRun r = split_with_pkgpath(viaFd);
    std::fclose(held);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errors, (Msgs{"File could not access or has no permission to handle, path = /proc/self/fd/system.bin",
                              "Generate system file fail"}));
}

// The output path holds at most 255 characters; a longer one fails the image and writes nothing.
TEST_F(Split, OutputPathLimit) {
    // A directory whose path with '/' is 190 characters, and a package name of one
    // character: the pkgpath line is then exactly the 199 characters the reader takes.
    std::string deep = dir.path().string();
    while (deep.size() < 189) deep += "/" + std::string(std::min<std::size_t>(60, 189 - deep.size() - 1), 'd');
    ASSERT_EQ(deep.size(), 189u);
    qt::fs::create_directories(deep);
    pkgPath = deep + "/f";
    ASSERT_EQ(("pkgpath=" + pkgPath).size(), 199u);

    for (const std::size_t nameLen : {61u, 62u}) {  // 190 + name + ".bin": 255 fits, 256 does not
        const std::string name(nameLen, 'x');
        pkg::Writer w;
        w.header(1).image({name, {5}});
        w.write(pkgPath);
        const std::string cfg = dir.file("cfg.ini");
        qt::write_file(cfg, "[package_info]\npkgpath=" + pkgPath + "\n");
        const SplitRun r = run_split(cfg);
        const bool fits = nameLen == 61;
        EXPECT_EQ(r.result, fits ? 0 : -1) << nameLen;
        EXPECT_EQ(qt::fs::exists(deep + "/" + name + ".bin"), fits) << nameLen;
        if (!fits) {
            EXPECT_EQ(r.errors, Msgs{"Generate " + name + " file fail"});
        }
    }
}

TEST(SplitConfig, MissingConfigOrPackage) {
    qt::TempDir dir;
    SplitRun r = run_split(dir.file("nosuch.ini"));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.msgs, (Msgs{"Split pkg file action start", "Ini file parse fail"}));

    const std::string cfg = dir.file("cfg.ini");
    qt::write_file(cfg, "[package_info]\npkgpath = " + dir.file("nosuch.pkg") + "\n");
    r = run_split(cfg);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errors, Msgs{"Open pkg file fail,path = " + dir.file("nosuch.pkg")});

    qt::write_file(cfg, "[control]\ndebug = 1\n");  // no pkgpath at all
    r = run_split(cfg);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errors, Msgs{"Open pkg file fail,path = "});
}

// generate_bin alone: a null package, and an output that takes only 4 KiB (the
// file-size limit), for an image smaller than a chunk and one of several chunks.
TEST(GenerateBin, FailuresAreReported) {
    EXPECT_EQ(generate_bin(quillo_ctx(), nullptr, 10, "/dev/null"), -1);
    signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of ending the test
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);

    qt::TempDir dir;
    const std::string src = dir.file("src");
    qt::write_bytes(src, qt::pattern_bytes(204800));
    const struct {
        uint32_t size;
        const char *error;
    } cases[] = {
        {5000, "Generate bin file fail, remain = 5000"},
        {204800, "Generate bin file fail, remain = 204800"},
    };
    for (const auto &c : cases) {
        FILE *fp = std::fopen(src.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        testing::internal::CaptureStdout();
        rlimit small = before;
        small.rlim_cur = 4096;  // the captured log stays far below it
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t result = generate_bin(quillo_ctx(), fp, c.size, dir.file("out.bin").c_str());
        setrlimit(RLIMIT_FSIZE, &before);
        const std::string logged = testing::internal::GetCapturedStdout();
        std::fclose(fp);
        EXPECT_EQ(result, -1) << c.size;
        EXPECT_EQ(qt::log_messages(logged, "ERROR"), Msgs{c.error}) << c.size;
    }
}


// A package that cannot be copied inside the kernel (here a pipe) goes through the chunk
// buffer with the same results: exact data, the package left after the bytes read, and a
// short package leaving whole chunks and counting the failed one as remaining.
TEST(GenerateBin, UnseekablePackageCopiedThroughTheChunkBuffer) {
    const std::vector<uint8_t> data = qt::pattern_bytes(2 * 102400 + 1 + 150000, 8);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread feeder([&] {
        for (std::size_t off = 0; off < data.size();) {
            const ssize_t n = write(fds[1], data.data() + off, data.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    FILE *fp = fdopen(fds[0], "rb");
    ASSERT_NE(fp, nullptr);
    qt::TempDir dir;
    testing::internal::CaptureStdout();
    const int32_t whole = generate_bin(quillo_ctx(), fp, 2 * 102400 + 1, dir.file("a.bin").c_str());
    const int32_t cut = generate_bin(quillo_ctx(), fp, 2 * 102400, dir.file("b.bin").c_str());
    const std::string logged = testing::internal::GetCapturedStdout();
    std::fclose(fp);
    feeder.join();

    EXPECT_EQ(whole, 0);
    EXPECT_EQ(qt::read_bytes(dir.file("a.bin")), std::vector<uint8_t>(data.begin(), data.begin() + 204801));
    EXPECT_EQ(cut, -1);
    EXPECT_EQ(qt::log_messages(logged, "ERROR"), Msgs{"Generate bin file fail, remain = 102400"});
    EXPECT_EQ(qt::read_bytes(dir.file("b.bin")),
              std::vector<uint8_t>(data.begin() + 204801, data.begin() + 204801 + 102400));
}

}  // namespace
