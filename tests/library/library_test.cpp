// Tessaline through real host programs against quillo-sim: the library is
// installed into a temporary prefix, a C host is compiled against the
// installed header with pkg-config and looks the exports up by name, and the
// same calls go through the Python module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../split/pkg_writer.h"
#include "e2e_fixture.h"
#include "pcapng_reader.h"

namespace {

using e2e::shown;
using Strings = std::vector<std::string>;

// The tests run the library inside child processes and judge each run by what comes back: the
// results the host prints on standard error, the library's log on standard output, and the events
// and flash contents the simulated device recorded. A test sets up images, the ini settings and a
// device, then passes its calls as lists of words to run_host, which joins them into one command
// line for the C or the Python host. The installation and the compiled C host are shared by the
// whole program through installed(), so a test checks its problem text before using the paths in
// it.
qt::RunResult shell(const std::string &command) { return qt::run_program("/bin/sh", {"-c", command}); }

// The library as a user installs it, and the C host built against it; once
// per test program.
struct Installed {
    // The paths below point into this directory, so it has to live as long as they are used;
    // installed() keeps the whole object until the program ends.
    qt::TempDir prefix;
    std::string libDir;
    std::string lib;
    std::string host;
    std::string pythonPath;
    std::string problem;  // why the installation or the host build failed
};

// Works in steps that build on each other and returns at the first that fails, leaving the reason
// in problem. An empty problem is the sign of success, and the caller has to look at it: a failure
// here neither throws nor fails a test by itself.
void install(Installed &in) {
    const auto inst = shell(std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR + " --prefix " +
                            in.prefix.path().string());
    if (inst.status != 0) {
        in.problem = "cmake --install failed:\n" + inst.out + inst.err;
        return;
    }
    // The library directory of an installation differs between Linux distributions, so it is found
    // by looking for the versioned library file. There is no early exit: if several candidates
    // hold it, the last one in the list is used.
    for (const char *dir : {"lib", "lib64", "lib/x86_64-linux-gnu"}) {
        const std::string candidate = in.prefix.file(dir);
        if (qt::fs::exists(candidate + "/libTessaline.so.1")) in.libDir = candidate;
    }
    if (in.libDir.empty()) {
        in.problem = "no libTessaline.so.1 under " + in.prefix.path().string();
        return;
    }
    in.lib = in.libDir + "/libTessaline.so.1";
    in.host = in.prefix.file("host");
    in.pythonPath = in.prefix.file("share/tessaline/python");
    // host.c assigns the header's functions to its own pointer types, so with -Werror a prototype
    // that differs from them fails this build. Those assignments also link the host to the library
    // itself, hence the rpath: without it the loader would not look in the temporary prefix. The
    // source stands before the pkg-config output because a linker may drop a library named before
    // the object that needs it.
    const auto cc = shell("export PKG_CONFIG_PATH=" + in.libDir + "/pkgconfig; " + C_COMPILER + " " + HOST_CFLAGS +
                          " -std=c11 -Wall -Wextra -Werror -o " + in.host + " " + QUILLO_SOURCE_DIR +
                          "/tests/library/host.c $(pkg-config --cflags --libs tessaline) -Wl,-rpath," + in.libDir +
                          " -ldl -lpthread");
    if (cc.status != 0) in.problem = "the C host does not build against the installed library:\n" + cc.out + cc.err;
}

// The static local makes the first caller do the installation and later callers reuse it. A failed
// installation is kept as well and not tried again, so each test that checks problem reports the
// same cause.
Installed &installed() {
    static const std::unique_ptr<Installed> in = [] {
        auto i = std::make_unique<Installed>();
        install(*i);
        return i;
    }();
    return *in;
}

// The results a host printed, one per call, in call order.
std::vector<int> results_of(const qt::RunResult &r) {
    std::vector<int> rcs;
    // The number is what follows the last space, so "result erase_api -1" gives -1. With threads
    // the C host still prints in call order, since it joins every thread before printing. Lines on
    // standard error that begin otherwise are passed over.
    for (const auto &line : qt::lines_of(r.err))
        if (line.rfind("result ", 0) == 0) rcs.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    return rcs;
}

enum class Host { C, Python };

// Google Test appends this text to the test's name, as in
// Hosts/Library.ReadsTheRangeIntoTheFile/C, so it must be unique for each parameter and hold no
// spaces or dashes.
std::string host_name(const testing::TestParamInfo<Host> &info) { return info.param == Host::C ? "C" : "Python"; }

// Runs the calls (each a list of words: export and arguments) in one host process.
qt::RunResult run_host(Host host, const std::vector<Strings> &calls, bool threads = false) {
    const Installed &in = installed();
    Strings args = {in.lib};
    if (threads) args.push_back("--threads");
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i > 0) args.push_back("--");
        args.insert(args.end(), calls[i].begin(), calls[i].end());
    }
    if (host == Host::C) return qt::run_program(in.host, args);
    // The variables go through /usr/bin/env, so they hold for the child alone and not for the test
    // program. They have to come before the interpreter's path, because env takes the first word
    // without an equals sign as the program to run.
    Strings env = {"PYTHONPATH=" + in.pythonPath};
    if (std::string(PYTHON_PRELOAD).size() > 0) {
        // The sanitized library needs its runtime loaded first; Python's own allocations are not ours.
        env.push_back(std::string("LD_PRELOAD=") + PYTHON_PRELOAD);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    env.push_back(PYTHON_EXECUTABLE);
    env.push_back(std::string(QUILLO_SOURCE_DIR) + "/tests/library/host.py");
    env.insert(env.end(), args.begin(), args.end());
    return qt::run_program("/usr/bin/env", env);
}

