// Erase list from JSON flash layouts, end to end.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;

// Runs the -E action on JSON flash layouts and compares the erases that reach the simulator with
// the ranges the layout describes. A test first calls layout(), which stores the JSON and points
// the configuration at it, then start_sim(), then quillo(); erases() reads the current device and
// so needs start_sim() before it. The area names pick parts of the layout: all takes the erallum
// array, nvm takes fs and fraw, cal takes the cal array, and the three together take both flashes
// whole. Bad layouts must fail with the device untouched, while a refused erase ends the run
// midway.
class EraseList : public DeviceTest {
protected:
    // Writes the layout file and points the configuration at it.
    std::string layout(const std::string &json) {
        // The name is the same on each call, so a test that loops over layouts replaces the
        // previous one, and BadLayoutsFailBeforeAnyErase can build the path its messages must
        // contain.
        const std::string path = dir_.file("layout.json");
        qt::write_file(path, json);
        ini_.set("storage_cfg", "format_path", path);
        return path;
    }
    // The erases the device recorded, in order.
    std::vector<std::string> erases() const { return sim_->events("erase"); }
};

// Numbers are hexadecimal text without a prefix. Each range has its own begin and length, so a
// recorded erase tells which entry it came from, and an offst_flag of 0 leaves begin as an
// absolute address.
const char *const kLayout = R"({
  "ap_flash_addr": "0", "ap_flash_length": "20000",
  "cp_flash_addr": "80000000", "cp_flash_length": "1000",
  "erallum": [
    {"begin": "1000", "length": "100", "offst_flag": "0", "stor_type": "ap_flash"},
    {"begin": "2000", "length": "200", "offst_flag": "0", "stor_type": "ap_flash"}
  ],
  "fs":   {"begin": "3000", "length": "300"},
  "fraw": {"begin": "4000", "length": "400"},
  "cal": [
    {"begin": "5000", "length": "10", "offst_flag": "0", "stor_type": "ap_flash"},
    {"begin": "6000", "length": "20", "offst_flag": "0", "stor_type": "ap_flash"},
    {"begin": "7000", "length": "30", "offst_flag": "0", "stor_type": "ap_flash"}
  ]
})";

// The order of the words does not matter: "cal nvm" still erases fs and fraw before cal. With all
// three words the entries are ignored and the flash lengths count instead, so the AP flash of
// 0x20000 goes in two pieces of 0x10000, followed by the CP flash.
TEST_F(EraseList, AreasEraseInTheirFixedOrder) {
    const struct {
        const char *areas;
        std::vector<std::string> erases;
    } cases[] = {
        {"all nvm cal",
         {"erase addr=0x0 len=0x10000", "erase addr=0x10000 len=0x10000", "erase addr=0x80000000 len=0x1000"}},
        {"all cal",
         {"erase addr=0x1000 len=0x100", "erase addr=0x2000 len=0x200", "erase addr=0x5000 len=0x10",
          "erase addr=0x6000 len=0x20", "erase addr=0x7000 len=0x30"}},
        {"cal nvm",
         {"erase addr=0x3000 len=0x300", "erase addr=0x4000 len=0x400", "erase addr=0x5000 len=0x10",
          "erase addr=0x6000 len=0x20", "erase addr=0x7000 len=0x30"}},
    };
    layout(kLayout);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.areas);
        // A fresh device for each row starts with an empty event list, so the erases can be
        // compared whole.
        auto &sim = start_sim();
        const auto r = quillo({"-s", "-E", c.areas});  // the user's skip flag plays no part
        ASSERT_EQ(r.status, 0) << shown(r);
        EXPECT_EQ(erases(), c.erases);
        // Only the first range goes through the boot ROM.
        EXPECT_EQ(sim.events("agent_boot").size(), 1u);
        EXPECT_EQ(sim.events("dl_sync").size(), 2u);  // before the agent's header and before the agent
        const auto info = qt::log_messages(r.out, "INFO");
        EXPECT_EQ(info.front(), std::string("Eraselist = ") + c.areas);
        EXPECT_EQ(info.back(), "Eraselist success");
    }
}

