// Numbers that do not fit 32 bits are refused, never wrapped. The same table
// runs in the Linux build and, under Wine, in the 32-bit Windows build, where
// size_t and long are 32 bits wide.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "test_context.h"
#include "action.h"
#include "config.h"
#include "package_internal.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "utils.h"

namespace {

// ---------------------------------------------------------------------------
// Erase and read ranges of the request texts.
// ---------------------------------------------------------------------------
struct RangeCase {
    const char *range;  // "addr len"
    bool accepted;
    uint32_t addr;
    uint32_t len;
};

const RangeCase kRangeCases[] = {
    {"FFFF0000 10000", true, 0xFFFF0000u, 0x10000u},     // ends exactly at the top
    {"FFFF0000 10001", false, 0, 0},                     // one byte past it
    {"FFFFFFFF 2", false, 0, 0},
    {"80000000 80000001", false, 0, 0},
    {"1 FFFFFFFF", true, 1u, 0xFFFFFFFFu},               // the longest length reaching the top
    {"2 FFFFFFFF", false, 0, 0},                         // and one passing it
    {"0 FFFFFFFF", true, 0u, 0xFFFFFFFFu},
    {"0x00000000000010 0x20", true, 0x10u, 0x20u},       // leading zeros are no overflow
};

TEST(ThirtyTwoBitRanges, EraseTextPassingTheAddressSpaceIsRefused) {
    for (const RangeCase &c : kRangeCases) {
        const std::string text = std::string(c.range) + " 0";
        uint32_t addr = 0, len = 0;
        uint8_t type = 0;
        StdoutCapture cap;
        const int32_t rc = parse_erase_params(quillo_ctx(), text.c_str(), &addr, &len, &type);
        const auto errors = qt::log_messages(cap.text(), "ERROR");
        EXPECT_EQ(rc, c.accepted ? 0 : -1) << c.range;
        if (c.accepted) {
            EXPECT_EQ(addr, c.addr) << c.range;
            EXPECT_EQ(len, c.len) << c.range;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.range;
            EXPECT_EQ(errors[0].rfind("Erase range passes the 32-bit address space, addr = 0x", 0), 0u) << errors[0];
        }
    }
}

TEST(ThirtyTwoBitRanges, ReadTextPassingTheAddressSpaceIsRefused) {
    for (const RangeCase &c : kRangeCases) {
        const std::string text = std::string(c.range) + " dump.bin";
        uint32_t addr = 0, len = 0;
        char path[PATH_LEN] = {};
        StdoutCapture cap;
        const int32_t rc = parse_readmem_params(quillo_ctx(), text.c_str(), &addr, &len, path);
        const auto errors = qt::log_messages(cap.text(), "ERROR");
        EXPECT_EQ(rc, c.accepted ? 0 : -1) << c.range;
        if (c.accepted) {
            EXPECT_EQ(addr, c.addr) << c.range;
            EXPECT_EQ(len, c.len) << c.range;
            EXPECT_STREQ(path, "dump.bin");
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.range;
            EXPECT_EQ(errors[0].rfind("ReadMem range passes the 32-bit address space, addr = 0x", 0), 0u) << errors[0];
        }
    }
}

// ---------------------------------------------------------------------------
// Numbers of the configuration file.
// ---------------------------------------------------------------------------
struct IniNumberCase {
    const char *lines;
    uint32_t stIniCfg::*field;
    uint32_t expected;
    const char *refused;  // the ERROR message, or null when accepted
};

const IniNumberCase kIniNumberCases[] = {
    {"[system]\nburnaddr = 0xFFFFFFFF\n", &stIniCfg::sysnBurnAddr, 0xFFFFFFFFu, nullptr},
    {"[system]\nburnaddr = 0x100000000\n", &stIniCfg::sysnBurnAddr, 0u,
     "Ini number does not fit 32 bits: [system] burnaddr = 0x100000000"},
    {"[bootloader]\nburnaddr = 10\nburnaddr = 1FFFFFFFF\n", &stIniCfg::blBurnAddr, 0x10u,
     "Ini number does not fit 32 bits: [bootloader] burnaddr = 1FFFFFFFF"},
    {"[system]\nburnaddr = 0x0000000000000010\n", &stIniCfg::sysnBurnAddr, 0x10u, nullptr},
    {"[config]\nagbaud = 4294967295\n", &stIniCfg::agBaud, 0xFFFFFFFFu, nullptr},
    {"[config]\nagbaud = 4294967296\n", &stIniCfg::agBaud, 921600u,
     "Ini number does not fit 32 bits: [config] agbaud = 4294967296"},
    // Far past 64 bits as well: no wrap at any width.
    {"[control]\nuart_timeout = 100000000000000000000000005\n", &stIniCfg::uart_timeout, 100u,
     "Ini number does not fit 32 bits: [control] uart_timeout = 100000000000000000000000005"},
    {"[agentboot]\nap_size = -4294967295\n", &stIniCfg::apSize, 1u, nullptr},  // two's complement
    {"[agentboot]\nap_size = -4294967296\n", &stIniCfg::apSize, 0u,
     "Ini number does not fit 32 bits: [agentboot] ap_size = -4294967296"},
};

TEST(ThirtyTwoBitIniNumbers, ANumberBeyond32BitsFailsTheLoad) {
    for (const IniNumberCase &c : kIniNumberCases) {
        qt::TempDir dir;
        const std::string path = dir.file("cfg.ini");
        qt::write_file(path, c.lines);
        stIniCfg cfg{};
        StdoutCapture cap;
        const int32_t rc = load_ini_cfg(quillo_ctx(), path.c_str(), &cfg);
        const auto errors = qt::log_messages(cap.text(), "ERROR");
        if (c.refused) {
            EXPECT_EQ(rc, -1) << c.lines;
            ASSERT_EQ(errors.size(), 1u) << c.lines;
            EXPECT_EQ(errors[0], c.refused);
        } else {
            EXPECT_EQ(rc, 0) << c.lines;
            EXPECT_EQ(cfg.*c.field, c.expected) << c.lines;
            EXPECT_TRUE(errors.empty()) << c.lines;
        }
    }
}

// ---------------------------------------------------------------------------
// File sizes: a file of 4 GiB or more reads as size 0 (no usable image), not
// as its size modulo 2^32. The files are sparse.
// ---------------------------------------------------------------------------
bool make_sparse_file(const std::string &path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('\0');
    return static_cast<bool>(out);
}

TEST(ThirtyTwoBitFileSizes, FilesOf4GiBOrMoreAreRefusedNotWrapped) {
    const struct {
        uint64_t size;
        uint32_t reported;
    } cases[] = {
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x100000000ull, 0u},
        {0x100000001ull, 0u},   // modulo 2^32 it would be 1
        {0x180000000ull, 0u},   // modulo 2^32 it would be 2 GiB
    };
    qt::TempDir dir;
    for (const auto &c : cases) {
        const std::string path = dir.file("big.bin");
        ASSERT_TRUE(make_sparse_file(path, c.size)) << c.size;
        EXPECT_EQ(get_file_size(path.c_str()), c.reported) << c.size;
        std::remove(path.c_str());
    }
}

}  // namespace
