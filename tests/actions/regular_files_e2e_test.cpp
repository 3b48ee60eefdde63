// Files that must be read whole (the configuration, the agent boot, the images,
// the flash layout, the package) are refused by name when the path holds a
// folder, a device or a pipe (an image also when it is missing), before the
// device is touched; the lines the
// action logged before stay after the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e_fixture.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;
using Strings = std::vector<std::string>;

class RegularFiles : public DeviceTest {};

TEST_F(RegularFiles, NonRegularInputsAreRefusedByNameBeforeAnyDeviceWork) {
    const std::string folder = dir_.file("folder");
    const std::string oddFolder = dir_.file("odd\tname");
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(oddFolder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it to read would wait for a writer forever
    const std::string oddShown = dir_.file("odd\\tname");
    add_image(e2e::KIND_AP, 0x0, 1000);
    add_image(e2e::KIND_CP, 0x0, 1000, "cp_flash");
    const std::string layout = dir_.file("layout.json");
    qt::write_file(layout, R"({"fs": {"begin": "0", "length": "1000"}, "fraw": {"begin": "0", "length": "1000"}})");
    ini_.set("storage_cfg", "format_path", layout).set("package_info", "pkgpath", dir_.file("fw.pkg"));

    struct Row {
        const char *name;
        std::string cfgPath;                           // "" for the written configuration
        std::pair<std::string, std::string> key;       // section and key set to `value`, if any
        std::string value;
        Strings action;
        Strings errors;
    };
    const std::string notRegular = "Not a regular file: ";
    const std::string cannotRead = "File could not access or not exist, path = ";
    const std::string notFound = "Image file not found: ";
    const std::string missing = dir_.file("missing.bin");
    const Row rows[] = {
        {"configuration folder, split", folder, {}, "", {"-S"}, {notRegular + folder, "Ini file parse fail"}},
        {"configuration folder, burn", folder, {}, "", {"-b", "AP"}, {notRegular + folder, cannotRead + folder}},
        {"configuration device, read", "/dev/null", {}, "", {"-R", "0 10 out.bin"},
         {notRegular + "/dev/null", cannotRead + "/dev/null", "Check readmem parameters fail"}},
        {"configuration pipe, erase list", fifo, {}, "", {"-E", "nvm"}, {notRegular + fifo, "Ini file parse fail"}},
        {"agent folder, burn", "", {"agentboot", "agpath"}, folder, {"-b", "AP"},
         {notRegular + folder, "Download agentboot fail"}},
        {"agent device, erase", "", {"agentboot", "agpath"}, "/dev/zero", {"-e", "0 1000"},
         {notRegular + "/dev/zero", "Download agentboot fail"}},
        {"image folder, control character in its name", "", {"system", "syspath"}, oddFolder, {"-b", "AP"},
         {notRegular + oddShown, "Download image fail"}},
        {"last image of a list, device", "", {"cp_system", "cp_syspath"}, "/dev/null", {"-B", "ap cp"},
         {notRegular + "/dev/null", "Download image fail", "Burnlist fail"}},
        {"image pipe", "", {"system", "syspath"}, fifo, {"-b", "AP"}, {notRegular + fifo, "Download image fail"}},
        {"endless image in a list", "", {"system", "syspath"}, "/dev/zero", {"-B", "cp ap"},
         {notRegular + "/dev/zero", "Download image fail", "Burnlist fail"}},
        {"missing image alone", "", {"cp_system", "cp_syspath"}, missing, {"-b", "CP"},
         {notFound + missing, "Download image fail"}},
        {"missing last image of a list", "", {"cp_system", "cp_syspath"}, missing, {"-B", "ap cp"},
         {notFound + missing, "Download image fail", "Burnlist fail"}},
        {"layout folder", "", {"storage_cfg", "format_path"}, folder, {"-E", "nvm"},
         {notRegular + folder, "Json file is empty or not exist, filepath = " + folder, "Eraselist fail"}},
        {"package pipe", "", {"package_info", "pkgpath"}, fifo, {"-S"},
         {notRegular + fifo, "Open pkg file fail,path = " + fifo}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        e2e::IniFile saved = ini_;
        if (!row.key.first.empty()) ini_.set(row.key.first, row.key.second, row.value);
        auto &sim = start_sim();
        std::vector<std::string> args = {"-p", sim.port(), "-c", row.cfgPath.empty() ? cfg() : row.cfgPath};
        args.insert(args.end(), row.action.begin(), row.action.end());
        const auto r = qt::run_quillo(args, dir_.path().string(), std::chrono::seconds(30));
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_EQ(qt::log_messages(r.out, "ERROR"), row.errors) << shown(r);
        EXPECT_TRUE(sim.events().empty()) << e2e::events_text(sim);
        ini_ = saved;
    }
}

}  // namespace
