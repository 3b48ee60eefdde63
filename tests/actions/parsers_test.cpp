// The request parsers and checks of the device actions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "test_context.h"
#include "action.h"
#include "utils.h"
#include "test_support.h"

namespace {

struct EraseCase {
    const char *text;
    int32_t result;
    uint32_t addr;
    uint32_t len;
    uint8_t type;
};

TEST(ParseEraseParams, FieldsAreHexHexDecimalSeparatedBySingleBlanks) {
    const EraseCase cases[] = {
        {"400 200 1", 0, 0x400, 0x200, 1},
        {"0x400 0x200", 0, 0x400, 0x200, 0},
        {"0X4aF 0XfF 0", 0, 0x4af, 0xff, 0},
        {"100 200", 0, 0x100, 0x200, 0},
        {"400 200 1 x", 0, 0x400, 0x200, 1},
        {"400 200 257", 0, 0x400, 0x200, 1},
        {"400 200 -1", 0, 0x400, 0x200, 255},
        {"400 200 ab", 0, 0x400, 0x200, 0},
        {"400  300", 0, 0x400, 0, 44},         // empty length field; "300" is the type
        {"400 200  1", 0, 0x400, 0x200, 1},    // the type skips leading blanks
        {"zz 12g", 0, 0, 0x12, 0},             // digits up to the first other character
        {"0000000ffffffff 1", 0, 0xFFFFFFFF, 1, 0},  // leading zeros are no digits too many
        {"400 200 -4294967295", 0, 0x400, 0x200, 1},  // a negative type as its two's complement
        {"400 ", 0, 0x400, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t addr = 0xDEAD, len = 0xDEAD;
        uint8_t type = 0xEE;
        EXPECT_EQ(parse_erase_params(quillo_ctx(), c.text, &addr, &len, &type), c.result) << c.text;
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(len, c.len) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
}

// A number worth more than 32 bits is refused, naming its field, rather than
// wrapped or saturated into another address.
TEST(RequestNumbers, BeyondThirtyTwoBitsAreRefused) {
    struct Case {
        const char *text;
        bool read;  // the read-memory text, else the erase text
        const char *error;
    };
    const Case cases[] = {
        {"123456789 1", false, "Erase address does not fit 32 bits: 123456789"},
        {"100000 100000000", false, "Erase length does not fit 32 bits: 100000000"},
        {"0 10 4294967296", false, "Erase type does not fit 32 bits: 4294967296"},
        {"0x100100000 10 out.bin", true, "ReadMem address does not fit 32 bits: 0x100100000"},
        {"0 1ffffffff out.bin", true, "ReadMem length does not fit 32 bits: 1ffffffff"},
    };
    for (const auto &c : cases) {
        uint32_t addr = 0xDEAD, len = 0xDEAD;
        uint8_t type = 0xEE;
        char path[PATH_LEN] = {};
        testing::internal::CaptureStdout();
        const int32_t rc = c.read ? parse_readmem_params(quillo_ctx(), c.text, &addr, &len, path)
                                  : parse_erase_params(quillo_ctx(), c.text, &addr, &len, &type);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1) << c.text;
        EXPECT_EQ(qt::log_messages(out, "ERROR"), std::vector<std::string>{c.error}) << c.text;
    }
}

TEST(ParseEraseParams, AddressAloneIsIncomplete) {
    uint32_t addr = 0, len = 0;
    uint8_t type = 0;
    EXPECT_EQ(parse_erase_params(quillo_ctx(), "400", &addr, &len, &type), -1);
    EXPECT_EQ(parse_erase_params(quillo_ctx(), "", &addr, &len, &type), -1);
}

TEST(ParseReadmemParams, PathIsTheRestOfTheTextBlanksIncluded) {
    struct Case {
        const char *text;
        uint32_t addr;
        uint32_t len;
        const char *path;
    } const cases[] = {
        {"400 100 dump.bin", 0x400, 0x100, "dump.bin"},
        {"400 100 my dump.bin", 0x400, 0x100, "my dump.bin"},
        {"0x400 0x100 out.bin", 0x400, 0x100, "out.bin"},
        {"400 100  lead.bin", 0x400, 0x100, " lead.bin"},
        {"400 100", 0x400, 0x100, ""},
    };
    for (const auto &c : cases) {
        uint32_t addr = 0, len = 0;
        char path[PATH_LEN];
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(parse_readmem_params(quillo_ctx(), c.text, &addr, &len, path), 0) << c.text;
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(len, c.len) << c.text;
        EXPECT_STREQ(path, c.path) << c.text;
    }
    uint32_t addr = 0, len = 0;
    char path[PATH_LEN] = {};
    EXPECT_EQ(parse_readmem_params(quillo_ctx(), "400", &addr, &len, path), -1);
}

TEST(ParseReadmemParams, PathMustFitItsField) {
    char path[PATH_LEN + 8];
    std::memset(path, 'x', sizeof path);
    uint32_t addr = 0, len = 0;
    const std::string fits = "1 2 " + std::string(PATH_LEN - 1, 'p');
    EXPECT_EQ(parse_readmem_params(quillo_ctx(), fits.c_str(), &addr, &len, path), 0);
    EXPECT_EQ(std::strlen(path), PATH_LEN - 1);

    std::memset(path, 'x', sizeof path);
    const std::string too_long = "1 2 " + std::string(PATH_LEN, 'p');
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_readmem_params(quillo_ctx(), too_long.c_str(), &addr, &len, path), -1);
    const auto errors = qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("ReadMem file path too long"), std::string::npos);
    EXPECT_EQ(path[PATH_LEN], 'x');  // nothing written past the field
}

