// The configuration load reports the SHA-256 of exactly the bytes it parsed,
// and parses them as inih's own file reader does: the same fields, the same
// result and the same log lines, for the line rules that matter (long lines,
// a NUL byte, CR LF, no final newline, a BOM, an empty file).
#include <gtest/gtest.h>
#include <ini.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "config.h"
#include "profile.h"
#include "sha256.h"
#include "test_context.h"
#include "test_support.h"

namespace {

struct DigestSink final : ProgressSink {
    void on_progress(const ProgressEvent &) override {}
    void on_config(const std::array<uint8_t, 32> &digest) override { got = digest; }
    std::optional<std::array<uint8_t, 32>> got;
};

struct Outcome {
    int32_t result;
    stIniCfg cfg;
    std::string log;
};

// The load as it was: the file handed to ini_parse() with the same defaults.
Outcome load_by_file_reader(const std::string &path) {
    Outcome o{};
    std::memset(&o.cfg, 0, sizeof o.cfg);
    o.cfg.agBaud = 921600;
    o.cfg.dlBaud = 115200;
    o.cfg.atBaud = 115200;
    o.cfg.uart_timeout = 100;
    stIniLoad load{quillo_ctx(), &o.cfg, false};
    testing::internal::CaptureStdout();
    o.result = ini_parse(path.c_str(), parse_ini_handler, &load) < 0 || load.refused ? -1 : 0;
    o.log = testing::internal::GetCapturedStdout();
    return o;
}

TEST(IniDigest, TheDigestIsOfTheBytesParsedAndTheParseIsInihsOwn) {
    const std::string longValue(450, 'x');
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"plain", "[system]\nsyspath = ap.bin\nburnaddr = 0x1000\n"},
        {"no final newline", "[system]\nburnaddr = 0x2000"},
        {"line longer than the reader's buffer", "[system]\nsyspath = " + longValue + "\nburnaddr = 0x3000\n"},
        {"NUL inside a line", std::string("[system]\nsyspath = a\0b.bin\nburnaddr = 0x4000\n", 45)},
        {"CR LF", "[system]\r\nsyspath = ap.bin\r\nburnaddr = 0x5000\r\n"},
        {"BOM", "\xEF\xBB\xBF[system]\nburnaddr = 0x6000\n"},
        {"number too large", "[system]\nburnaddr = 0x123456789\n"},
        {"empty", ""},
    };
    qt::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cfg.ini");
        qt::write_file(path, c.text);
        const Outcome want = load_by_file_reader(path);

        DigestSink sink;
        SerialPort port(stdout_log());
        const ActionContext ctx{{port, stdout_log(), sink}, gQuillo_profile};
        stIniCfg cfg;
        std::memset(&cfg, 0xA5, sizeof cfg);
        testing::internal::CaptureStdout();
        const int32_t result = load_ini_cfg(ctx, path.c_str(), &cfg);
        const std::string log = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result, want.result);
        EXPECT_EQ(std::memcmp(&cfg, &want.cfg, sizeof cfg), 0);
        EXPECT_EQ(log.substr(log.find(']') + 1), want.log.substr(want.log.find(']') + 1));  // time stamps aside
        std::array<uint8_t, 32> digest{};
        SHA256_CTX sha;
        sha256_init(&sha);
        sha256_update(&sha, reinterpret_cast<const uint8_t *>(c.text.data()), static_cast<uint32_t>(c.text.size()));
        sha256_final(&sha, digest.data());
        ASSERT_TRUE(sink.got);
        EXPECT_EQ(*sink.got, digest);
    }
}

}  // namespace
