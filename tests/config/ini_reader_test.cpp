// How the INI reader itself splits lines, pinned for every build: Linux links
// Debian's inih 55, the Windows build compiles another inih version from
// source. A line longer than the 200-byte buffer is read 199 characters at a
// time, each piece parsed as a line of its own, and no piece is an error.
#include <gtest/gtest.h>
#include <ini.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Pair {
    std::string section, name, value;
    bool operator==(const Pair &) const = default;
};

void PrintTo(const Pair &p, std::ostream *os) { *os << "[" << p.section << "] " << p.name << " = " << p.value; }

int record(void *user, const char *section, const char *name, const char *value) {
    static_cast<std::vector<Pair> *>(user)->push_back({section, name, value});
    return 1;
}

struct Read {
    int result;
    std::vector<Pair> pairs;
};

Read read_text(const std::string &text) {
    qt::TempDir dir;
    const std::string path = dir.file("r.ini");
    qt::write_file(path, text);
    Read r{};
    r.result = ini_parse(path.c_str(), record, &r.pairs);
    return r;
}

const std::string kFill(195, 'p');  // "a = " and these are 199 characters

TEST(IniReaderLongLines, TheRestOfALongLineIsTheNextLine) {
    // 199 characters fill the buffer; "b = 2" is read as a line of its own.
    const Read r = read_text("[s]\na = " + kFill + "b = 2\nc = 3\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.pairs, (std::vector<Pair>{{"s", "a", kFill}, {"s", "b", "2"}, {"s", "c", "3"}}));
}

TEST(IniReaderLongLines, ALineOfExactly199CharactersIsWhole) {
    // Its line feed is the next read, an empty line.
    const Read r = read_text("[s]\na = " + kFill + "\nb = 2\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.pairs, (std::vector<Pair>{{"s", "a", kFill}, {"s", "b", "2"}}));
}

TEST(IniReaderLongLines, EveryPieceOfAVeryLongLineIsParsed) {
    // 199 + 199 + the rest: the middle piece has no separator (a bad line, reported
    // by its number), the last one is a pair.
    const std::string middle(199, 'm');
    const Read r = read_text("[s]\na = " + kFill + middle + "x = 1\n");
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.pairs, (std::vector<Pair>{{"s", "a", kFill}, {"s", "x", "1"}}));
}

TEST(IniReaderLongLines, ALongLineAtTheEndOfTheFileWithoutLineFeed) {
    const Read r = read_text("[s]\na = " + kFill + "b = 2");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.pairs, (std::vector<Pair>{{"s", "a", kFill}, {"s", "b", "2"}}));
}

}  // namespace