// Without cp_flash_length the CP flash is left out. The erallum entry has no length, which would
// fail a plain "all", but the whole-flash path does not look at the entries.
TEST_F(EraseList, WholeFlashWithOnlyAnApLength) {
    layout(R"({"ap_flash_addr": "0", "ap_flash_length": "400", "erallum": [{"begin": "1"}]})");
    start_sim();
    const auto r = quillo({"-E", "all nvm cal"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(erases(), std::vector<std::string>{"erase addr=0x0 len=0x400"});
}

// A flag of "1" adds the start of the flash named by stor_type: 0x800 + 0x100 = 0x900 for the
// first entry. Flag "0", the unknown storage "nand" and the flag text "0x1" all leave 0x100 as it
// is. The storage name only has to contain the flash name, so "my_ap_flash" gives 0x10000 + 0x100
// = 0x10100.
TEST_F(EraseList, EntriesAreRelativeToTheFlashTheirStorageNames) {
    layout(R"({
      "ap_flash_addr": "0x10000", "cp_flash_addr": "800",
      "erallum": [
        {"begin": "100", "length": "10", "offst_flag": "1", "stor_type": "cp_flash"},
        {"begin": "100", "length": "10", "offst_flag": "0", "stor_type": "cp_flash"},
        {"begin": "100", "length": "10", "offst_flag": "1", "stor_type": "nand"},
        {"begin": "100", "length": "10", "offst_flag": "0x1", "stor_type": "ap_flash"},
        {"begin": "0x100", "length": "0x10", "offst_flag": "1", "stor_type": "my_ap_flash"},
        {"begin": "100", "length": "0", "offst_flag": "1", "stor_type": "CP_FLASH"}
      ]
    })");
    start_sim();
    const auto r = quillo({"-E", "all"});
    ASSERT_EQ(r.status, 0) << shown(r);
    // The last entry has length 0: its erase action runs and erases nothing.
    EXPECT_EQ(erases(), (std::vector<std::string>{"erase addr=0x900 len=0x10", "erase addr=0x100 len=0x10",
                                                 "erase addr=0x100 len=0x10", "erase addr=0x100 len=0x10",
                                                 "erase addr=0x10100 len=0x10"}));
    // Five erases reached the device, and the sixth success comes from the entry of length 0.
    EXPECT_EQ(e2e::count_of(qt::log_messages(r.out, "INFO"), "Erase action success"), 6u);
}

TEST_F(EraseList, MemberNamesMatchInAnyLetterCaseAndABomIsSkipped) {
    // The byte order mark sits in an ordinary literal because a raw string would keep the escapes
    // as text. The words after the closing brace must be ignored too.
    layout("\xEF\xBB\xBF" R"({"AP_FLASH_ADDR": "0x20000",
      "Erallum": [{"BEGIN": "10", "Length": "20", "OFFST_FLAG": "1", "Stor_Type": "ap_flash"}]} trailing text)");
    start_sim();
    const auto r = quillo({"-E", "ALL"});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(erases(), std::vector<std::string>{"erase addr=0x20010 len=0x20"});
}

TEST_F(EraseList, BadLayoutsFailBeforeAnyErase) {
    const std::string path = dir_.file("layout.json");
    std::string many = R"({"erallum": [)";
    // 256 entries is one more than the limit. Each entry is complete in itself, so the count is
    // the only thing that can fail.
    for (int i = 0; i < 256; ++i)
        many += std::string(i ? "," : "") + R"({"begin": "0", "length": "0", "offst_flag": "0", "stor_type": "x"})";
    many += "]}";
    const struct {
        const char *areas;
        std::string json;
        std::string error;
    } cases[] = {
        {"all", R"({"erallum": [{"begin": "0", "length": "10", "offst_flag": "0", "stor_type": "ap_flash"},
                                {"begin": "0", "offst_flag": "0", "stor_type": "ap_flash"}]})",
         "Flash layout member missing or not a string: erallum[1].length, path = " + path},
        {"cal", R"({"cal": [{"begin": 16, "length": "10", "offst_flag": "0", "stor_type": "ap_flash"}]})",
         "Flash layout member missing or not a string: cal[0].begin, path = " + path},
        {"nvm", R"({"fs": {"begin": "0", "length": "10"}})",
         "Flash layout member missing or not an object: fraw, path = " + path},
        {"nvm", R"({"fs": {"begin": "0"}, "fraw": {"begin": "0", "length": "10"}})",
         "Flash layout member missing or not a string: fs.length, path = " + path},
        {"all", R"({"ap_flash_addr": 4096, "erallum": []})",
         "Flash layout member missing or not a string: ap_flash_addr, path = " + path},
        {"cal", R"({"cal": {"begin": "0"}})", "Flash layout member is not an array: cal, path = " + path},
        {"all", many, "Flash layout array has more than 255 entries: erallum, path = " + path},
        {"all", R"(["not", "an", "object"])", "Flash layout is not a JSON object, path = " + path},
        {"all", "", "Json file is empty or not exist, filepath = " + path},
        {"all", R"({"erallum": [1 2]})", "cJSON_Parse error: 2]},  path = " + path},
    };
    // In the first row entry 0 is valid and entry 1 is not, yet nothing may be erased: the whole
    // list has to be checked before the device is contacted, so not even a sync is recorded.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        layout(c.json);
        start_sim();
        const auto r = quillo({"-E", c.areas});
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_EQ(qt::log_messages(r.out, "ERROR"), (std::vector<std::string>{c.error, "Eraselist fail"}));
        EXPECT_TRUE(sim_->events().empty()) << e2e::events_text(*sim_);
    }
}

TEST_F(EraseList, MissingLayoutOrConfigurationAndUnknownAreas) {
    start_sim();
    ini_.set("storage_cfg", "format_path", dir_.file("absent.json"));
    auto r = quillo({"-E", "cal"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              (std::vector<std::string>{"Json file is empty or not exist, filepath = " + dir_.file("absent.json"),
                                        "Eraselist fail"}));

    // Calls run_quillo directly because quillo() would write a configuration and pass that one.
    r = qt::run_quillo({"-p", sim_->port(), "-c", dir_.file("absent.ini"), "-E", "cal"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"), std::vector<std::string>{"Ini file parse fail"});

    // format_path still names the absent layout, so getting this single error shows that the area
    // names are checked before the file is read. The message carries them in upper case.
    r = quillo({"-E", "xyz"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              std::vector<std::string>{"eraselist params is unsupport, params = XYZ"});
    EXPECT_TRUE(sim_->events().empty());
}

TEST_F(EraseList, AFailedRangeStopsTheRun) {
    layout(kLayout);
    // The second erase is refused, so the range at 0x1000 is recorded and the one at 0x2000 is
    // not.
    auto &sim = start_sim({"--refuse", "erase:2:10"});
    const auto r = quillo({"-E", "all"});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"), (std::vector<std::string>{"Erase fail", "Eraselist fail"}));
    EXPECT_EQ(erases(), std::vector<std::string>{"erase addr=0x1000 len=0x100"});
    (void)sim;
}

}  // namespace
