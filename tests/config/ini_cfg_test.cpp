// The INI load: every key lands in its field, the value forms, and the reader's
// line rules (comments, continuation, BOM, line limit) that the load relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "test_context.h"
#include "config.h"
#include "test_support.h"

namespace {

// Feeds short INI texts to load_ini_cfg and compares the filled stIniCfg with what each text
// should give. load_text takes a text through a real file into a record full of junk, and
// defaults() holds the values that stay when no key sets them. Single tests cover failing loads
// and the wiring of keys to fields, while a parameterised suite holds one text and one check per
// line rule. The last test calls parse_ini_handler directly, because the reader cuts lines too
// short for an overlong path to arrive through a file.
stIniCfg defaults() {
    stIniCfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.agBaud = 921600;
    cfg.dlBaud = 115200;
    cfg.atBaud = 115200;
    cfg.uart_timeout = 100;
    return cfg;
}

// Keeps the return value beside the record, because the fields are compared only where the load is
// expected to return 0.
struct Loaded {
    int32_t result;
    stIniCfg cfg;
};

// Uses a file because load_ini_cfg takes a path. A 32-bit field that the load neither cleared nor
// set would come back as 0xA5A5A5A5, which no expected value here equals.
Loaded load_text(const std::string &text) {
    qt::TempDir dir;
    const std::string path = dir.file("cfg.ini");
    qt::write_file(path, text);
    Loaded l{};
    std::memset(&l.cfg, 0xA5, sizeof l.cfg);  // the load must clear whatever was there
    l.result = load_ini_cfg(quillo_ctx(), path.c_str(), &l.cfg);
    return l;
}

TEST(IniLoad, FileWithOnlyDebugHasDefaultsEverywhereElse) {
    const Loaded l = load_text("[control]\ndebug = 1\n");
    ASSERT_EQ(l.result, 0);
    stIniCfg want = defaults();
    want.debug = 1;
    // Compares the whole record byte by byte, so a field that gains a default without defaults()
    // knowing it fails here. This also demands that the load zero the bytes behind each text's
    // terminator, since both records are compared beyond the visible text.
    EXPECT_EQ(std::memcmp(&l.cfg, &want, sizeof want), 0);
}

// A path that does not exist and a null path end alike, with -1 and no crash.
TEST(IniLoad, MissingFileFails) {
    stIniCfg cfg{};
    EXPECT_EQ(load_ini_cfg(quillo_ctx(), "/nonexistent/quillo/cfg.ini", &cfg), -1);
    EXPECT_EQ(load_ini_cfg(quillo_ctx(), nullptr, &cfg), -1);
}

// A folder opens for reading on POSIX and would load as an empty file.
TEST(IniLoad, FolderIsRefusedByName) {
    qt::TempDir dir;
    stIniCfg cfg{};
    // The log goes to standard output, so the capture has to begin before the load and be fetched
    // before the messages are examined.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_ini_cfg(quillo_ctx(), dir.path().string().c_str(), &cfg), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole list is compared: a second ERROR line would fail the test as much as a different
    // one.
    EXPECT_EQ(qt::log_messages(out, "ERROR"), std::vector<std::string>{"Not a regular file: " + dir.path().string()});
}

// A number worth more than 32 bits fails the load, naming its key and text;
// signs, leading zeros and the largest values keep loading.
TEST(IniLoad, NumbersBeyondThirtyTwoBitsFailTheLoad) {
    // field is a pointer to member naming the field to check after a good load; null marks the
    // rows where the load fails and no field is compared.
    struct Case {
        const char *text;
        int32_t result;
        const char *error;  // "" for none
        uint32_t stIniCfg::*field;
        uint32_t value;
    };
    // The refused numbers are chosen to look harmless once cut to 32 bits: 4295888896 is 2^32 +
    // 921600 and would pass for the usual rate, 0x100100000 would become 0x100000, and -4294967296
    // would become 0. Among the accepted ones, 0004294967295 has 13 digits but is still 2^32 - 1,
    // so the value decides and not the length. Negative numbers wrap: -0x10 gives 0xFFFFFFF0.
    const Case cases[] = {
        {"[config]\nagbaud = 4295888896\n", -1, "Ini number does not fit 32 bits: [config] agbaud = 4295888896",
         nullptr, 0},
        {"[system]\nburnaddr = 0x100100000 ; far\n", -1,
         "Ini number does not fit 32 bits: [system] burnaddr = 0x100100000", nullptr, 0},
        {"[agentboot]\nctrl = -4294967296\n", -1, "Ini number does not fit 32 bits: [agentboot] ctrl = -4294967296",
         nullptr, 0},
        {"[config]\nagbaud = 0004294967295\n", 0, "", &stIniCfg::agBaud, 0xFFFFFFFFu},
        {"[config]\ndlbaud = -1\n", 0, "", &stIniCfg::dlBaud, 0xFFFFFFFFu},
        {"[system]\nburnaddr = -0x10\n", 0, "", &stIniCfg::sysnBurnAddr, 0xFFFFFFF0u},
        {"[bootloader]\nburnaddr = 0xFFFFFFFF\n", 0, "", &stIniCfg::blBurnAddr, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        const Loaded l = load_text(c.text);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(l.result, c.result);
        const std::vector<std::string> errors = qt::log_messages(out, "ERROR");
        // An empty error text stands for no ERROR line at all, so accepted numbers must also load
        // without complaint.
        EXPECT_EQ(errors, std::string(c.error).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        if (c.field) {
            EXPECT_EQ(l.cfg.*c.field, c.value);
        }
    }
}

// Each key set to a value of its own, so a key wired to the wrong field shows.
TEST(IniLoad, EveryKeyFillsItsOwnField) {
    // A new key needs a line here with a value not used elsewhere, and a check below. The numbers
    // run from 1 to 13 and the addresses differ in their digits, so two swapped fields cannot both
    // pass. The key burnaddr occurs in nine sections and filepath and storage_type in several, so
    // there the section alone tells the fields apart.
    const Loaded l = load_text(R"([config]
agbaud = 1
dlbaud = 2
[control]
detect = 3
atreset = AT+RST
atbaud = 4
pullup_qspi = 5
dribble_dld_en = 6
debug = 7
uart_timeout = 8
usb_enable = 9
skip_addr_align = 10
[storage_cfg]
format_path = layout.json
[package_info]
pkgpath = out/fw.pkg
[agentboot]
agpath = ag.bin
ctrl = 11
ap_size = 12
cp_size = 13
[bootloader]
blpath = bl.bin
burnaddr = 100
[system]
syspath = sys.bin
burnaddr = 200
[cp_system]
cp_syspath = cp.bin
burnaddr = 300
storage_type = cp_flash
[flexfile0]
filepath = ff.bin
burnaddr = 400
storage_type = s0
[otherfile1]
filepath = o1.bin
burnaddr = 501
storage_type = s1
[otherfile2]
filepath = o2.bin
burnaddr = 502
storage_type = s2
[otherfile3]
filepath = o3.bin
burnaddr = 503
storage_type = s3
[otherfile4]
filepath = o4.bin
burnaddr = 504
storage_type = s4
[otherfile5]
filepath = o5.bin
burnaddr = 505
storage_type = s5
)");
    // Stops at a failed load, which would otherwise bury its cause under a long run of field
    // mismatches.
    ASSERT_EQ(l.result, 0);
    const stIniCfg &c = l.cfg;
    EXPECT_EQ(c.agBaud, 1u);
    EXPECT_EQ(c.dlBaud, 2u);
    EXPECT_EQ(c.detect, 3u);
    EXPECT_STREQ(c.rstAtCmd, "AT+RST");
    EXPECT_EQ(c.atBaud, 4u);
    EXPECT_EQ(c.pullupQspi, 5u);
    EXPECT_EQ(c.dribble_dld_en, 6u);
    EXPECT_EQ(c.debug, 7u);
    EXPECT_EQ(c.uart_timeout, 8u);
    EXPECT_EQ(c.usb_enable, 9u);
    EXPECT_EQ(c.skip_addr_align, 10u);
    EXPECT_STREQ(c.formatPath, "layout.json");
    EXPECT_STREQ(c.pkgPath, "out/fw.pkg");
    EXPECT_STREQ(c.agPath, "ag.bin");
    // Plain numbers are decimal: 11 in the text is eleven here, unlike the addresses further down.
    EXPECT_EQ(c.agCtrlMagic, 11u);
    EXPECT_EQ(c.apSize, 12u);
    EXPECT_EQ(c.cpSIze, 13u);
    EXPECT_STREQ(c.blPath, "bl.bin");
    // Addresses are hexadecimal even without 0x, so 100 in the text means 0x100, or 256.
    EXPECT_EQ(c.blBurnAddr, 0x100u);
    EXPECT_STREQ(c.sysPath, "sys.bin");
    EXPECT_EQ(c.sysnBurnAddr, 0x200u);
    EXPECT_STREQ(c.cpSysPath, "cp.bin");
    EXPECT_EQ(c.cpSysBurnAddr, 0x300u);
    EXPECT_STREQ(c.cpSysStorType, "cp_flash");
    EXPECT_STREQ(c.flexF0Path, "ff.bin");
    EXPECT_EQ(c.flexF0BurnAddr, 0x400u);
    EXPECT_STREQ(c.flexF0StorType, "s0");
    EXPECT_STREQ(c.otherF1Path, "o1.bin");
    EXPECT_EQ(c.otherF1BurnAddr, 0x501u);
    EXPECT_STREQ(c.otherF1StorType, "s1");
    EXPECT_STREQ(c.otherF2Path, "o2.bin");
    EXPECT_EQ(c.otherF2BurnAddr, 0x502u);
    EXPECT_STREQ(c.otherF2StorType, "s2");
    EXPECT_STREQ(c.otherF3Path, "o3.bin");
    EXPECT_EQ(c.otherF3BurnAddr, 0x503u);
    EXPECT_STREQ(c.otherF3StorType, "s3");
    EXPECT_STREQ(c.otherF4Path, "o4.bin");
    EXPECT_EQ(c.otherF4BurnAddr, 0x504u);
    EXPECT_STREQ(c.otherF4StorType, "s4");
    EXPECT_STREQ(c.otherF5Path, "o5.bin");
    EXPECT_EQ(c.otherF5BurnAddr, 0x505u);
    EXPECT_STREQ(c.otherF5StorType, "s5");
}

// One row of the suite: what names it in the test output, text is the file's content and check
// examines the loaded record. text is a std::string because several rows are put together at
// start-up from repeated characters, to hit an exact length.
struct IniCase {
    const char *what;
    std::string text;
    std::function<void(const stIniCfg &)> check;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// IniCase. Without it, a failing row would be shown as a dump of the record's bytes.
void PrintTo(const IniCase &c, std::ostream *os) { *os << c.what; }

// Has no state of its own; it only ties the parameter type to the suite, so rows cannot affect one
// another.
class IniCases : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniCases, Load) {
    const Loaded l = load_text(GetParam().text);
    // Holds for every row, including those with malformed lines, and keeps check away from the
    // record of a failed load.
    ASSERT_EQ(l.result, 0);  // bad lines never fail the load
    // The check sees only the final record, which matters for continuation lines. An indented line
    // arrives as a further value of the last key, so agbaud = 921600 followed by an indented
    // 115200 ends as 115200. In the same way an indented [control] is a value: agbaud turns into
    // 0, having no leading digits, and the debug = 1 after it still belongs to [config] and sets
    // nothing.
    GetParam().check(l.cfg);
}

// The length places the cut exactly at the end of the path: nine characters of key and separator
// plus 190 make 199. The next piece then starts with ap_size = 42 and is read as a key of its own.
// That piece has 14 characters up to the semicolon and 87 of comment, 101 in all, which brings the
// line to 300.
const std::string kLongPath(190, 'p');
// 300 characters: the reader takes 199 of them as one line and the rest as the next.
const std::string kLongLine = "agpath = " + kLongPath + "ap_size = 42 ;" + std::string(87, 'c');
// The 9 is the length of the key with its separator and the 190 that of kLongPath. Both are typed
// as literals, so a change to either string has to be carried over here by hand.
static_assert(9 + 190 == 199);

// clang-format off
const IniCase kIniCases[] = {
    // Sections and keys match exactly.
    {"key in another section", "[control]\nagbaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"key before any section", "agbaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"blanks inside brackets", "[ config ]\nagbaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"section letter case", "[Config]\nagbaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"key letter case", "[config]\nAgBaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"text after ] ignored", "[config] trailing\nagbaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 5u); }},
    {"[ without ] keeps the section", "[config]\n[control\nagbaud = 5\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 5u); }},
    {"sections repeat, last wins", "[config]\nagbaud = 1\n[control]\n[config]\nagbaud = 2\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 2u); }},
    {"duplicate key, last wins", "[config]\nagbaud = 1\nagbaud = 2\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 2u); }},
    // Decimal form.
    {"empty value gives 0", "[config]\nagbaud =\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 0u); }},
    {"decimal stops at 0x", "[agentboot]\nctrl = 0x5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agCtrlMagic, 0u); }},
    {"decimal leading digits", "[agentboot]\nctrl = 12ab\n", [](const stIniCfg &c) { EXPECT_EQ(c.agCtrlMagic, 12u); }},
    {"decimal negative is two's complement", "[agentboot]\nap_size = -1\ncp_size = +7\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.apSize, 0xFFFFFFFFu); EXPECT_EQ(c.cpSIze, 7u); }},
    // Hexadecimal form: only the section decides which burnaddr field is set.
    {"burnaddr without 0x", "[system]\nburnaddr = 10000\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.sysnBurnAddr, 0x10000u); EXPECT_EQ(c.blBurnAddr, 0u); }},
    {"burnaddr with 0x", "[system]\nburnaddr = 0x10000\n", [](const stIniCfg &c) { EXPECT_EQ(c.sysnBurnAddr, 0x10000u); }},
    {"burnaddr 0X and mixed case", "[bootloader]\nburnaddr = 0XaBcD\n", [](const stIniCfg &c) { EXPECT_EQ(c.blBurnAddr, 0xABCDu); }},
    {"burnaddr negative", "[bootloader]\nburnaddr = -0x10\n", [](const stIniCfg &c) { EXPECT_EQ(c.blBurnAddr, 0xFFFFFFF0u); }},
    {"burnaddr no digits", "[bootloader]\nburnaddr = zz\n", [](const stIniCfg &c) { EXPECT_EQ(c.blBurnAddr, 0u); }},
    {"burnaddr stops at first non-digit", "[bootloader]\nburnaddr = 1fg\n", [](const stIniCfg &c) { EXPECT_EQ(c.blBurnAddr, 0x1Fu); }},
    // Separators and comments.
    {"inline comment after blank", "[bootloader]\nblpath = D:\\img\\bl.bin ;boot loader\n",
     [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, "D:\\img\\bl.bin"); }},
    {"; without blank is text", "[bootloader]\nblpath = a;b\n", [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, "a;b"); }},
    {"# inside a value is text", "[bootloader]\nblpath = a #b\n", [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, "a #b"); }},
    {"colon separator", "[bootloader]\nblpath : x.bin\n", [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, "x.bin"); }},
    {"quotes are kept", "[bootloader]\nblpath = \"x y\"\n", [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, "\"x y\""); }},
    {"comment before separator is a bad line", "[config]\nagbaud ;x = 5\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"comment lines", "[config]\n; agbaud = 1\n# agbaud = 2\n  ; agbaud = 3\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 921600u); }},
    {"CR LF line ends", "[config]\r\nagbaud = 5\r\n[bootloader]\r\nblpath = b.bin\r\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 5u); EXPECT_STREQ(c.blPath, "b.bin"); }},
    {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF[config]\nagbaud = 5\n", [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 5u); }},
    // Bad lines are skipped, the rest applied.
    {"malformed line in the middle", "[config]\nagbaud = 1\nhello\ndlbaud = 2\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 1u); EXPECT_EQ(c.dlBaud, 2u); }},
    // Continuation lines.
    {"indented line continues the value", "[config]\nagbaud = 921600\n  115200\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 115200u); }},
    {"continuation across comment, blank and bad lines", "[config]\nagbaud = 1\n; note\n\nhello\n  7\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 7u); }},
    {"continuation drops its inline comment", "[bootloader]\nblpath = a\n  b.bin ;old\n",
     [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, "b.bin"); }},
    {"indented section line is a value", "[config]\nagbaud = 1\n  [control]\ndebug = 1\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 0u); EXPECT_EQ(c.debug, 0u); }},
    {"section line ends the continuation", "[config]\nagbaud = 1\n[control]\n  5\n",
     [](const stIniCfg &c) { EXPECT_EQ(c.agBaud, 1u); }},
    // Line limit.
    {"300-character line split at 199", "[agentboot]\n" + kLongLine + "\n",
     [](const stIniCfg &c) { EXPECT_EQ(std::string(c.agPath), kLongPath); EXPECT_EQ(c.apSize, 42u); }},
    // Text fields: a value that does not fit is ignored, the field keeps what it had.
    {"atreset of 29 characters fits", "[control]\natreset = " + std::string(29, 'A') + "\n",
     [](const stIniCfg &c) { EXPECT_EQ(std::string(c.rstAtCmd), std::string(29, 'A')); }},
    {"atreset of 30 characters ignored", "[control]\natreset = AT+X\natreset = " + std::string(30, 'A') + "\n",
     [](const stIniCfg &c) { EXPECT_STREQ(c.rstAtCmd, "AT+X"); }},
    {"storage_type of 19 characters fits", "[flexfile0]\nstorage_type = " + std::string(19, 's') + "\n",
     [](const stIniCfg &c) { EXPECT_EQ(std::string(c.flexF0StorType), std::string(19, 's')); }},
    {"storage_type of 20 characters ignored", "[cp_system]\nstorage_type = " + std::string(20, 's') + "\n",
     [](const stIniCfg &c) { EXPECT_STREQ(c.cpSysStorType, ""); }},
    {"empty text replaces", "[bootloader]\nblpath = a\nblpath =\n", [](const stIniCfg &c) { EXPECT_STREQ(c.blPath, ""); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, IniCases, ::testing::ValuesIn(kIniCases));

// Only reachable by a direct call: the line limit keeps reader values short of a path field.
TEST(IniHandler, OverlongPathIgnoredAndEveryPairAccepted) {
    // Starting from the defaults makes an ignored agbaud visible as 921600 at the end.
    stIniCfg cfg = defaults();
    // The handler gets its target through this struct; the last member is the refused flag, which
    // starts out false.
    stIniLoad load{quillo_ctx(), &cfg, false};
    // Puts a known path in place first, so that the overlong one can be seen to leave it untouched
    // rather than cut or clear it.
    EXPECT_EQ(parse_ini_handler(&load, "bootloader", "blpath", "keep.bin"), 1);
    // With the terminator, 256 characters need 257 bytes and are ignored, while the 255 tried
    // below need 256 and fit. The handler returns 1 in both cases, so the return value does not
    // tell whether a pair was stored.
    EXPECT_EQ(parse_ini_handler(&load, "bootloader", "blpath", std::string(256, 'x').c_str()), 1);
    EXPECT_STREQ(cfg.blPath, "keep.bin");
    EXPECT_EQ(parse_ini_handler(&load, "bootloader", "blpath", std::string(255, 'y').c_str()), 1);
    EXPECT_EQ(std::string(cfg.blPath), std::string(255, 'y'));
    EXPECT_EQ(parse_ini_handler(&load, "nosuch", "key", "1"), 1);
    // A null value leaves the field alone, whereas an empty text would set it to 0.
    EXPECT_EQ(parse_ini_handler(&load, "config", "agbaud", nullptr), 1);
    // Ignoring a pair is not a refusal: neither the overlong path, the unknown section nor the
    // null value may raise the flag.
    EXPECT_FALSE(load.refused);
    EXPECT_EQ(cfg.agBaud, 921600u);
}

}  // namespace
