// The INI configuration: the key handler given to inih and the load every action performs.
#include <ini.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>
#include <cctype>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "config.h"
#include "file_facts.h"
#include "file_ptr.h"
#include "profile.h"
#include "sha256.h"
#include "utils.h"

namespace {

template <auto Field>
std::span<char> text_of(stIniCfg &cfg) {
    return std::span<char>(cfg.*Field);
}

using TextField = std::span<char> (*)(stIniCfg &cfg);

constexpr stIniKey dec(const char *section, const char *key, uint32_t stIniCfg::*field) {
    return {section, key, enIniValueForm::Decimal, field, nullptr};
}
constexpr stIniKey hex(const char *section, const char *key, uint32_t stIniCfg::*field) {
    return {section, key, enIniValueForm::Hex, field, nullptr};
}
constexpr stIniKey text(const char *section, const char *key, TextField field) {
    return {section, key, enIniValueForm::Text, nullptr, field};
}

// All keys of the file. burnaddr, storage_type and filepath recur: the section decides the field.
constexpr stIniKey INI_KEYS[] = {
    dec("config", "agbaud", &stIniCfg::agBaud),
    dec("config", "dlbaud", &stIniCfg::dlBaud),
    dec("control", "detect", &stIniCfg::detect),
    text("control", "atreset", text_of<&stIniCfg::rstAtCmd>),
    dec("control", "atbaud", &stIniCfg::atBaud),
    dec("control", "pullup_qspi", &stIniCfg::pullupQspi),
    dec("control", "dribble_dld_en", &stIniCfg::dribble_dld_en),
    dec("control", "debug", &stIniCfg::debug),
    dec("control", "uart_timeout", &stIniCfg::uart_timeout),
    dec("control", "usb_enable", &stIniCfg::usb_enable),
    dec("control", "skip_addr_align", &stIniCfg::skip_addr_align),
    text("storage_cfg", "format_path", text_of<&stIniCfg::formatPath>),
    text("package_info", "pkgpath", text_of<&stIniCfg::pkgPath>),
    text("agentboot", "agpath", text_of<&stIniCfg::agPath>),
    text("bootloader", "blpath", text_of<&stIniCfg::blPath>),
    hex("bootloader", "burnaddr", &stIniCfg::blBurnAddr),
    text("system", "syspath", text_of<&stIniCfg::sysPath>),
    hex("system", "burnaddr", &stIniCfg::sysnBurnAddr),
    text("cp_system", "cp_syspath", text_of<&stIniCfg::cpSysPath>),
    hex("cp_system", "burnaddr", &stIniCfg::cpSysBurnAddr),
    text("cp_system", "storage_type", text_of<&stIniCfg::cpSysStorType>),
    text("flexfile0", "filepath", text_of<&stIniCfg::flexF0Path>),
    hex("flexfile0", "burnaddr", &stIniCfg::flexF0BurnAddr),
    text("flexfile0", "storage_type", text_of<&stIniCfg::flexF0StorType>),
    text("otherfile1", "filepath", text_of<&stIniCfg::otherF1Path>),
    hex("otherfile1", "burnaddr", &stIniCfg::otherF1BurnAddr),
    text("otherfile1", "storage_type", text_of<&stIniCfg::otherF1StorType>),
    text("otherfile2", "filepath", text_of<&stIniCfg::otherF2Path>),
    hex("otherfile2", "burnaddr", &stIniCfg::otherF2BurnAddr),
    text("otherfile2", "storage_type", text_of<&stIniCfg::otherF2StorType>),
    text("otherfile3", "filepath", text_of<&stIniCfg::otherF3Path>),
    hex("otherfile3", "burnaddr", &stIniCfg::otherF3BurnAddr),
    text("otherfile3", "storage_type", text_of<&stIniCfg::otherF3StorType>),
    text("otherfile4", "filepath", text_of<&stIniCfg::otherF4Path>),
    hex("otherfile4", "burnaddr", &stIniCfg::otherF4BurnAddr),
    text("otherfile4", "storage_type", text_of<&stIniCfg::otherF4StorType>),
    text("otherfile5", "filepath", text_of<&stIniCfg::otherF5Path>),
    hex("otherfile5", "burnaddr", &stIniCfg::otherF5BurnAddr),
    text("otherfile5", "storage_type", text_of<&stIniCfg::otherF5StorType>),
    dec("agentboot", "ctrl", &stIniCfg::agCtrlMagic),
    dec("agentboot", "ap_size", &stIniCfg::apSize),
    dec("agentboot", "cp_size", &stIniCfg::cpSIze),
    text("config", "agbaud_fallback", text_of<&stIniCfg::agBaudFallback>),
};
static_assert(std::size(INI_KEYS) == INI_KEY_COUNT);

struct KeyName {
    std::string_view section;
    std::string_view key;
};

// The basic keys: the link and agent-stage control, the layout and package
// paths, the agent boot's path and the four basic image types.
constexpr KeyName BASIC_KEY_NAMES[] = {
    {"config", "agbaud"},         {"config", "dlbaud"},          {"control", "detect"},
    {"control", "atreset"},       {"control", "atbaud"},         {"control", "pullup_qspi"},
    {"control", "debug"},         {"control", "uart_timeout"},   {"storage_cfg", "format_path"},
    {"package_info", "pkgpath"},  {"agentboot", "agpath"},       {"bootloader", "blpath"},
    {"bootloader", "burnaddr"},   {"system", "syspath"},         {"system", "burnaddr"},
    {"cp_system", "cp_syspath"},  {"cp_system", "burnaddr"},     {"flexfile0", "filepath"},
    {"flexfile0", "burnaddr"},    {"flexfile0", "storage_type"},
};

// The rows of INI_KEYS that the names pick, in the names' order; a name
// without a row does not compile.
template <std::size_t N>
constexpr std::array<stIniKey, N> pick_keys(const KeyName (&names)[N]) {
    std::array<stIniKey, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t row = 0;
        while (names[i].section != INI_KEYS[row].section || names[i].key != INI_KEYS[row].key) ++row;
        out[i] = INI_KEYS[row];
    }
    return out;
}