bool has_line_starting(const Strings &msgs, const std::string &prefix) {
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
    return std::any_of(msgs.begin(), msgs.end(), [&](const std::string &m) { return m.rfind(prefix, 0) == 0; });
}

class Library : public e2e::DeviceTest, public testing::WithParamInterface<Host> {
protected:
    // A failed assertion here returns before the base fixture is set up, and Google Test then
    // skips the test's body. A broken installation thus shows as its own message and not as a
    // string of failed calls.
    void SetUp() override {
        ASSERT_TRUE(installed().problem.empty()) << installed().problem;
        e2e::DeviceTest::SetUp();
    }

    qt::RunResult lib(const std::vector<Strings> &calls, bool threads = false) {
        return run_host(GetParam(), calls, threads);
    }
    // Reads the port from sim_, so start_sim must have run before. After another start_sim the
    // words have to be built anew, because they hold the port of the device that was current when
    // they were made.
    Strings burn(const std::string &type, const std::string &skip = "0", const std::string &reset = "0") {
        return {"download_api", sim_->port(), cfg(), type, skip, reset};
    }
};

INSTANTIATE_TEST_SUITE_P(Hosts, Library, testing::Values(Host::C, Host::Python), host_name);

// --- The shared library itself ------------------------------------------------

TEST(LibraryFile, ExportsExactlyTheSixFunctionsAndTheEventCallbackAndRunsNothingWhenLoaded) {
    const Installed &in = installed();
    ASSERT_TRUE(in.problem.empty()) << in.problem;
    // The third column of nm's output is the symbol's name, and sorting makes the order fixed,
    // which is why the expected names are in alphabetical order. The status belongs to sort, the
    // last command of the pipe; an nm that failed would show as an empty list in the comparison.
    const auto nm = shell("nm -D --defined-only " + in.lib + " | awk '{print $3}' | sort");
    ASSERT_EQ(nm.status, 0) << shown(nm);
    EXPECT_EQ(qt::lines_of(nm.out), (Strings{"download_api", "download_list_api", "erase_api", "erase_list_api",
                                             "readmem_api", "set_event_callback_api", "split_pkg_api"}));
    const auto soname = shell("readelf -d " + in.lib + " | grep SONAME");
    EXPECT_NE(soname.out.find("[libTessaline.so.1]"), std::string::npos) << soname.out;
    // No static constructor of ours runs at load time.
    const auto ctors = shell("nm " + in.lib + " | grep -c _GLOBAL__sub_I");
    // The output is compared and not the status: grep -c prints 0 when nothing matches but then
    // exits with 1. The counted prefix is the one GCC gives the functions that run a source file's
    // static initialisers.
    EXPECT_EQ(ctors.out, "0\n");
    // Loading and unloading print nothing.
    const auto idle = qt::run_program(in.host, {in.lib});
    // With no export named, the host plans zero calls and just opens and closes the library. It
    // returns 2 if dlopen or dlclose fails, so status 0 covers both.
    EXPECT_EQ(idle.status, 0) << shown(idle);
    EXPECT_EQ(idle.out, "");
}

TEST(LibraryFile, AHostProjectFindsTheInstalledPackage) {
    const Installed &in = installed();
    ASSERT_TRUE(in.problem.empty()) << in.problem;
    qt::TempDir project;
    // The project names the package and its imported target and no path into the installation. Its
    // location comes in through CMAKE_PREFIX_PATH alone, as for a user's own project.
    qt::write_file(project.file("CMakeLists.txt"),
                   "cmake_minimum_required(VERSION 3.16)\nproject(host C)\nfind_package(Tessaline 1 REQUIRED)\n"
                   "add_executable(host " + std::string(QUILLO_SOURCE_DIR) + "/tests/library/host.c)\n"
                   "target_link_libraries(host PRIVATE Tessaline::Tessaline ${CMAKE_DL_LIBS})\n");
    const std::string build = project.file("build");
    // The build runs only if configuring succeeded, and the status is that of the last command
    // run. The flags stand in single quotes so that several of them reach CMake as one value.
    const auto configured = shell(std::string(CMAKE_COMMAND) + " -S " + project.path().string() + " -B " + build +
                                  " -DCMAKE_PREFIX_PATH=" + in.prefix.path().string() +
                                  " -DCMAKE_C_FLAGS='" + HOST_CFLAGS + "' >/dev/null && " + CMAKE_COMMAND +
                                  " --build " + build);
    ASSERT_EQ(configured.status, 0) << shown(configured);
    const auto idle = qt::run_program(build + "/host", {in.lib});
    EXPECT_EQ(idle.status, 0) << shown(idle);
}

// --- Burn ---------------------------------------------------------------------

