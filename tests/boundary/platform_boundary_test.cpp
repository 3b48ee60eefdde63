// The platform boundary: the actions and the protocol include no OS header;
// every OS call sits in a *_posix.cpp or *_win32.cpp file of its own concern.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// Headers of an operating system rather than of C++ or of our dependencies.
const std::regex kOsHeader(
    R"(^\s*#\s*include\s*<(unistd|fcntl|poll|termios|windows|winbase|io|dlfcn|pthread|grp|pwd|signal)\.h>|)"
    R"(^\s*#\s*include\s*<(sys|linux|asm)/)");

std::vector<std::string> os_includes_under(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &entry : qt::fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            ++n;
            if (std::regex_search(line, kOsHeader))
                found.push_back(entry.path().string() + ":" + std::to_string(n) + ": " + line);
        }
    }
    return found;
}

TEST(PlatformBoundary, ActionsAndProtocolIncludeNoOsHeader) {
    for (const char *dir : {"/src/action", "/src/package"})
        EXPECT_EQ(os_includes_under(std::string(QUILLO_SOURCE_DIR) + dir), std::vector<std::string>{}) << dir;
}

TEST(PlatformBoundary, TheCheckSeesAnOsHeader) {
    qt::TempDir dir;
    qt::write_file(dir.file("a.cpp"), "#include <cstdio>\n#include <sys/stat.h>\n  #  include <unistd.h>\n");
    EXPECT_EQ(os_includes_under(dir.path().string()).size(), 2u);
}

}  // namespace
