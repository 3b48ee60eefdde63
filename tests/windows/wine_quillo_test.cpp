// Quillo.exe, the 32-bit Windows build, under Wine against quillo-sim over
// COM ports: the main scenarios and the failure paths, checked by exit
// status, log lines and the simulated flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "pkg_writer.h"
#include "utils.h"
#include "wine_fixture.h"

namespace {

using e2e::shown;
using Strings = std::vector<std::string>;

class WineQuillo : public wine::WineTest {};

TEST_F(WineQuillo, BurnWithResetThenReadBackOnCom5) {
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_AP, 0x100000, 200000);
    const std::string com = attach(5);
    const auto burn = quillo_exe(com, {"-b", "AP", "-r"});
    ASSERT_EQ(burn.status, 0) << shown(burn);
    const auto info = qt::log_messages(burn.out, "INFO");
    // The first and last INFO lines are compared exactly, the ones between only for presence, so
    // further progress lines do not break the test.
    EXPECT_EQ(info.front(), "Burn action start, type = AP");
    EXPECT_TRUE(qt::contains_line(info, "Open com port success, port = COM5"));
    EXPECT_TRUE(qt::contains_line(info, "Current progress: 100%"));
    EXPECT_TRUE(qt::contains_line(info, "Burn action success"));
    EXPECT_EQ(info.back(), "System reset success");
    EXPECT_EQ(sim.ap_flash(0x100000, 200000), image);
    // The agent header announced 921600 and the agent was spoken to at it.
    EXPECT_EQ(sim.events("header").front().find("baud=921600") != std::string::npos, true);
    EXPECT_EQ(sim.events("reset").size(), 1u);
    // With the debug switch off the serial module says nothing and dumps nothing.
    EXPECT_TRUE(qt::log_messages(burn.out, "DEBUG").empty());
    // Each output line must be a log message. A hex dump line is not one and would make the first
    // count larger.
    EXPECT_EQ(qt::lines_of(burn.out).size(), qt::log_messages(burn.out).size()) << burn.out;

    const std::string out = dir_.file("readback.bin");
    // Address, length and output path travel as one argument. The numbers are hexadecimal without
    // a prefix: 30d40 is 200000, the size of the image burned above.
    const auto read = quillo_exe(com, {"-R", "100000 30d40 " + out});
    ASSERT_EQ(read.status, 0) << shown(read);
    EXPECT_EQ(qt::log_messages(read.out, "INFO").back(), "ReadMem action success");
    EXPECT_EQ(qt::read_bytes(out), image);
    expect_rates_kept();
}

TEST_F(WineQuillo, Com12OpensThroughTheDeviceNamespacePrefix) {
    // Must be set before the run, which reads the switch from the config file.
    ini_.set("control", "debug", "1");
    auto &sim = start_sim();
    const auto image = add_image(e2e::KIND_BL, 0x0, 5000);
    // COM12 has five characters, one more than a plain device path may have, so it is opened as
    // \\.\COM12. The type is given in lower case on purpose; it must work like BL.
    const auto r = quillo_exe(attach(12), {"-b", "bl"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.ap_flash(0x0, 5000), image);
    // With debug on, every write is a "write" line and its dump of "%02x " bytes.
    const auto debug = qt::log_messages(r.out, "DEBUG");
    EXPECT_TRUE(qt::contains_line(debug, "write"));
    EXPECT_TRUE(qt::contains_line(debug, "read"));
    const auto lines = qt::lines_of(r.out);
    // regex_match needs the whole line to consist of hex pairs, each followed by a space, so a log
    // line that merely contains such a pair does not count.
    const std::regex dump("([0-9a-f]{2} )+");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return std::regex_match(l, dump); }))
        << r.out;
    expect_rates_kept();
}