// An INI number: an optional sign, then decimal digits, or for a hexadecimal
// key an optional 0x prefix and hex digits. A negative value lands in the
// field as its two's complement.
constexpr NumberForm INI_DECIMAL{.base = 10, .sign = true};
constexpr NumberForm INI_HEX{.base = 16, .sign = true, .hexPrefix = true};

// False (and the field unchanged) for a number that does not fit 32 bits.
bool store_value(const stIniKey &k, stIniCfg &cfg, std::string_view value) {
    switch (k.form) {
    case enIniValueForm::Decimal:
    case enIniValueForm::Hex: {
        const std::optional<uint32_t> n = read_number(value, k.form == enIniValueForm::Hex ? INI_HEX : INI_DECIMAL);
        if (!n) return false;
        cfg.*k.number = *n;
        break;
    }
    case enIniValueForm::Text: {
        // A value that does not fit its field is ignored: the field keeps what it had.
        const std::span<char> field = k.text(cfg);
        if (value.size() < field.size()) {
            std::memcpy(field.data(), value.data(), value.size());
            field[value.size()] = '\0';
        }
        break;
    }
    }
    return true;
}

// The reader drops a ';' comment that follows white space from a pair's value, but the
// installed build leaves it on a continuation line. Dropping it here gives both lines the
// same rule; a pair's value never holds such a comment any more, so it is unchanged.
std::string_view without_inline_comment(std::string_view v) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == ';' && std::isspace(static_cast<unsigned char>(v[i - 1]))) {
            v = v.substr(0, i);
            break;
        }
    }
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return v;
}

}  // namespace

constinit const std::array<stIniKey, INI_KEY_COUNT> gIni_keys = std::to_array(INI_KEYS);
constinit const std::array<stIniKey, BASIC_INI_KEY_COUNT> gBasic_ini_keys = pick_keys(BASIC_KEY_NAMES);