TEST_P(Library, BurnsEachBasicTypeWithoutTheCommandLinesExtras) {
    struct Case {
        e2e::ImageKind kind;
        const char *storage;
        uint32_t addr;
        std::size_t size;
        bool cpFlash;
    };
    const Case cases[] = {
        {e2e::KIND_BL, "", 0x0, 5000, false},
        {e2e::KIND_AP, "", 0x108000, 140000, false},
        {e2e::KIND_CP, "ap_flash", 0x20000, 3000, true},  // the library always burns CP into the CP flash
        {e2e::KIND_FF, "cp_flash", 0x40000, 3000, true},
    };
    ini_.set("control", "dribble_dld_en", "1");  // no such setting in the library: the header's rsvd0 stays 0
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind.type);
        // A new device per case keeps the cases apart: its event list starts empty, so exactly one
        // image event is expected below. It has to be started before burn() takes the port.
        auto &sim = start_sim();
        const auto image = add_image(c.kind, c.addr, c.size, c.storage);
        const auto r = lib({burn(c.kind.type)});
        ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r);
        // The storage expected is the one really written, which need not be the configured one:
        // for CP the ini says ap_flash, yet the line must hold stor=cp with size=3000, and the
        // bytes are then looked for in the CP flash.
        EXPECT_EQ(sim.events("image"),
                  Strings{"image id=" + e2e::hex(c.kind.imageId) + " stor=" + (c.cpFlash ? "cp" : "ap") +
                          " addr=" + e2e::hex(c.addr) + " size=" + std::to_string(c.size) + " ok=1"});
        EXPECT_EQ(c.cpFlash ? sim.cp_flash(c.addr, c.size) : sim.ap_flash(c.addr, c.size), image);
        // These two messages belong to the command line's log. The wire test at the end counts
        // them for both programs: two and one for Quillo, none for the library.
        const auto info = qt::log_messages(r.out, "INFO");
        EXPECT_FALSE(qt::contains_line(info, "DlBoot Success."));
        EXPECT_FALSE(has_line_starting(info, "imgType = "));
        EXPECT_EQ(info.back(), "Burn action success");
    }
}

TEST_P(Library, RefusesTheOtherTypesAndTakesFlagBytesAsTheBurnDoes) {
    auto &sim = start_sim();
    add_image(e2e::KIND_OTHER[0], 0x300000, 1000, "ap_flash");
    const auto other = lib({burn("other1")});
    EXPECT_EQ(results_of(other), std::vector<int>{-1}) << shown(other);
    EXPECT_EQ(qt::log_messages(other.out, "ERROR"), Strings{"burn file type is invalid, type = OTHER1"});
    // No event at all means the type was refused before anything was sent to the device. The
    // message shows the name in capitals although the call passed "other1".
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);

    // Byte 2 as the skip flag skips the agent stage; as the reset flag it does not reset.
    const auto image = add_image(e2e::KIND_AP, 0x10000, 2000);
    // This burn passes reset 0, so the agent is left running, and the next call can skip the agent
    // stage. The second call also gives the type in lower case, which is accepted.
    ASSERT_EQ(results_of(lib({burn("AP")})), std::vector<int>{0});
    const auto again = lib({burn("ap", "2", "2")});
    ASSERT_EQ(results_of(again), std::vector<int>{0}) << shown(again);
    const auto info = qt::log_messages(again.out, "INFO");
    EXPECT_TRUE(qt::contains_line(info, "Skip agentboot download"));
    // One opening is the mark of the skipped stage: a full burn opens the port twice, once for the
    // boot ROM and once for the agent, as the trace test further down counts.
    EXPECT_EQ(e2e::count_of(info, "Open com port success, port = " + sim.port()), 1u);
    EXPECT_TRUE(sim.events("reset").empty());
    // The count covers both burns: the first started the agent and the second added no start of
    // its own.
    EXPECT_EQ(sim.events("agent_boot").size(), 1u);
    EXPECT_EQ(sim.ap_flash(0x10000, 2000), image);
}

TEST_P(Library, AFailedCallLeavesThePortFreeForTheNext) {
    auto &sim = start_sim();
    add_image(e2e::KIND_AP, 0x0, 3000);
    // The missing BL file makes the first call fail at its image, after the agent has been
    // started. The second call passes skip 1 and can succeed only if the first gave the port back
    // and the agent still answers.
    ini_.set("bootloader", "blpath", dir_.file("missing.bin"));
    // The agent boot keeps running after the failed burn: the next call skips its stage.
    const auto r = lib({burn("BL"), burn("AP", "1")});
    EXPECT_EQ(results_of(r), (std::vector<int>{-1, 0})) << shown(r);
    EXPECT_TRUE(qt::contains_line(qt::log_messages(r.out, "ERROR"), "Download image fail"));
    EXPECT_EQ(sim.events("image").size(), 1u);
}

TEST_P(Library, BurnSendsTheAtResetOnAPortOfItsOwnAtTheAtRate) {
    add_image(e2e::KIND_AP, 0x0, 1000);
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST").set("control", "atbaud", "57600");
    // The device starts as a running application that listens at 57600 baud, so the AT line has to
    // arrive at that rate to be understood.
    auto &sim = start_sim({"--app", "--app-baud", "57600"});
    const auto r = lib({burn("AP")});
    ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r) << e2e::events_text(sim);
    const auto events = sim.events();
    // Makes sure there are two events before they are indexed. Their order matters: the AT reset
    // has to come before the first sync with the boot ROM.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "at cmd=AT+QRST");
    EXPECT_EQ(events[1], "dl_sync");
    EXPECT_TRUE(sim.events("wrong_baud").empty()) << e2e::events_text(sim);
}

// --- Erase and read memory ----------------------------------------------------

