// Tessaline.dll, the 32-bit Windows build, under Wine: its export table, and
// a host that loads it with LoadLibraryA and calls the six exports by
// GetProcAddress against quillo-sim over a COM port.
#include <gtest/gtest.h>

#include <algorithm>

#include "pkg_writer.h"
#include "wine_fixture.h"

namespace {

using e2e::shown;
using Strings = std::vector<std::string>;

class WineLibrary : public wine::WineTest {};

// The names of the DLL's export table, as the cross binutils list them.
Strings export_names(const std::string &dll) {
    const auto r = qt::run_program("/bin/sh", {"-c", "i686-w64-mingw32-objdump -p '" + dll + "'"});
    Strings names;
    bool inTable = false;
    for (const auto &line : qt::lines_of(r.out)) {
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        const auto close = line.find("] ");
        if (line.empty() || close == std::string::npos) break;
        names.push_back(line.substr(close + 2));
    }
    return names;
}

TEST_F(WineLibrary, ExportsExactlyTheSixFunctionsAndTheEventCallbackUndecoratedAndLoadsQuietly) {
    // cdecl names carry no @N suffix and no underscore; nothing else is exported.
    EXPECT_EQ(export_names(wine::DLL), (Strings{"download_api", "download_list_api", "erase_api", "erase_list_api",
                                                "readmem_api", "set_event_callback_api", "split_pkg_api"}));
    EXPECT_TRUE(qt::fs::exists(wine::WINDOWS_DIR + "/Tessaline.dll.a"));
    // Loading and unloading run nothing of the system.
    const auto idle = host({});
    EXPECT_EQ(idle.status, 0) << shown(idle);
    EXPECT_EQ(idle.out, "");
}

TEST_F(WineLibrary, AHostBoundThroughTheImportLibraryAndTheHeader) {
    const auto r = wine::run_exe(wine::LINK_HOST_EXE, {dir_.file("missing.ini")});
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out), (Strings{"Split pkg file action start", "Ini file parse fail"}));
    EXPECT_NE(r.out.find("result split_pkg_api -1"), std::string::npos) << r.out;
}

TEST_F(WineLibrary, TheSixExportsAgainstTheDevice) {
    auto &sim = start_sim();
    const auto ap = add_image(e2e::KIND_AP, 0x100000, 70000);
    const auto bl = add_image(e2e::KIND_BL, 0x0, 3000);
    const auto ff = add_image(e2e::KIND_FF, 0x800000, 5000, "ap_flash");
    const std::string layout = dir_.file("layout.json");
    qt::write_file(layout, R"({"fs": {"begin": "3000", "length": "300"}, "fraw": {"begin": "4000", "length": "400"},
                               "cal": [{"begin": "5000", "length": "10", "offst_flag": "0", "stor_type": "ap_flash"}]})");
    ini_.set("storage_cfg", "format_path", layout);
    const std::string c = cfg(), com = attach(15), dump = dir_.file("dump.bin");
    // A reset returns the device to its boot ROM for the next call's agent download.
    const auto r = host({
        {"download_list_api", com, c, "0", "1", "1", "0", "0", "1"},  // BL and FF, then reset
        {"download_api", com, c, "ap", "0", "1"},
        {"erase_list_api", com, c, "0", "1", "1"},
        {"readmem_api", com, c, "0x100000", "70000", dump, "1"},
        {"erase_api", com, c, "0x100400", "0x200", "0x31", "1"},  // the digit 1: at once
    });
    ASSERT_EQ(wine::results_of(r), (std::vector<int>{0, 0, 0, 0, 0})) << shown(r);
    EXPECT_EQ(sim.ap_flash(0x0, 3000), bl);
    EXPECT_EQ(sim.ap_flash(0x800000, 5000), ff);
    EXPECT_EQ(qt::read_bytes(dump), ap);
    EXPECT_EQ(sim.events("erase"), (Strings{"erase addr=0x3000 len=0x300", "erase addr=0x4000 len=0x400",
                                            "erase addr=0x5000 len=0x10", "erase addr=0x100400 len=0x200"}));
    EXPECT_EQ(sim.ap_flash(0x100400, 0x200), std::vector<uint8_t>(0x200, 0xFF));
    EXPECT_EQ(sim.events("reset").size(), 2u);
    // Agent downloads: the burn list, the burn and the erase list's first erase.
    EXPECT_EQ(sim.events("agent_boot").size(), 3u);
    expect_rates_kept();
}

