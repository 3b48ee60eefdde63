// The small utility routines: allocation, case folding, suffix test, hex text,
// numbers in text, short comparison, file size, sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "test_support.h"
#include "utils.h"

namespace {

// Checks the edge behaviour that callers of the small utility routines can lean on: what null,
// zero, negative and oversized arguments give, and which bytes of a buffer are left alone. Most
// tests run a table of inputs and expected results and print the failing input. The file size test
// also needs real files, which it makes in a temporary folder that goes away with the test.
TEST(Xmalloc, ZeroSizeIsNullAndBlocksAreZeroFilled) {
    EXPECT_EQ(xmalloc(0), nullptr);
    auto *p = static_cast<uint8_t *>(xmalloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;
    xfree(p);
    xfree(nullptr);
}

TEST(Xrealloc, KeepsContentsAndHandlesNullAndZero) {
    EXPECT_EQ(xrealloc(nullptr, 0), nullptr);
    auto *p = static_cast<uint8_t *>(xrealloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "\x01\x02\x03\x04", 4);
    // Growing may move the block, so the returned pointer replaces p; the old one must not be used
    // again.
    p = static_cast<uint8_t *>(xrealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(xrealloc(p, 0), nullptr);  // released, not leaked (the sanitizer build checks)
}

TEST(CaseFolding, OnlyAsciiLettersChange) {
    // 0xE9 and 0xC9 differ by 0x20, just as 'i' and 'I' do, so folding without an ASCII range
    // check would alter them. The letter after them shows that folding goes on past such bytes.
    // The text is in an array because the routine edits it in place.
    char up[] = "aZ09-_ \xe9\xc9x";
    uppercase(up);
    EXPECT_STREQ(up, "AZ09-_ \xe9\xc9X");
    char low[] = "aZ09-_ \xe9\xc9X";
    lowercase(low);
    EXPECT_STREQ(low, "az09-_ \xe9\xc9x");
    char empty[] = "";
    uppercase(empty);
    EXPECT_STREQ(empty, "");
}

TEST(Endswith, StrictlyLongerAndCaseSensitive) {
    struct Case {
        const char *str, *suffix;
        bool expected;
    };
    // The text must be longer than the suffix, so "at" does not end with "at". An empty suffix
    // matches "x" (1 > 0) but not an empty text (0 > 0 is false).
    const Case cases[] = {
        {"at", "at", false},  {"xat", "at", true}, {"XAT", "at", false}, {"x", "", true},
        {"", "", false},      {"t", "at", false},  {"a.bin", ".bin", true}, {"a.bin", ".BIN", false},
    };
    for (const auto &c : cases) EXPECT_EQ(endswith(c.str, c.suffix), c.expected) << c.str << " / " << c.suffix;
}

TEST(Hex2char, DigitsLettersAndOutOfRange) {
    // The value is replaced in place. 0xFF marks an input above 15 and cannot be mistaken for a
    // digit character.
    const std::pair<uint8_t, uint8_t> cases[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, 0xFF}, {0xFF, 0xFF}};
    for (const auto &[in, out] : cases) {
        uint8_t v = in;
        hex2char(&v);
        EXPECT_EQ(v, out) << int(in);
    }
}

TEST(Hex2str, TwoUpperCaseDigitsPerByteAndNoTerminator) {
    const uint8_t raw[] = {0x0A, 0xF1};
    uint8_t out[6];
    std::memset(out, '#', sizeof out);
    EXPECT_TRUE(hex2str(out, raw, 2));
    // Two bytes fill four places and the last two keep their '#', so a caller who wants a C string
    // must add the terminator. The explicit length 6 is needed here for the same reason.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "0AF1##");

    std::memset(out, '#', sizeof out);
    EXPECT_TRUE(hex2str(out, raw, 0));
    // A zero or negative count succeeds and writes nothing; only the null pointers below are
    // failures.
    EXPECT_TRUE(hex2str(out, raw, -3));
    EXPECT_FALSE(hex2str(nullptr, raw, 2));
    EXPECT_FALSE(hex2str(out, nullptr, 2));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "######");
}

TEST(Str2hex, BothCasesAndNullPointers) {
    uint8_t out[3] = {0x11, 0x11, 0x11};
    // The length counts output bytes, not characters: 2 reads the four characters "0aFf".
    EXPECT_TRUE(str2hex(out, "0aFf", 2));
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x11);  // only len bytes written
    EXPECT_TRUE(str2hex(out, "9A", 1));
    EXPECT_EQ(out[0], 0x9A);
    EXPECT_FALSE(str2hex(nullptr, "00", 1));
    EXPECT_FALSE(str2hex(out, nullptr, 1));
    EXPECT_EQ(out[0], 0x9A);
}