TEST_P(Library, EraseTypeIsTheDigitCharacter) {
    struct Case {
        const char *typeByte;
        Strings erases;
    };
    // The host reads these words as C numbers, so 0x31 arrives as the character '1' while 1
    // arrives as the byte value 1, which does not select chip erase. Without it the range is cut
    // into 64 KiB pieces: 0x18000 from 0x400 gives 0x10000 at 0x400, then the remaining 0x8000 at
    // 0x10400.
    const Case cases[] = {
        {"0x31", {"erase addr=0x400 len=0x18000"}},  // '1': chip erase, the range at once
        {"1", {"erase addr=0x400 len=0x10000", "erase addr=0x10400 len=0x8000"}},
        {"0", {"erase addr=0x400 len=0x10000", "erase addr=0x10400 len=0x8000"}},
    };
    auto &sim = start_sim();
    std::string skip = "0";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typeByte);
        // One device serves all the cases and its event list keeps growing, so the comparison
        // starts at the events this call added.
        const std::size_t before = sim.events("erase").size();
        const auto r = lib({{"erase_api", sim.port(), cfg(), "0x400", "0x18000", c.typeByte, skip}});
        ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r);
        const auto erases = sim.events("erase");
        EXPECT_EQ(Strings(erases.begin() + static_cast<long>(before), erases.end()), c.erases);
        skip = "1";  // the agent keeps running
    }
}

TEST_P(Library, ReadsTheRangeIntoTheFile) {
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x800);
    ASSERT_EQ(results_of(lib({burn("AP")})), std::vector<int>{0});
    const std::string dump = dir_.file("dump.bin");
    // The last argument is the skip flag: the burn above left the agent running, so the read goes
    // straight to it.
    const auto r = lib({{"readmem_api", sim.port(), cfg(), "0x400", "0x100", dump, "1"}});
    ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r);
    EXPECT_EQ(qt::read_bytes(dump), std::vector<uint8_t>(image.begin() + 0x400, image.begin() + 0x500));
    // A read is split into pieces of at most 0xf0 bytes. The 0x100 bytes from 0x400 therefore take
    // two: 0xf0 at 0x400 and the remaining 0x10 at 0x4f0.
    EXPECT_EQ(sim.events("read"), (Strings{"read addr=0x400 len=0xf0", "read addr=0x4f0 len=0x10"}));
}

// --- Lists ----------------------------------------------------------------------

TEST_P(Library, EraseListCountsOnlyFlagsOfExactlyOne) {
    const std::string layout = dir_.file("layout.json");
    // The offsets and lengths are hexadecimal texts without a prefix, so "f00000" is expected as
    // 0xf00000 in the events. The fs and fraw ranges together make up the NVM entry, which is why
    // one flag leads to two erases.
    qt::write_file(layout, R"({"fs": {"begin": "f00000", "length": "1000"}, "fraw": {"begin": "f40000", "length": "1000"},
        "erallum": [{"begin": "0", "length": "1000", "offst_flag": "0", "stor_type": "ap_flash"}],
        "cal": [{"begin": "ff0000", "length": "1000", "offst_flag": "0", "stor_type": "ap_flash"}]})");
    ini_.set("storage_cfg", "format_path", layout);
    auto &sim = start_sim();
    // In the first call the leading flag is 2 and does not count, so the list is NVM CAL and the
    // erallum range stays untouched. In the second no flag is 1; the list comes out empty and the
    // call is refused with -1.
    const auto r = lib({{"erase_list_api", sim.port(), cfg(), "2", "1", "1"},
                        {"erase_list_api", sim.port(), cfg(), "0", "0", "0"}});
    EXPECT_EQ(results_of(r), (std::vector<int>{0, -1})) << shown(r);
    const auto info = qt::log_messages(r.out, "INFO");
    EXPECT_TRUE(qt::contains_line(info, "Eraselist = NVM CAL "));
    EXPECT_TRUE(qt::contains_line(info, "Eraselist = "));
    EXPECT_TRUE(qt::contains_line(qt::log_messages(r.out, "ERROR"), "eraselist params is unsupport, params = "));
    EXPECT_EQ(sim.events("erase"), (Strings{"erase addr=0xf00000 len=0x1000", "erase addr=0xf40000 len=0x1000",
                                            "erase addr=0xff0000 len=0x1000"}));
}

TEST_P(Library, DownloadListBurnsTheFlaggedTypesInTableOrderWithOneAgentDownload) {
    add_image(e2e::KIND_BL, 0x0, 3000);
    add_image(e2e::KIND_AP, 0x100000, 3000);
    add_image(e2e::KIND_FF, 0x200000, 3000, "ap_flash");
    auto &sim = start_sim();
    // skip 0, reset 0; BL 1, AP 2 (not counted), CP 0, FF 1
    const auto r = lib({{"download_list_api", sim.port(), cfg(), "0", "0", "1", "2", "0", "1"}});
    ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r);
    const auto info = qt::log_messages(r.out, "INFO");
    EXPECT_EQ(info.front(), "Burnlist = BL FF ");
    EXPECT_TRUE(qt::contains_line(info, "Burn 2 files"));
    // AP has an image and a flag of 2, and still must not appear. The ids show that BL goes before
    // FF, and the single agent start below shows that both images went through one agent session.
    const auto images = sim.events("image");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].rfind("image id=" + e2e::hex(e2e::KIND_BL.imageId), 0), 0u) << images[0];
    EXPECT_EQ(images[1].rfind("image id=" + e2e::hex(e2e::KIND_FF.imageId), 0), 0u) << images[1];
    EXPECT_EQ(sim.events("agent_boot").size(), 1u);
}

// --- Split ----------------------------------------------------------------------