TEST(ParseBurnlistParams, PicksTypeNamesInTableOrderBySubstring) {
    struct Case {
        const char *text;
        std::vector<std::string> names;
    } const cases[] = {
        {"ap bl", {"BL", "AP"}},
        {"AP AP", {"AP"}},
        {"BL,AP;CP", {"BL", "AP", "CP"}},
        {"OTHER10", {"OTHER1"}},
        {"BLAP", {"BL", "AP"}},
        {"other5 ff other2 cp", {"CP", "FF", "OTHER2", "OTHER5"}},
        {"bl ap cp ff other1 other2 other3 other4 other5",
         {"BL", "AP", "CP", "FF", "OTHER1", "OTHER2", "OTHER3", "OTHER4", "OTHER5"}},
    };
    for (const auto &c : cases) {
        char text[BURN_LIST_LEN * 2];
        copy_text(text, c.text);
        char list[10][10];
        std::memset(list, 0, sizeof list);
        uint8_t count = 0;
        EXPECT_EQ(parse_burnlist_params(quillo_ctx(), text, list, &count), 0) << c.text;
        ASSERT_EQ(count, c.names.size()) << c.text;
        for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_STREQ(list[i], c.names[i].c_str()) << c.text;
    }
}

TEST(ParseBurnlistParams, NoTypeNameIsRefusedWithTheUpperCasedText) {
    for (const char *text_in : {"xyz", ""}) {
        char text[16];
        copy_text(text, text_in);
        char list[10][10] = {};
        uint8_t count = 7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse_burnlist_params(quillo_ctx(), text, list, &count), -1);
        const auto errors = qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
        EXPECT_EQ(count, 0);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "burnlist params is unsupport, params = " + std::string(text_in[0] ? "XYZ" : ""));
    }
}

TEST(ParseEraselistParams, AreasBySubstringInAnyOrder) {
    struct Case {
        const char *text;
        int32_t result;
        uint8_t all, nvm, cal;
    } const cases[] = {
        {"all", 0, 1, 0, 0},   {"ALL", 0, 1, 0, 0},  {"-all-", 0, 1, 0, 0}, {"nvm,cal", 0, 0, 1, 1},
        {"recall", 0, 1, 0, 1}, {"cal nvm all", 0, 1, 1, 1}, {"xyz", -1, 0, 0, 0}, {"", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        char text[ERASE_LIST_LEN];
        copy_text(text, c.text);
        uint8_t all = 0, nvm = 0, cal = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse_eraselist_params(quillo_ctx(), text, &all, &nvm, &cal), c.result) << c.text;
        const auto errors = qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
        EXPECT_EQ(all, c.all) << c.text;
        EXPECT_EQ(nvm, c.nvm) << c.text;
        EXPECT_EQ(cal, c.cal) << c.text;
        if (c.result == -1) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], "eraselist params is unsupport, params = " + std::string(c.text[0] ? "XYZ" : ""));
        }
    }
}

TEST(ChekcPort, AcceptsComAnywhereAndDevicePaths) {
    struct Case {
        const char *port;
        bool ok;
        const char *after;
    } const cases[] = {
        {"com7", true, "COM7"},   {"XCOMY", true, "XCOMY"}, {"/dev/pts/3", true, "/DEV/PTS/3"},
        {"USB0", false, "USB0"},  {"dev/ttyUSB0", false, "DEV/TTYUSB0"}, {"", false, ""},
    };
    for (const auto &c : cases) {
        char port[PORT_NAME_LEN];
        copy_text(port, c.port);
        testing::internal::CaptureStdout();
        EXPECT_EQ(chekc_port(quillo_ctx(), port), c.ok) << c.port;
        const auto errors = qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
        EXPECT_STREQ(port, c.after);
        if (!c.ok) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], std::string("invalid port: ") + c.after);
        }
    }
}