namespace {

// Stores one pair of the deliverable's key table; false for a number that
// does not fit 32 bits, which is reported with its section, key and text.
bool store_pair(const ActionContext &ctx, stIniCfg &cfg, const char *group, const char *key, const char *value) {
    bool stored = true;
    for (const stIniKey &k : ctx.profile.iniKeys) {
        if (std::strcmp(group, k.section) != 0 || std::strcmp(key, k.key) != 0) continue;
        const std::string_view text = without_inline_comment(value);
        if (!store_value(k, cfg, text)) {
            LOG_ERROR(ctx, "Ini number does not fit 32 bits: [%s] %s = %.*s", group, key, static_cast<int>(text.size()),
                      text.data());
            stored = false;
        }
    }
    return stored;
}

// The configuration as the reader takes it in, line by line, digested on the
// way: the digest is that of exactly the bytes parsed. The reading is fgets()'s,
// which ini_parse() would use: up to `num - 1` characters, through the end of
// a line; null at the end of the file or on a read error.
struct DigestingStream {
    std::FILE *file;
    SHA256_CTX sha;
};

char *read_digested_line(char *str, int num, void *stream) {
    auto &in = *static_cast<DigestingStream *>(stream);
    int n = 0;
    while (n < num - 1) {
        const int c = std::getc(in.file);
        if (c == EOF) break;
        str[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n > 0) sha256_update(&in.sha, reinterpret_cast<const uint8_t *>(str), static_cast<uint32_t>(n));
    if (n == 0 || std::ferror(in.file)) return nullptr;
    str[n] = '\0';
    return str;
}

}  // namespace

int parse_ini_handler(void *user, const char *group, const char *key, const char *value) {
    if (!user || !group || !key || !value) return 1;
    auto &load = *static_cast<stIniLoad *>(user);
    if (!store_pair(load.ctx, *load.cfg, group, key, value)) load.refused = true;
    return 1;
}

int32_t load_ini_cfg(const ActionContext &ctx, const char *cfgFile, stIniCfg *iniCfg) {
    if (!cfgFile || !iniCfg) return -1;
    std::memset(iniCfg, 0, sizeof *iniCfg);
    iniCfg->agBaud = 921600;
    iniCfg->dlBaud = 115200;
    iniCfg->atBaud = 115200;
    iniCfg->uart_timeout = 100;
    // A bad line is skipped by the reader; a file that cannot be opened fails,
    // and so does a number that does not fit its field. A folder opens for
    // reading on POSIX and would read as an empty configuration.
    if (!usable_as_regular_file(ctx.link.log, cfgFile)) return -1;
    stIniLoad load{ctx, iniCfg, false};
    const FilePtr file = open_regular_file(cfgFile, "r");
    if (!file) return -1;
    DigestingStream stream{file.get(), {}};
    sha256_init(&stream.sha);
    const int parsed = ini_parse_stream(read_digested_line, &stream, parse_ini_handler, &load);
    std::array<uint8_t, 32> digest{};
    sha256_final(&stream.sha, digest.data());
    ctx.link.progress.on_config(digest);  // what this action's configuration was, byte for byte
    if (parsed < 0) return -1;
    if (load.refused) return -1;
    std::string why;
    if (!agent_fallback_rates(*iniCfg, &why)) {
        LOG_ERROR(ctx, "Ini value is not valid: [config] agbaud_fallback = %s (%s)", iniCfg->agBaudFallback,
                  why.c_str());
        return -1;
    }
    return 0;
}

std::optional<std::vector<uint32_t>> agent_fallback_rates(const stIniCfg &ini, std::string *why) {
    std::vector<uint32_t> rates;
    const std::string_view text = field_text(ini.agBaudFallback);
    std::size_t at = 0;
    uint32_t before = ini.agBaud;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \t,", at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const std::optional<uint32_t> rate = read_number(word, {.base = 10});
        const char *fault = !rate || std::to_string(*rate) != word ? "a rate is a decimal number of baud"
                            : *rate == 0 || *rate % 100 != 0       ? "each rate is a multiple of 100"
                            : *rate > AGENT_BAUD_ANNOUNCEABLE     ? "each rate is at most 3276700"
                            : *rate >= before                      ? "each rate is lower than the one before it"
                                                                   : nullptr;
        if (fault) {
            if (why) *why = fault;
            return std::nullopt;
        }
        rates.push_back(*rate);
        before = *rate;
    }
    return rates;
}