TEST_P(Library, SplitsThreeImagesToTheConfiguredPaths) {
    // The third image is empty on purpose: it must still be reported as generated and read back as
    // zero bytes. The other two have different patterns, so a swapped output would show.
    const auto bl = qt::pattern_bytes(1000, 1), ap = qt::pattern_bytes(102401, 2), cp = qt::pattern_bytes(0, 3);
    pkg::Writer w;
    w.header(7, 2, 280);  // the image count and variant fields are not looked at
    w.image({.name = "a", .data = bl}).image({.name = "b", .data = ap}).image({.name = "c", .data = cp});
    const std::string package = dir_.file("fw.pkg");
    w.write(package);
    // The images go out by position and not by name: the first to blpath, the second to syspath,
    // the third to cp_syspath. The names a, b and c in the package have no say in it.
    ini_.set("package_info", "pkgpath", package)
        .set("bootloader", "blpath", dir_.file("out-bl.img"))
        .set("system", "syspath", dir_.file("out-ap.img"))
        .set("cp_system", "cp_syspath", dir_.file("out-cp.img"));
    const auto r = lib({{"split_pkg_api", cfg()}});
    ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out), (Strings{"Split pkg file action start", "Generate Bootload file success",
                                                "Generate system file success", "Generate cp_system file success",
                                                "Split pkg file action success"}));
    EXPECT_EQ(qt::read_bytes(dir_.file("out-bl.img")), bl);
    EXPECT_EQ(qt::read_bytes(dir_.file("out-ap.img")), ap);
    EXPECT_EQ(qt::read_bytes(dir_.file("out-cp.img")), cp);

    // Cut inside the second image: its own message, then the library's, and -1.
    w.write(package, 52 + 364 + 1000 + 364 + 500);
    // The package now ends after 2280 bytes, 500 bytes into the second image's data. The message
    // gives that image's full size, 102401, as what remains, so the 500 bytes present are not
    // subtracted.
    const auto cut = lib({{"split_pkg_api", cfg()}});
    EXPECT_EQ(results_of(cut), std::vector<int>{-1}) << shown(cut);
    EXPECT_EQ(qt::log_messages(cut.out, "ERROR"),
              (Strings{"Generate bin file fail, remain = 102401", "Generate system file fail"}));
}

// --- Parameters and concurrency -----------------------------------------------

TEST_P(Library, NullAndOverLongTextsAreRefusedBeforeAnyWork) {
    auto &sim = start_sim();
    // One character more than the 255 allowed. The type name has a limit of its own, 9 characters,
    // which the ten letters of APAPAPAPAP exceed by one.
    const std::string port = sim.port(), c = cfg(), longPath(256, 'p');
    struct Case {
        Strings call;
        const char *error;
    };
    const Case cases[] = {
        {{"download_api", "NULL", c, "AP", "0", "0"}, "download_api: port name is a null pointer"},
        {{"download_api", port, "NULL", "AP", "0", "0"}, "download_api: configuration file path is a null pointer"},
        {{"download_api", port, c, "NULL", "0", "0"}, "download_api: image type name is a null pointer"},
        {{"download_api", port, c, "APAPAPAPAP", "0", "0"},
         "download_api: image type name is too long (at most 9 characters)"},
        {{"erase_api", std::string(256, 'c'), c, "0", "1000", "0", "0"},
         "erase_api: port name is too long (at most 255 characters)"},
        {{"readmem_api", port, c, "0", "10", longPath, "0"},
         "readmem_api: output file path is too long (at most 255 characters)"},
        {{"readmem_api", port, c, "0", "10", "NULL", "0"}, "readmem_api: output file path is a null pointer"},
        {{"split_pkg_api", "NULL"}, "split_pkg_api: configuration file path is a null pointer"},
        {{"erase_list_api", port, longPath, "1", "0", "0"},
         "erase_list_api: configuration file path is too long (at most 255 characters)"},
        {{"download_list_api", "NULL", c, "0", "0", "1", "0", "0", "0"},
         "download_list_api: port name is a null pointer"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.call[0] + " " + k.error);
        const auto r = lib({k.call});
        EXPECT_EQ(results_of(r), std::vector<int>{-1}) << shown(r);
        // The whole log is compared and not just its errors, so a refused call may not even print
        // the line that announces its action.
        EXPECT_EQ(qt::log_messages(r.out), Strings{k.error});
    }
    EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
}

// The same path, made exactly `width` characters long by doubling its first slash.
std::string padded_to(const std::string &path, std::size_t width) {
    // Expects an absolute path no longer than width; a longer one would make the unsigned
    // subtraction wrap round to a huge count. "/tmp/a" (6 characters) padded to 10 becomes
    // "/////tmp/a", which Linux resolves to the same file because repeated slashes count as one.
    return "/" + std::string(width - path.size(), '/') + path.substr(1);
}

TEST_P(Library, TextsOfExactlyTheirLimitReachTheAction) {
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x200);
    ASSERT_EQ(results_of(lib({burn("AP")})), std::vector<int>{0});
    const std::string dump = padded_to(dir_.file("dump.bin"), 255);
    // Port, configuration and output path are each exactly 255 characters, the longest that is
    // accepted. The dump is then read through its short name, which shows that the text arrived
    // uncut.
    const auto r = lib({{"readmem_api", padded_to(sim.port(), 255), padded_to(cfg(), 255), "0x0", "0x100", dump,
                         "1"}});
    ASSERT_EQ(results_of(r), std::vector<int>{0}) << shown(r);
    EXPECT_EQ(qt::read_bytes(dir_.file("dump.bin")), std::vector<uint8_t>(image.begin(), image.begin() + 0x100));
}

// The first `count` "Burn action ..." milestones of a run, cut to 17 characters.
Strings burn_milestones(const qt::RunResult &r) {
    Strings milestones;
    for (const auto &m : qt::log_messages(r.out, "INFO"))
        if (m.rfind("Burn action", 0) == 0) milestones.push_back(m.substr(0, 17));
    return milestones;
}