class RequestChecks : public testing::Test {
protected:
    void SetUp() override {
        cfg_ = dir_.file("cfg.ini");
        qt::write_file(cfg_, "[config]\n");
        std::memset(&request_, 0, sizeof request_);
        copy_text(request_.port, "com7");
        copy_text(request_.cfgFile, cfg_);
    }
    // Runs a check, returning its ERROR messages.
    template <typename F>
    std::vector<std::string> errors_of(F check) {
        testing::internal::CaptureStdout();
        check();
        return qt::log_messages(testing::internal::GetCapturedStdout(), "ERROR");
    }
    qt::TempDir dir_;
    std::string cfg_;
    stPrimCliCfg request_;
};

TEST_F(RequestChecks, BurnTypeIsMatchedAfterUpperCasingAndTheRequestStaysAsTyped) {
    copy_text(request_.burnFileType, "ap");
    request_.skipAgDl = 1;
    request_.reset = 1;
    stParseBurnCliCfg parsed{};
    EXPECT_TRUE(check_burn_params(quillo_ctx(), &request_, &parsed));
    EXPECT_EQ(parsed.bFileType, BTYPE_AP);
    EXPECT_STREQ(parsed.port, "com7");
    EXPECT_STREQ(parsed.cfgFile, cfg_.c_str());
    EXPECT_EQ(parsed.skipAgDl, 1);
    EXPECT_EQ(parsed.reset, 1);
    EXPECT_STREQ(request_.port, "com7");
    EXPECT_STREQ(request_.burnFileType, "ap");

    for (const char *name : {"bl", "Bl", "other5"}) {
        copy_text(request_.burnFileType, name);
        EXPECT_TRUE(check_burn_params(quillo_ctx(), &request_, &parsed)) << name;
    }
    EXPECT_EQ(parsed.bFileType, BTYPE_OTHER5);
}

TEST_F(RequestChecks, BadBurnTypesAreRefusedWithTheUpperCasedText) {
    for (const char *name : {"apx", "A P", "", "BL1"}) {
        copy_text(request_.burnFileType, name);
        stParseBurnCliCfg parsed{};
        std::string upper = name;
        for (auto &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto errors = errors_of([&] { EXPECT_FALSE(check_burn_params(quillo_ctx(), &request_, &parsed)); });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "burn file type is invalid, type = " + upper);
    }
}

TEST_F(RequestChecks, MissingFileIsTheOnlyMessageEvenWithABadPort) {
    copy_text(request_.cfgFile, dir_.file("missing.ini"));
    copy_text(request_.port, "USB0");
    copy_text(request_.burnFileType, "AP");
    stParseBurnCliCfg parsed{};
    const auto errors = errors_of([&] { EXPECT_FALSE(check_burn_params(quillo_ctx(), &request_, &parsed)); });
    EXPECT_EQ(errors, std::vector<std::string>{"File could not access or not exist, path = " + dir_.file("missing.ini")});

    // A folder is no configuration file either: the reason, then the same line.
    const std::string folder = dir_.path().string();
    copy_text(request_.cfgFile, folder);
    const auto folderErrors = errors_of([&] { EXPECT_FALSE(check_burn_params(quillo_ctx(), &request_, &parsed)); });
    EXPECT_EQ(folderErrors, (std::vector<std::string>{"Not a regular file: " + folder,
                                                      "File could not access or not exist, path = " + folder}));
}

TEST_F(RequestChecks, EraseAndReadmemChecksFillTheirRecords) {
    copy_text(request_.eraseSection, "400 200 1");
    copy_text(request_.readSection, "10 20 out file.bin");
    stParseEraseCliCfg erase{};
    ASSERT_TRUE(check_erase_params(quillo_ctx(), &request_, &erase));
    EXPECT_EQ(erase.eraseStartAddr, 0x400u);
    EXPECT_EQ(erase.eraseLen, 0x200u);
    EXPECT_EQ(erase.eraseType, 1);
    EXPECT_STREQ(erase.port, "com7");

    stParseReadMemClifCfg read{};
    ASSERT_TRUE(check_readmem_params(quillo_ctx(), &request_, &read));
    EXPECT_EQ(read.readStartAddr, 0x10u);
    EXPECT_EQ(read.readLen, 0x20u);
    EXPECT_STREQ(read.filePath, "out file.bin");

    copy_text(request_.eraseSection, "400");
    copy_text(request_.readSection, "400");
    EXPECT_FALSE(check_erase_params(quillo_ctx(), &request_, &erase));
    EXPECT_FALSE(check_readmem_params(quillo_ctx(), &request_, &read));
}

}  // namespace
