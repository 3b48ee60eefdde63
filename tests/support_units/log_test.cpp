// The log line format, the time stamp and the debug switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "stdout_capture.h"
#include "utils.h"

namespace {

// Restores the process-wide switch whatever a test left in it.
class LogTest : public ::testing::Test {
protected:
    void TearDown() override { set_debug(0); }
};

TEST_F(LogTest, LineFormat) {
    StdoutCapture cap;
    common_log(stdout_log(), "src/xyz", 24, "INFO", "hello");
    const std::string out = cap.text();
    EXPECT_TRUE(std::regex_match(
        out, std::regex(R"(\[\d{4}-\d{1,2}-\d{1,2} \d{2}:\d{2}:\d{2}:\d{3}\]\[INFO\]\[src/xyz-24\]:hello\n)")))
        << out;
}

TEST_F(LogTest, MessageIsFormattedDirectlyAfterTheColon) {
    StdoutCapture cap;
    common_log(stdout_log(), "src/action", 7, "ERROR", "Open %s fail, %d%%", "COM7", 42);
    common_log(stdout_log(), "src/package", 0x100000005ull, "INFO", " lead blank kept");
    const std::string out = cap.text();
    EXPECT_NE(out.find("][ERROR][src/action-7]:Open COM7 fail, 42%\n"), std::string::npos) << out;
    // The line number is printed as the full 64-bit value.
    EXPECT_NE(out.find("][INFO][src/package-4294967301]: lead blank kept\n"), std::string::npos) << out;
}

// A name from outside with a line end in it cannot forge a log line of its own.
TEST_F(LogTest, ControlCharactersInAMessageAreShownEscaped) {
    StdoutCapture cap;
    common_log(stdout_log(), "src/action", 9, "ERROR", "Open com port fail, port = %s",
               "/dev/x\n[1][INFO][src/action-1]:ok\r\t\x01\x7f");
    const std::string long_name(3000, 'n');
    common_log(stdout_log(), "src/action", 9, "INFO", "path = %s\xc3\xa9", long_name.c_str());
    const std::string out = cap.text();
    EXPECT_NE(out.find("]:Open com port fail, port = /dev/x\\n[1][INFO][src/action-1]:ok\\r\\t\\x01\\x7f\n"),
              std::string::npos)
        << out;
    // Long messages come whole, and bytes above 0x7f (UTF-8 names) stay as they are.
    EXPECT_NE(out.find("]:path = " + long_name + "\xc3\xa9\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(LogTest, TimeStampIsTheLocalTimeWithoutLeadingZerosInTheDate) {
    const std::time_t before = std::time(nullptr);
    char stamp[24];
    getCurTimeStamp(stamp);
    const std::time_t after = std::time(nullptr);

    std::smatch m;
    const std::string text = stamp;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d{4})-([1-9]\d?)-([1-9]\d?) (\d{2}):(\d{2}):(\d{2}):\d{3})")))
        << text;
    std::tm got{};
    got.tm_year = std::stoi(m[1]) - 1900;
    got.tm_mon = std::stoi(m[2]) - 1;
    got.tm_mday = std::stoi(m[3]);
    got.tm_hour = std::stoi(m[4]);
    got.tm_min = std::stoi(m[5]);
    got.tm_sec = std::stoi(m[6]);
    got.tm_isdst = -1;
    const std::time_t when = std::mktime(&got);
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, after + 1);
}

TEST_F(LogTest, DebugLinesOnlyWhileTheSwitchIsExactlyOne) {
    EXPECT_EQ(get_debug(), 0u);  // the process starts with the switch off
    const std::pair<uint32_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {0xFFFFFFFFu, false}};
    for (const auto &[value, shown] : cases) {
        set_debug(value);
        EXPECT_EQ(get_debug(), value);
        StdoutCapture cap;
        LOG_DEBUG(stdout_log(), "dump %u", value);
        LOG_INFO(stdout_log(), "always");
        const std::string out = cap.text();
        EXPECT_EQ(out.find("[DEBUG][tests-") != std::string::npos, shown) << value << ": " << out;
        EXPECT_NE(out.find("[INFO][tests-"), std::string::npos) << value;
    }
}

// Each action's lines go to the sink of its context, whole, and nowhere else.
TEST_F(LogTest, LinesGoToTheSinkTheyAreGiven) {
    struct Lines final : LogSink {
        std::vector<std::string> got;
        void write(std::string_view text) override { got.emplace_back(text); }
    } first, second;
    StdoutCapture cap;
    LOG_INFO(first, "to the first %d", 1);
    LOG_ERROR(second, "to the second");
    set_debug(1);
    LOG_DEBUG(second, "a debug line");
    EXPECT_EQ(cap.text(), "");
    ASSERT_EQ(first.got.size(), 1u);
    EXPECT_TRUE(std::regex_match(first.got[0], std::regex(R"(\[[^\]]+\]\[INFO\]\[tests-\d+\]:to the first 1\n)")))
        << first.got[0];
    ASSERT_EQ(second.got.size(), 2u);
    EXPECT_NE(second.got[0].find("[ERROR][tests-"), std::string::npos);
    EXPECT_NE(second.got[1].find("]:a debug line\n"), std::string::npos);
}

}  // namespace
