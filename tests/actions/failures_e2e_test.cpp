// Every failure row of the burn, erase and read-memory actions: its messages,
// the exit status of -1, and a port that the next run opens again.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace {

using e2e::DeviceTest;
using e2e::shown;

// Holds one failing command line per row and the exact error messages it must log, and runs the
// rows of each action through the same check. Rows without simulator arguments fail before any
// device is needed and name their own port. Rows with arguments get a fresh device set up to
// misbehave at one stage, and after the failure a second run must be able to open the same port.
// The rows of a test share one configuration, so check() sets the timeout again for each of them.
struct Row {
    std::string name;
    std::vector<std::string> action;
    std::vector<std::string> simArgs;  // empty: no device needed
    std::vector<std::string> errors;
    std::string port = "";             // "" for the device's
    std::string cfg = "";              // "" for the written configuration
    std::string timeout = "20";
};

class FailureRows : public DeviceTest {
protected:
    // The base version must run first, as it creates the agent file and the basic settings. The AP
    // image is there so that burn rows fail for the reason they name and not for want of an image.
    void SetUp() override {
        DeviceTest::SetUp();
        add_image(e2e::KIND_AP, 0x0, 3000);
    }

    void check(const Row &row) {
        SCOPED_TRACE(row.name);
        // Has to come before cfg(), which writes the file from the settings as they stand.
        ini_.set("control", "uart_timeout", row.timeout);
        const std::string cfgPath = row.cfg.empty() ? cfg() : row.cfg;
        if (!row.simArgs.empty()) start_sim(row.simArgs);
        const std::string port = !row.port.empty() ? row.port : sim_ ? sim_->port() : "COM1";
        std::vector<std::string> args = {"-p", port, "-c", cfgPath};
        args.insert(args.end(), row.action.begin(), row.action.end());
        const auto r = qt::run_quillo(args);
        // An exit status keeps only its low 8 bits, so -1 arrives as 255.
        EXPECT_EQ(r.status, 255) << shown(r);
        EXPECT_EQ(qt::log_messages(r.out, "ERROR"), row.errors) << shown(r);
        if (row.simArgs.empty() || !row.port.empty()) return;

        // The port was closed: the next run opens it again.
        const auto next = quillo({"-s", "-R", "0 10 " + dir_.file("next.bin")});
        EXPECT_TRUE(qt::contains_line(qt::log_messages(next.out, "INFO"), "Open com port success, port = " + port))
            << shown(next);
        // Leaves no device behind, so a following row without simulator arguments cannot pick up
        // this one's port.
        sim_.reset();
    }
};

// Must not be empty, since check() starts a device only for rows that have arguments.
const std::vector<std::string> kNormal = {"--grant", "4096"};

TEST_F(FailureRows, Burn) {
    const std::string missing = dir_.file("missing.ini");
    const std::vector<Row> rows = {
        {"missing configuration", {"-b", "AP"}, {}, {"File could not access or not exist, path = " + missing}, "COM1", missing},
        {"port without COM", {"-b", "AP"}, {}, {"invalid port: USB0"}, "USB0"},
        {"unknown type", {"-b", "apx"}, {}, {"burn file type is invalid, type = APX"}, "COM1"},
        {"port does not open", {"-b", "AP"}, {}, {"Open com port fail, port = /nonexistent/ttyCOM9"}, "/nonexistent/ttyCOM9"},
        {"DL-boot sync", {"-b", "AP"}, {"--silent"}, {"DL boot sync fail"}, "", "", "5"},
        {"agent download", {"-b", "AP"}, {"--refuse", "sel:1:10"}, {"Download agentboot fail"}},
        {"image download", {"-b", "AP"}, {"--burn-status", "1"}, {"Download image fail"}},
        {"image path not configured", {"-b", "OTHER3"}, kNormal, {"Download image fail"}},
        {"reset", {"-b", "AP", "-r"}, {"--refuse", "reset:1:10"}, {"System reset fail"}},
    };
    for (const auto &row : rows) check(row);
}

TEST_F(FailureRows, Erase) {
    const std::string missing = dir_.file("missing.ini");
    // Logged as the last message when the run stops in the parameter check. Failures from opening
    // the port onwards come without it.
    const std::string checkFail = "Check erase parameters fail";
    const std::vector<Row> rows = {
        {"missing configuration", {"-e", "0 1000"}, {},
         {"File could not access or not exist, path = " + missing, checkFail}, "COM1", missing},
        {"port without COM", {"-e", "0 1000"}, {}, {"invalid port: USB0", checkFail}, "USB0"},
        {"address only", {"-e", "400"}, {}, {checkFail}, "COM1"},
        {"port does not open", {"-e", "0 1000"}, {}, {"Open com port fail, port = /nonexistent/ttyCOM9"}, "/nonexistent/ttyCOM9"},
        {"DL-boot sync", {"-e", "0 1000"}, {"--silent"}, {"DL boot sync fail"}, "", "", "5"},
        {"agent download", {"-e", "0 1000"}, {"--refuse", "sel:1:10"}, {"Download agentboot fail"}},
        {"erase", {"-e", "0 1000"}, {"--refuse", "erase:1:10"}, {"Erase fail"}},
    };
    for (const auto &row : rows) check(row);
}

TEST_F(FailureRows, ReadMemory) {
    const std::string missing = dir_.file("missing.ini");
    const std::string out = dir_.file("out.bin");
    const std::string checkFail = "Check readmem parameters fail";
    // The five characters "0 10 " stand before the path, hence the size() - 5 in the expected
    // message. The file name alone has 240 characters, so the folder and its separator must add at
    // least 16 to pass the limit of 255.
    const std::string longPath = "0 10 " + dir_.file(std::string(240, 'p'));
    const std::vector<Row> rows = {
        {"missing configuration", {"-R", "0 10 " + out}, {},
         {"File could not access or not exist, path = " + missing, checkFail}, "COM1", missing},
        {"port without COM", {"-R", "0 10 " + out}, {}, {"invalid port: USB0", checkFail}, "USB0"},
        {"address only", {"-R", "400"}, {}, {checkFail}, "COM1"},
        {"path too long", {"-R", longPath}, {},
         {"ReadMem file path too long, at most 255 characters, length = " +
              std::to_string(longPath.size() - 5),
          checkFail},
         "COM1"},
        {"port does not open", {"-R", "0 10 " + out}, {}, {"Open com port fail, port = /nonexistent/ttyCOM9"}, "/nonexistent/ttyCOM9"},
        {"DL-boot sync", {"-R", "0 10 " + out}, {"--silent"}, {"DL boot sync fail"}, "", "", "5"},
        {"agent download", {"-R", "0 10 " + out}, {"--refuse", "sel:1:10"}, {"Download agentboot fail"}},
        {"short answer", {"-R", "0 10 " + out}, {"--short-read", "5:1"},
         {"ReadMem fail, addr = 0, size = 16, readLen = 5", "ReadMem fail"}},
    };
    // In the short-answer row the length 10 is hexadecimal, so the message reports size = 16 with
    // the 5 bytes that arrived.
    for (const auto &row : rows) check(row);
}

}  // namespace