// QUILLO_TRACE: the calls of one process record every port they open into
// that one file, an interface per opening; their log is the same as without.
TEST_P(Library, QuilloTraceRecordsEveryCallsPortIntoOneFile) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x2000);
    auto &sim = start_sim();
    const std::string trace = dir_.file("calls.pcapng"), dump = dir_.file("dump.bin");
    const std::vector<Strings> calls = {burn("AP"), {"readmem_api", sim.port(), cfg(), "0x0", "0x100", dump, "1"}};
    // The child inherits the variable from this process. It is removed right after the run and
    // before the assertion, so that neither the plain run below nor a later test is traced, even
    // if this one fails.
    setenv("QUILLO_TRACE", trace.c_str(), 1);
    const auto traced = lib(calls);
    unsetenv("QUILLO_TRACE");
    ASSERT_EQ(results_of(traced), (std::vector<int>{0, 0})) << shown(traced);
    const std::string tracedPort = sim.port();  // the next device replaces this one
    auto &again = start_sim();
    const auto plain = lib({burn("AP"), {"readmem_api", again.port(), cfg(), "0x0", "0x100", dump, "1"}});
    // The same lines, the device's port name aside.
    const auto named = [](std::string text, const std::string &port) {
        // The search starts from the beginning after every replacement and ends when the port's
        // name is gone. This needs a name that does not occur in "PORT", which holds for a device
        // path.
        for (std::size_t at; (at = text.find(port)) != std::string::npos;) text.replace(at, port.size(), "PORT");
        return qt::log_messages(text);
    };
    EXPECT_EQ(named(traced.out, tracedPort), named(plain.out, again.port()));
    const auto bytes = qt::read_bytes(trace);
    // 28 bytes is the size of the smallest pcapng section header block, the block that a file of
    // this format begins with. The four bytes compared next are that block's type.
    ASSERT_GE(bytes.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x0A, 0x0D, 0x0D, 0x0A}));
    // The DL-boot opening and the agent's for the burn, the agent's for the read.
    std::size_t interfaces = 0;
    // Walks the file block by block. Each begins with its type and its total length, both read
    // here as little endian, and the length includes these 8 bytes, so adding it leads to the next
    // block. Type 1 describes an interface. A length of zero would keep the loop in place, so it
    // ends there.
    for (std::size_t off = 0; off + 8 <= bytes.size();) {
        const uint32_t type = bytes[off] | bytes[off + 1] << 8 | bytes[off + 2] << 16 | static_cast<uint32_t>(bytes[off + 3]) << 24;
        const uint32_t len = bytes[off + 4] | bytes[off + 5] << 8 | bytes[off + 6] << 16 | static_cast<uint32_t>(bytes[off + 7]) << 24;
        interfaces += type == 1;
        if (len == 0) break;
        off += len;
    }
    EXPECT_EQ(interfaces, 3u);
    EXPECT_EQ(qt::read_bytes(dump), std::vector<uint8_t>(image.begin(), image.begin() + 0x100));
    // Each call says how it was made: the first in the section header and behind its
    // opening, the next behind its own.
    const std::string text(bytes.begin(), bytes.end());
    const auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    };
    EXPECT_EQ(count("command: download_api(\"" + tracedPort + "\", \"" + cfg() + "\", \"AP\", "), 2u);
    EXPECT_EQ(count("command: readmem_api(\"" + tracedPort + "\", \"" + cfg() + "\", 0x0, 0x100, \"" + dump + "\", 1)"),
              1u);
    // One version text goes with each command text counted above: two for the burn and one for the
    // read.
    EXPECT_EQ(count("version: Tessaline V"), 3u);
}

// Two calls on one device, one of them through a by-id style link to it,
// wait for each other: the second begins when the first has ended.
TEST_P(Library, CallsOnOneDeviceRunOneAfterTheOther) {
    add_image(e2e::KIND_AP, 0x0, 70000);
    auto &sim = start_sim();
    const std::string byId = dir_.file("usb-Quillo_Sim_0001-if00-port0");
    // The link gives the second call a different text for the same device. A library that compared
    // port names as written would let both calls run at once.
    qt::fs::create_symlink(sim.port(), byId);
    const auto r =
        lib({{"download_api", sim.port(), cfg(), "AP", "0", "1"}, {"download_api", byId, cfg(), "AP", "0", "1"}},
            /*threads=*/true);
    EXPECT_EQ(results_of(r), (std::vector<int>{0, 0})) << shown(r);
    // The strict alternation is the proof: if the calls overlapped, the second start would come
    // before the first success. Both calls pass skip 0 and reset 1, so each runs the agent stage
    // itself, the second after the reset that ends the first.
    EXPECT_EQ(burn_milestones(r),
              (Strings{"Burn action start", "Burn action succe", "Burn action start", "Burn action succe"}));
    EXPECT_EQ(sim.events("image").size(), 2u);
}