// Each part before the digits is taken only where the form allows it; any
// other character ends the digits.
TEST(ReadNumber, EachFormTakesOnlyWhatItAllows) {
    constexpr NumberForm digits{};
    constexpr NumberForm c_decimal{.skipSpace = true, .sign = true};
    constexpr NumberForm hex{.base = 16, .hexPrefix = true};
    constexpr NumberForm signed_hex{.base = 16, .sign = true, .hexPrefix = true};
    constexpr NumberForm bare_hex{.base = 16};
    const struct {
        const NumberForm &form;
        const char *text;
        std::optional<uint32_t> expected;
    } cases[] = {
        {digits, "12ab", 12u},
        {digits, "", 0u},
        {digits, " 5", 0u},
        {digits, "-5", 0u},
        {digits, "0004294967295", 0xFFFFFFFFu},
        {digits, "4294967296", std::nullopt},
        {c_decimal, " \t\v\f\r\n-1", 0xFFFFFFFFu},
        {c_decimal, "+7", 7u},
        {c_decimal, "- 7", 0u},
        {c_decimal, "-4294967295", 1u},
        {c_decimal, "-4294967296", std::nullopt},
        {hex, "0X1fG", 0x1Fu},
        {hex, "0x", 0u},
        {hex, "-0x10", 0u},
        {hex, " 1", 0u},
        {hex, "00000000ffffffff", 0xFFFFFFFFu},
        {hex, "0x100000000", std::nullopt},
        {signed_hex, "-0x10", 0xFFFFFFF0u},
        {signed_hex, "+0XaB", 0xABu},
        {signed_hex, "0x-10", 0u},
        {bare_hex, "0x10", 0u},
        {bare_hex, "aB", 0xABu},
    };
    // Overflow is judged on the magnitude before the sign is applied: -4294967295 wraps to 1,
    // while -4294967296 has no result. The sign comes before the prefix, so "0x-10" stops at '-'
    // and gives 0. Text without digits also gives 0, not an empty optional, so the result alone
    // cannot tell "" from "0".
    for (const auto &c : cases) EXPECT_EQ(read_number(c.text, c.form), c.expected) << '"' << c.text << '"';
}

TEST(UcharArrayEqual, AtMostFourBytes) {
    const uint8_t a[] = {1, 2, 3, 4, 5};
    const uint8_t b[] = {1, 2, 3, 9, 5};
    struct Case {
        int32_t len;
        bool same_arrays, expected;
    };
    // The arrays differ at the fourth byte only, so length 3 matches and length 4 does not.
    const Case cases[] = {
        {0, false, true}, {3, false, true}, {4, false, false}, {4, true, true},
        {5, true, false},  // over-long counts are refused, even for equal arrays
        {-1, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uchar_array_equal(a, c.same_arrays ? a : b, c.len), c.expected) << c.len << " " << c.same_arrays;
}

TEST(GetFileSize, SizeOfRegularFilesZeroOtherwise) {
    qt::TempDir dir;
    qt::write_file(dir.file("empty"), "");
    qt::write_bytes(dir.file("data"), qt::pattern_bytes(1234));
    EXPECT_EQ(get_file_size(dir.file("data").c_str()), 1234u);
    EXPECT_EQ(get_file_size(dir.file("empty").c_str()), 0u);
    // A missing file and an empty one both give 0, so the size alone does not show that a file
    // exists.
    EXPECT_EQ(get_file_size(dir.file("missing").c_str()), 0u);
    EXPECT_EQ(get_file_size(dir.path().string().c_str()), 0u);  // a folder is not a file
}

TEST(MSleep, BlocksForTheGivenMilliseconds) {
    const auto start = std::chrono::steady_clock::now();
    m_sleep(30);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
    // The upper limit is loose to allow for a busy machine, yet it would still catch 30 being
    // taken as seconds.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

}  // namespace