TEST_F(WineQuillo, BurnListWritesEveryTypeWithOneAgentDownload) {
    auto &sim = start_sim();
    const auto bl = add_image(e2e::KIND_BL, 0x0, 3000);
    const auto ap = add_image(e2e::KIND_AP, 0x20000, 70000);
    const auto cp = add_image(e2e::KIND_CP, 0x1000, 4000, "cp_flash");
    // The types are named in an order that differs from the order the images were added in. One
    // agent boot against three images shows that the agent is downloaded once for the whole list.
    const auto r = quillo_exe(attach(6), {"-B", "cp bl ap"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.ap_flash(0x0, 3000), bl);
    EXPECT_EQ(sim.ap_flash(0x20000, 70000), ap);
    // The CP image has its own flash in the simulator, so it is read back from there and not from
    // the AP flash.
    EXPECT_EQ(sim.cp_flash(0x1000, 4000), cp);
    EXPECT_EQ(sim.events("agent_boot").size(), 1u);
    EXPECT_EQ(sim.events("image").size(), 3u);
    expect_rates_kept();
}

TEST_F(WineQuillo, EraseInPiecesAndAtOnce) {
    auto &sim = start_sim();
    // The image covers 0x10000 to 0x30000 and the first erase 0x18000 to 0x28000, which leaves
    // 0x8000 bytes of the image on either side to prove that the erase kept its bounds.
    const auto image = add_image(e2e::KIND_AP, 0x10000, 0x20000);
    const std::string com = attach(7);
    // Burned without -r, since a reset would return the device to its boot ROM. The erases below
    // use -s and work on the device as this burn left it.
    ASSERT_EQ(quillo_exe(com, {"-b", "AP"}).status, 0);
    const auto pieces = quillo_exe(com, {"-s", "-e", "18000 10000"});
    ASSERT_EQ(pieces.status, 0) << shown(pieces);
    // The third field, 1, asks for the erase at once. Numbers are hexadecimal with or without 0x,
    // as the two erase commands show.
    const auto chip = quillo_exe(com, {"-s", "-e", "0x400 0x200 1"});
    ASSERT_EQ(chip.status, 0) << shown(chip);
    EXPECT_EQ(sim.events("erase"),
              (Strings{"erase addr=0x18000 len=0x10000", "erase addr=0x400 len=0x200"}));
    EXPECT_EQ(sim.ap_flash(0x10000, 0x8000), std::vector<uint8_t>(image.begin(), image.begin() + 0x8000));
    EXPECT_EQ(sim.ap_flash(0x18000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
    // The erase ends at 0x28000, which is offset 0x18000 in an image that starts at 0x10000; from
    // there on the image must be intact.
    EXPECT_EQ(sim.ap_flash(0x28000, 0x8000), std::vector<uint8_t>(image.begin() + 0x18000, image.end()));
    EXPECT_EQ(qt::log_messages(chip.out, "INFO").back(), "Erase action success");
    expect_rates_kept();
}

TEST_F(WineQuillo, EraseListFollowsTheJsonLayout) {
    const std::string layout = dir_.file("layout.json");
    // Numbers in the layout are hexadecimal strings without a prefix. With offst_flag "1" the
    // begin value is an offset into the flash named by stor_type: 0x50 on top of cp_flash_addr
    // 0x80000000 gives 0x80000050.
    qt::write_file(layout, R"({
      "ap_flash_addr": "0", "ap_flash_length": "20000",
      "cp_flash_addr": "80000000", "cp_flash_length": "1000",
      "fs":   {"begin": "3000", "length": "300"},
      "fraw": {"begin": "4000", "length": "400"},
      "cal": [{"begin": "50", "length": "10", "offst_flag": "1", "stor_type": "cp_flash"}]
    })");
    ini_.set("storage_cfg", "format_path", layout);
    auto &sim = start_sim();
    // nvm stands for both the fs and the fraw areas. They are erased before cal although cal is
    // named first, so the order of the events does not follow the command line.
    const auto r = quillo_exe(attach(8), {"-E", "cal nvm"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.events("erase"), (Strings{"erase addr=0x3000 len=0x300", "erase addr=0x4000 len=0x400",
                                            "erase addr=0x80000050 len=0x10"}));
    // Three erases, but the agent is downloaded once.
    EXPECT_EQ(sim.events("agent_boot").size(), 1u);
    expect_rates_kept();
}

TEST_F(WineQuillo, SplitWritesEveryImageBesideThePackage) {
    const auto a = qt::pattern_bytes(1000, 1), b = qt::pattern_bytes(150000, 2);
    pkg::Writer w;
    w.header(2).image({.name = "boot", .data = a}).image({.name = "system", .data = b});
    const std::string package = dir_.file("fw.pkg");
    w.write(package);
    // Only the package path is configured, no output paths, so each file takes its image's name
    // plus .bin and lands in the package's directory.
    ini_.set("package_info", "pkgpath", package);
    // Splitting needs no device, so no simulator is started. run_exe is called directly because
    // quillo_exe would add a port option.
    const auto r = wine::run_exe(wine::QUILLO_EXE, {"-c", cfg(), "-S"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(qt::read_bytes(dir_.file("boot.bin")), a);
    EXPECT_EQ(qt::read_bytes(dir_.file("system.bin")), b);
    EXPECT_TRUE(qt::log_messages(r.out, "ERROR").empty()) << shown(r);
}

TEST_F(WineQuillo, FailurePaths) {
    const struct {
        const char *what;
        Strings simArgs;
        const char *error;
        // Each case has a COM number of its own, which no other test in this file uses, so tests
        // can run side by side.
        int com;
    } cases[] = {
        {"silent device", {"--silent"}, "DL boot sync fail", 9},
        {"refusing device", {"--refuse", "sel:1:10"}, "Download agentboot fail", 13},
    };
    ini_.set("control", "uart_timeout", "5");  // 50 handshakes of 8 reads: 2 s of silence
    add_image(e2e::KIND_AP, 0x100000, 1000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case, started before attach, which links the COM name to the
        // port of the current one.
        auto &sim = start_sim(c.simArgs);
        const auto r = quillo_exe(attach(c.com), {"-b", "AP"});
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_TRUE(qt::contains_line(qt::log_messages(r.out, "ERROR"), c.error)) << shown(r);
        // Both failures come before the burn itself, so no image may have reached the device.
        EXPECT_TRUE(sim.events("image").empty());
    }
}

TEST_F(WineQuillo, OnlyComNamesArePorts) {
    auto &sim = start_sim();
    add_image(e2e::KIND_AP, 0x100000, 1000);
    // The pseudo-terminal's own path is no port name on Windows.
    const auto path = quillo_exe(sim.port(), {"-b", "AP"});
    EXPECT_EQ(path.status, 255) << shown(path);
    // The port check turns the name to upper case before it refuses it, and the error quotes that
    // form: /dev/pts/3 is reported as /DEV/PTS/3. The conversion works in place, hence the copy.
    std::string upper = sim.port();
    uppercase(upper.data());
    EXPECT_TRUE(qt::contains_line(qt::log_messages(path.out, "ERROR"), "invalid port: " + upper)) << shown(path);

    // A COM number nothing answers to: the open fails, with the hint on stderr.
    const auto missing = quillo_exe("COM251", {"-b", "AP"});
    EXPECT_EQ(missing.status, 255) << shown(missing);
    EXPECT_TRUE(qt::contains_line(qt::log_messages(missing.out, "ERROR"), "Open com port fail, port = COM251"))
        << shown(missing);
    // The hint gives both the name and the path that was opened, \\.\COM251 once the C++ escapes
    // are resolved. The system's reason follows the colon and is not compared.
    EXPECT_NE(missing.err.find("Quillo: cannot open COM251 (\\\\.\\COM251): "), std::string::npos) << missing.err;
    // The simulator runs but was never attached to a COM name, so neither attempt may leave a
    // trace in it.
    EXPECT_TRUE(sim.events().empty());
}

// The agent boot goes as one frame of 12 + size bytes; a size near 2^32 must
// be refused, not wrapped by that sum into a small buffer. The file is sparse.
TEST_F(WineQuillo, AnAgentBootTooLargeForOneFrameIsRefused) {
    {
        // Replaces the fixture's agent file. The block closes the stream, so the file has its full
        // size on disk before Quillo reads it.
        std::ofstream big(agent_, std::ios::binary | std::ios::trunc);
        // Writing one byte at offset size - 1 gives a file of exactly 0xFFFFFFF8, or 4294967288,
        // bytes. In 32 bits, adding the 12 frame bytes would wrap to 4.
        big.seekp(0xFFFFFFF8ll - 1);
        big.put('\0');
    }
    add_image(e2e::KIND_AP, 0x100000, 1000);
    auto &sim = start_sim();
    const auto r = quillo_exe(attach(14), {"-b", "AP"});
    EXPECT_EQ(r.status, 255) << shown(r);
    const auto errors = qt::log_messages(r.out, "ERROR");
    // The message must give the true size, not a wrapped one, and the limit of 16777216 bytes,
    // which is 16 MiB.
    EXPECT_TRUE(qt::contains_line(errors, "Agent boot file too large: 4294967288 bytes, at most 16777216, path = " +
                                              agent_))
        << shown(r);
    EXPECT_TRUE(sim.events("agent_boot").empty());
}

}  // namespace