TEST_F(WineLibrary, SplitsThreeImagesToTheConfiguredPaths) {
    const auto bl = qt::pattern_bytes(1000, 1), ap = qt::pattern_bytes(102401, 2), cp = qt::pattern_bytes(10, 3);
    pkg::Writer w;
    w.header(7).image({.name = "a", .data = bl}).image({.name = "b", .data = ap}).image({.name = "c", .data = cp});
    const std::string package = dir_.file("fw.pkg");
    w.write(package);
    ini_.set("package_info", "pkgpath", package)
        .set("bootloader", "blpath", dir_.file("out-bl.img"))
        .set("system", "syspath", dir_.file("out-ap.img"))
        .set("cp_system", "cp_syspath", dir_.file("out-cp.img"));
    const auto r = host({{"split_pkg_api", cfg()}});
    ASSERT_EQ(wine::results_of(r), std::vector<int>{0}) << shown(r);
    EXPECT_EQ(qt::read_bytes(dir_.file("out-bl.img")), bl);
    EXPECT_EQ(qt::read_bytes(dir_.file("out-ap.img")), ap);
    EXPECT_EQ(qt::read_bytes(dir_.file("out-cp.img")), cp);
}

TEST_F(WineLibrary, AfterAFailedCallTheNextOneOpensTheSamePort) {
    // The first ten image selections are refused: the first burn's agent download fails.
    auto &sim = start_sim({"--refuse", "sel:1:10"});
    add_image(e2e::KIND_AP, 0x100000, 5000);
    const std::string c = cfg(), com = attach(16);
    const auto r = host({{"download_api", com, c, "OTHER1", "0", "0"},
                         {"download_api", com, c, "AP", "0", "0"},
                         {"download_api", com, c, "AP", "0", "0"}});
    ASSERT_EQ(wine::results_of(r), (std::vector<int>{-1, -1, 0})) << shown(r);
    const auto errors = qt::log_messages(r.out, "ERROR");
    EXPECT_TRUE(qt::contains_line(errors, "burn file type is invalid, type = OTHER1")) << shown(r);
    EXPECT_TRUE(qt::contains_line(errors, "Download agentboot fail")) << shown(r);
    EXPECT_EQ(sim.events("image").size(), 1u);
}

// Two calls on one COM port, named in two letter cases, wait for each other.
TEST_F(WineLibrary, CallsOnOneDeviceRunOneAfterTheOther) {
    add_image(e2e::KIND_AP, 0x0, 70000);
    auto &sim = start_sim();
    const std::string com = attach(19);  // every test has COM ports of its own: they run at once
    const std::string c = cfg();
    const auto r = host({{"download_api", com, c, "AP", "0", "1"}, {"download_api", "com19", c, "AP", "0", "1"}},
                        /*threads=*/true);
    EXPECT_EQ(wine::results_of(r), (std::vector<int>{0, 0})) << shown(r);
    Strings milestones;
    for (const auto &m : qt::log_messages(r.out, "INFO"))
        if (m.rfind("Burn action", 0) == 0) milestones.push_back(m.substr(0, 17));
    EXPECT_EQ(milestones,
              (Strings{"Burn action start", "Burn action succe", "Burn action start", "Burn action succe"}));
    EXPECT_EQ(sim.events("image").size(), 2u);
}

// Calls on two COM ports from two threads each burn their own device.
TEST_F(WineLibrary, CallsOnTwoDevicesBothBurn) {
    add_image(e2e::KIND_AP, 0x0, 70000);
    auto &first = start_sim();
    const std::string com1 = attach(17);
    auto second = std::make_unique<qt::SimDevice>(dir_.file(""), Strings{});
    const std::string link = wine::PREFIX + "/dosdevices/com18";
    std::error_code ec;
    qt::fs::remove(link, ec);
    qt::fs::create_symlink(second->port(), link);
    const std::string c = cfg();
    const auto r = host({{"download_api", com1, c, "AP", "0", "0"}, {"download_api", "COM18", c, "AP", "0", "0"}},
                        /*threads=*/true);
    qt::fs::remove(link, ec);
    EXPECT_EQ(wine::results_of(r), (std::vector<int>{0, 0})) << shown(r);
    EXPECT_EQ(first.events("image").size(), 1u);
    EXPECT_EQ(second->events("image").size(), 1u);
}

}  // namespace