// Eight calls on eight devices from eight threads run at once, each on its
// own line with its own image: every device ends with exactly its own.
TEST_P(Library, CallsOnDifferentDevicesRunAtOnce) {
    // Eight is also the most calls the C host takes in one process, so raising this needs a larger
    // HOST_MAX_CALLS too.
    constexpr int DEVICES = 8;
    constexpr std::size_t SIZE = 70000;
    std::vector<std::unique_ptr<qt::SimDevice>> sims;
    std::vector<std::vector<uint8_t>> images;
    std::vector<Strings> calls;
    for (int i = 0; i < DEVICES; ++i) {
        const std::string folder = dir_.file("dev" + std::to_string(i));
        qt::fs::create_directories(folder);
        sims.push_back(std::make_unique<qt::SimDevice>(folder));
        const std::string image = folder + "/ap.bin";
        // The seed differs by device, so data that ended up on the wrong line would fail the flash
        // comparison.
        images.push_back(qt::pattern_bytes(SIZE, 0x5EED0u + static_cast<uint32_t>(i)));
        qt::write_bytes(image, images.back());
        // The one ini_ object is changed and written to a separate file in each round. The calls
        // read those files, so the later changes do not reach the earlier devices.
        ini_.set("system", "syspath", image).set("system", "burnaddr", "0x0");
        const std::string config = folder + "/cfg.ini";
        ini_.write(config);
        calls.push_back({"download_api", sims.back()->port(), config, "AP", "0", "0"});
    }
    const auto r = lib(calls, /*threads=*/true);
    EXPECT_EQ(results_of(r), std::vector<int>(DEVICES, 0)) << shown(r);
    for (int i = 0; i < DEVICES; ++i) EXPECT_EQ(sims[i]->ap_flash(0, SIZE), images[i]) << "device " << i;
    // They overlap in time: a second call had begun before the first one ended.
    const Strings milestones = burn_milestones(r);
    // Counts the starts logged before the first success. Calls run one after the other would give
    // start, success and so a count of 1; at least 2 shows that a second call was already under
    // way.
    const auto firstEnd = std::find(milestones.begin(), milestones.end(), "Burn action succe");
    EXPECT_GE(std::count(milestones.begin(), firstEnd, "Burn action start"), 2) << shown(r);
}

// Calls on four devices from four threads into one QUILLO_TRACE: the origin
// packet behind each call's first opening names that call's own port.
TEST_P(Library, EachThreadsCallIsTracedWithItsOwnOrigin) {
    constexpr int DEVICES = 4;
    add_image(e2e::KIND_AP, 0x0, 0x4000);
    std::vector<std::unique_ptr<qt::SimDevice>> sims;
    std::vector<Strings> calls;
    for (int i = 0; i < DEVICES; ++i) {
        const std::string folder = dir_.file("dev" + std::to_string(i));
        qt::fs::create_directories(folder);
        sims.push_back(std::make_unique<qt::SimDevice>(folder));
        // All four calls share one configuration and image, so the port is what tells their origin
        // packets apart.
        calls.push_back({"download_api", sims.back()->port(), cfg(), "AP", "0", "0"});
    }
    const std::string trace = dir_.file("calls.pcapng");
    setenv("QUILLO_TRACE", trace.c_str(), 1);
    const auto r = lib(calls, /*threads=*/true);
    unsetenv("QUILLO_TRACE");
    ASSERT_EQ(results_of(r), std::vector<int>(DEVICES, 0)) << shown(r);
    pcapng::Trace t;
    std::string error;
    ASSERT_TRUE(pcapng::read_trace(trace, t, error)) << error;
    std::set<std::string> traced;
    for (const pcapng::Transfer &x : t.transfers) {
        // Packets without a direction carry the origin text as their comment; the sent and
        // received data is passed over. The interface number is checked before it is used as an
        // index.
        if (!x.noDirection) continue;
        ASSERT_LT(x.interface, t.interfaces.size());
        const std::string &port = t.interfaces[x.interface].name;
        EXPECT_EQ(x.comment.rfind("command: download_api(\"" + port + "\", ", 0), 0u) << x.comment;
        traced.insert(port);
    }
    // The set counts a port once however many origin packets it has. Reaching four shows that no
    // device was left out and that the loop did not pass merely because it found nothing to check.
    EXPECT_EQ(traced.size(), static_cast<std::size_t>(DEVICES));
}

// fork() while another thread is inside an export: the child's calls still run.
class LibraryFork : public e2e::DeviceTest {};

TEST_F(LibraryFork, AChildForkedDuringACallStartsWithTheLockFree) {
    ASSERT_TRUE(installed().problem.empty()) << installed().problem;
    ini_.set("control", "uart_timeout", "10");  // the silent device's handshake gives up after some 4 s
    auto &sim = start_sim({"--silent"});
    const Installed &in = installed();
    // The host starts the first call on a thread, waits 300 ms, then forks, and the child makes
    // the split call. The silent device keeps the first call busy well beyond that. The fork
    // option exists in the C host, so this test does not run through Python.
    const auto r = qt::run_program(in.host, {in.lib, "--fork", "download_api", sim.port(), cfg(), "AP", "0", "0",
                                             "--", "split_pkg_api", dir_.file("missing.ini")});
    // The order follows from the host: it waits for the child before joining the thread, so the
    // child's result comes first. A child stuck on a lock copied in its held state would be killed
    // after 20 s, giving "child killed" and no split result. The split returns -1 because its
    // configuration file does not exist.
    EXPECT_EQ(qt::lines_of(r.err), (Strings{"result split_pkg_api -1", "result download_api -1", "child exited",
                                            "first call still running"}))
        << shown(r);
}

TEST(LibraryPython, ATextHoldingANulIsRefusedAsOpenRefusesIt) {
    const Installed &in = installed();
    ASSERT_TRUE(in.problem.empty()) << in.problem;
    qt::TempDir dir;
    // The doubled backslash leaves \0 for Python to turn into a NUL character. Handed on as a C
    // string, 'a.bin\0x' would end at the NUL and name the file a.bin, so the module has to raise
    // an error instead.
    const std::string script =
        "import sys\nfrom tessaline import Tessaline\nlib = Tessaline(sys.argv[1])\n"
        "for call in (lambda: lib.read_memory(port='/dev/null', cfg_file='c.ini', addr=0, length=1, path='a.bin\\0x'),\n"
        "             lambda: lib.split_package(cfg_file='c.ini\\0')):\n"
        "    try:\n        call()\n        print('no error')\n"
        "    except ValueError as e:\n        print('ValueError', e)\n";
    qt::write_file(dir.file("nul.py"), script);
    Strings env = {"PYTHONPATH=" + in.pythonPath};
    if (std::string(PYTHON_PRELOAD).size() > 0) {
        env.push_back(std::string("LD_PRELOAD=") + PYTHON_PRELOAD);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    env.insert(env.end(), {PYTHON_EXECUTABLE, dir.file("nul.py"), in.lib});
    const auto r = qt::run_program("/usr/bin/env", env);
    EXPECT_EQ(r.out, "ValueError embedded null byte\nValueError embedded null byte\n") << shown(r);
}

// --- What differs on the wire ---------------------------------------------------

class LibraryWire : public e2e::DeviceTest {};

TEST_F(LibraryWire, HeadersAndChunksDifferFromTheCommandLineOnlyWhereTheLibrarySays) {
    ASSERT_TRUE(installed().problem.empty()) << installed().problem;
    ini_.set("control", "pullup_qspi", "3").set("control", "dribble_dld_en", "1");
    ini_.set("agentboot", "ctrl", "5").set("agentboot", "ap_size", "8").set("agentboot", "cp_size", "4");
    add_image(e2e::KIND_AP, 0x108000, 140000);
    // The values are the parts of the simulator's events that should differ between the two
    // programs, and how often two log lines appear. For the first chunk, Quillo stops at the next
    // 64 KiB boundary: from 0x108000 to 0x110000 is 0x8000, or 32768 bytes. The library sends
    // 65536 at once.
    struct Expected {
        const char *who;
        std::string agentHeaderWords;
        std::string imageHeaderWords;
        std::string firstChunk;
        std::size_t dlBootLines;
        std::size_t imgTypeLines;
    };
    const Expected expected[] = {
        // Quillo: bit 0 of the pull-up, the control value and sizes 45 08 00 11; dribble bits 0x06; the first
        // chunk ends at the 64 KiB boundary.
        {"Quillo", "rsvd0=0x1 dlctrl=0x11000845", "rsvd0=0x6 dlctrl=0x0", "size=32768", 2, 1},
        // Tessaline: the pull-up value as the whole word and no control; rsvd0 0; whole chunks.
        {"Tessaline", "rsvd0=0x3 dlctrl=0x0", "rsvd0=0x0 dlctrl=0x0", "size=65536", 0, 0},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.who);
        auto &sim = start_sim();
        const auto r = std::string(e.who) == "Quillo"
                           ? quillo({"-b", "AP"})
                           : run_host(Host::C, {{"download_api", sim.port(), cfg(), "AP", "0", "0"}});
        // Success is read from the log, which both programs write in the same words. Their results
        // come in different forms: an exit status from Quillo, a printed line from the host.
        ASSERT_NE(r.out.find("Burn action success"), std::string::npos) << shown(r);
        const auto headers = sim.events("header");
        // The first header belongs to the agent's own download and the second to the image, which
        // is why they are compared with different words below.
        ASSERT_EQ(headers.size(), 2u) << e2e::events_text(sim);
        EXPECT_NE(headers[0].find(e.agentHeaderWords), std::string::npos) << headers[0];
        EXPECT_NE(headers[1].find(e.imageHeaderWords), std::string::npos) << headers[1];
        const auto transfers = sim.events("transfer");
        // Takes the first transfer of the agent stage that is not exactly 272 bytes long. The
        // search may find none, so the result is checked against the end before it is used.
        const auto firstChunk = std::find_if(transfers.begin(), transfers.end(), [](const std::string &t) {
            return t.rfind("transfer stage=agent", 0) == 0 && t != "transfer stage=agent size=272";
        });
        ASSERT_NE(firstChunk, transfers.end());
        EXPECT_EQ(*firstChunk, "transfer stage=agent " + e.firstChunk);
        const auto info = qt::log_messages(r.out, "INFO");
        EXPECT_EQ(e2e::count_of(info, "DlBoot Success."), e.dlBootLines);
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(info.begin(), info.end(), [](const std::string &m) {
                      return m.rfind("imgType = ", 0) == 0;
                  })),
                  e.imgTypeLines);
    }
}

TEST_F(LibraryWire, TheCommandLineSendsItsAtResetOnTheDlBootPortInstead) {
    // The same configuration as the library's AT test: Quillo's AT line goes out
    // at dlBaud, which an application listening at atBaud cannot hear.
    add_image(e2e::KIND_AP, 0x0, 1000);
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST").set("control", "atbaud", "57600");
    // The sync is expected to fail here, so a short timeout keeps the test from waiting long for a
    // device that will not answer.
    ini_.set("control", "uart_timeout", "5");
    auto &sim = start_sim({"--app", "--app-baud", "57600"});
    const auto r = quillo({"-b", "AP"});
    // A process status keeps the low 8 bits, so an exit value of -1 is seen as 255.
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"), Strings{"DL boot sync fail"});
    EXPECT_TRUE(sim.events("at").empty());
    // The application did receive something, but at 115200 baud while it listens at 57600. That is
    // why there is one wrong_baud event and no at event.
    EXPECT_EQ(sim.events("wrong_baud"), Strings{"wrong_baud stage=app expected=57600 actual=115200"});
}

}  // namespace
