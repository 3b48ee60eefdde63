/*
 * Turns the command line into an Options value and stops at the first thing it cannot accept.
 * parse_options walks the arguments with getopt_long; apply_option picks the field for each id
 * and, where the value has a syntax, hands the text to a small parser that answers true or false.
 * Checks that involve more than one option wait until all arguments are read, so the order of
 * options does not matter to them. A refusal may leave the Options partly filled, so a caller
 * should use it only when the result is Run.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "codec.h"

namespace sim {

namespace {

// Numbered from 1000 so that no id can equal a character code, since getopt_long returns 'v' and
// '?' through the same int.
enum OptId {
    OPT_FLASH = 1000,
    OPT_AP_SIZE,
    OPT_CP_SIZE,
    OPT_CP_BASE,
    OPT_LINK,
    OPT_RECORD,
    OPT_DL_BAUD,
    OPT_APP,
    OPT_APP_BAUD,
    OPT_GRANT,
    OPT_GRANT_ROM,
    OPT_GRANT_AGENT,
    OPT_GRANT_EXACT,
    OPT_LINE_RATE,
    OPT_TURNAROUND,
    OPT_SILENT,
    OPT_SILENT_AFTER,
    OPT_REFUSE,
    OPT_REFUSE_ADDR,
    OPT_CORRUPT_CRC,
    OPT_WRONG_ECHO,
    OPT_SHORT_READ,
    OPT_BURN_STATUS,
    OPT_DROP_DL_FIFTH,
    OPT_HANDSHAKE_FROM,
    OPT_HANGUP_AFTER,
    OPT_SHORT_ANSWER,
    OPT_LATE,
    OPT_STRAY,
    OPT_SILENT_AT,
    OPT_HANGUP_AT,
    OPT_REPLAY,
    OPT_WIRE,
    OPT_AGENT_RUNNING,
    OPT_HELP,
    OPT_VERSION,
    OPT_NOISE_BER,
    OPT_SEED,
};

// Only the ids tie this table to apply_option, so the rows may stand in any order, but each needs
// a case there, except help and version, which parse_options handles itself. The names also appear
// in error messages. The all-null row ends the table for getopt_long and for the name search in
// parse_options.
const option LONG_OPTIONS[] = {
    {"flash", required_argument, nullptr, OPT_FLASH},
    {"ap-size", required_argument, nullptr, OPT_AP_SIZE},
    {"cp-size", required_argument, nullptr, OPT_CP_SIZE},
    {"cp-base", required_argument, nullptr, OPT_CP_BASE},
    {"link", required_argument, nullptr, OPT_LINK},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"dl-baud", required_argument, nullptr, OPT_DL_BAUD},
    {"app", no_argument, nullptr, OPT_APP},
    {"app-baud", required_argument, nullptr, OPT_APP_BAUD},
    {"grant", required_argument, nullptr, OPT_GRANT},
    {"grant-rom", required_argument, nullptr, OPT_GRANT_ROM},
    {"grant-agent", required_argument, nullptr, OPT_GRANT_AGENT},
    {"grant-exact", required_argument, nullptr, OPT_GRANT_EXACT},
    {"line-rate", no_argument, nullptr, OPT_LINE_RATE},
    {"turnaround-us", required_argument, nullptr, OPT_TURNAROUND},
    {"silent", no_argument, nullptr, OPT_SILENT},
    {"silent-after", required_argument, nullptr, OPT_SILENT_AFTER},
    {"refuse", required_argument, nullptr, OPT_REFUSE},
    {"refuse-addr", required_argument, nullptr, OPT_REFUSE_ADDR},
    {"corrupt-crc", required_argument, nullptr, OPT_CORRUPT_CRC},
    {"wrong-echo", required_argument, nullptr, OPT_WRONG_ECHO},
    {"short-read", required_argument, nullptr, OPT_SHORT_READ},
    {"burn-status", required_argument, nullptr, OPT_BURN_STATUS},
    {"drop-dl-fifth", no_argument, nullptr, OPT_DROP_DL_FIFTH},
    {"handshake-from", required_argument, nullptr, OPT_HANDSHAKE_FROM},
    {"hangup-after", required_argument, nullptr, OPT_HANGUP_AFTER},
    {"short-answer", required_argument, nullptr, OPT_SHORT_ANSWER},
    {"late", required_argument, nullptr, OPT_LATE},
    {"stray", required_argument, nullptr, OPT_STRAY},
    {"silent-at", required_argument, nullptr, OPT_SILENT_AT},
    {"hangup-at", required_argument, nullptr, OPT_HANGUP_AT},
    {"replay", required_argument, nullptr, OPT_REPLAY},
    {"wire", required_argument, nullptr, OPT_WIRE},
    {"agent-running", required_argument, nullptr, OPT_AGENT_RUNNING},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"noise-ber", required_argument, nullptr, OPT_NOISE_BER},
    {"seed", required_argument, nullptr, OPT_SEED},
    {nullptr, 0, nullptr, 0},
};

// A 32-bit number, decimal or with a 0x prefix.
bool parse_u32(std::string_view text, uint32_t &out) {
    // strtoull reads up to a NUL, while the view may be the middle of a longer text, such as the 2
    // in read:2:3, so it needs its own copy.
    const std::string s(text);
    // strtoull would take a sign and negate the value within 64 bits, so -18446744073709551615
    // would come out as 1.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // Refuses a 64-bit overflow (errno), trailing text as in 4096k, and values above 32 bits such
    // as 0x100000000.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Returns one part more than there are colons, so parts[0] exists even for an empty text. Empty
// parts are kept: read::3 gives read, an empty part and 3, and the number parser then refuses the
// empty one. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto pos = text.find(':');
        parts.push_back(text.substr(0, pos));
        if (pos == std::string_view::npos) return parts;
        text.remove_prefix(pos + 1);
    }
}

// CMD[:N[:COUNT]]
bool parse_cmd_fault(std::string_view text, CmdFault &out) {
    const auto parts = split_colons(text);
    if (parts.size() > 3) return false;
    const auto kind = cmd_kind_from_name(parts[0]);
    if (!kind) return false;
    out.kind = *kind;
    // Left out, N stays 1. Commands are counted from 1, so an N of 0 could never name one and is
    // refused.
    if (parts.size() > 1 && (!parse_u32(parts[1], out.nth) || out.nth == 0)) return false;
    if (parts.size() > 2 && (!parse_u32(parts[2], out.count) || out.count == 0)) return false;
    return true;
}

// CMD[:N[:COUNT[:MS]]]
bool parse_late(std::string_view text, LateFault &out) {
    const auto parts = split_colons(text);
    if (parts.size() > 4) return false;
    // Only a fourth part is the delay, so it is cut off before the rest is parsed as a plain
    // command fault: read:2:3:250 becomes read:2:3 and 250 ms. With fewer parts the whole text
    // goes through.
    const auto cmd_part = parts.size() == 4 ? text.substr(0, text.rfind(':')) : text;
    if (!parse_cmd_fault(cmd_part, out.at)) return false;
    return parts.size() < 4 || parse_u32(parts[3], out.ms);
}

// CMD[:N], one command
bool parse_cmd_at(std::string_view text, CmdFault &out) {
    // The parts are counted here because parse_cmd_fault would also accept a COUNT; without one it
    // stays 1, so the fault hits one command.
    return split_colons(text).size() <= 2 && parse_cmd_fault(text, out);
}

// EVENT[:N]
bool parse_trigger(std::string_view text, EventTrigger &out) {
    const auto parts = split_colons(text);
    // An unknown event name is refused at once, since a misspelt trigger would otherwise just
    // never fire.
    if (parts.size() > 2 || !is_event_name(parts[0])) return false;
    out.event = std::string(parts[0]);
    if (parts.size() > 1 && (!parse_u32(parts[1], out.nth) || out.nth == 0)) return false;
    return true;
}

// BYTES[:N]
bool parse_short_read(std::string_view text, ShortRead &out) {
    const auto parts = split_colons(text);
    if (parts.size() > 2 || !parse_u32(parts[0], out.bytes)) return false;
    if (parts.size() > 1 && (!parse_u32(parts[1], out.nth) || out.nth == 0)) return false;
    return true;
}

// P[@RATE]: a probability from 0 to 1, and the one rate it applies at.
bool parse_noise(std::string_view text, NoiseOptions &out) {
    const auto at = text.find('@');
    const std::string p(text.substr(0, at));
    if (p.empty() || p[0] == '-' || p[0] == '+') return false;
    char *end = nullptr;
    errno = 0;
    out.ber = std::strtod(p.c_str(), &end);
    // Written as a negated range test so that NaN, which strtod accepts and which fails both
    // comparisons, is refused too.
    if (errno != 0 || *end != '\0' || !(out.ber >= 0 && out.ber <= 1)) return false;
    out.rate = 0;
    // A rate of 0 stands for every rate in NoiseOptions, so one written after the @ must be
    // nonzero: 0.001@115200 is accepted, 0.001@0 and a bare 0.001@ are not.
    return at == std::string_view::npos || (parse_u32(text.substr(at + 1), out.rate) && out.rate != 0);
}

// Like parse_u32 but over the full 64 bits, and out can be overwritten even when the text is
// refused.
bool parse_u64(std::string_view text, uint64_t &out) {
    const std::string s(text);
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    errno = 0;
    char *end = nullptr;
    out = std::strtoull(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// A block the device grants must fit a frame it takes in.
bool parse_grant(std::string_view text, uint32_t &out) { return parse_u32(text, out) && out <= MAX_BOOT_DATA; }

// Stores one option and returns false when its value is bad. Fields may already have changed by
// then, for example a fault list may hold a new entry with default values, so the caller has to
// stop at the first false, as parse_options does.
bool apply_option(int id, std::string_view arg, Options &o) {
    FaultOptions &f = o.faults;
    switch (id) {
    case OPT_FLASH: o.flash = std::string(arg); return !o.flash.empty();
    case OPT_AP_SIZE: return parse_u32(arg, o.ap_size);
    case OPT_CP_SIZE: return parse_u32(arg, o.cp_size);
    case OPT_CP_BASE: return parse_u32(arg, o.cp_base);
    case OPT_LINK: o.link = std::string(arg); return !o.link.empty();
    case OPT_RECORD: o.record = std::string(arg); return !o.record.empty();
    case OPT_REPLAY: o.replay = std::string(arg); return !o.replay.empty();
    case OPT_WIRE: o.wire = std::string(arg); return !o.wire.empty();
    case OPT_DL_BAUD: return parse_u32(arg, o.dl_baud) && o.dl_baud != 0;
    case OPT_APP: o.app = true; return true;
    case OPT_APP_BAUD: return parse_u32(arg, o.app_baud) && o.app_baud != 0;
    case OPT_AGENT_RUNNING: return parse_u32(arg, o.agent_running_baud) && o.agent_running_baud != 0;
    case OPT_GRANT:
        // Sets both stages, so order matters: --grant 4096 --grant-agent 512 gives the boot ROM
        // 4096 and the agent 512, while the reverse order gives both 4096.
        if (!parse_grant(arg, o.grant_rom)) return false;
        o.grant_agent = o.grant_rom;
        return true;
    case OPT_GRANT_ROM: return parse_grant(arg, o.grant_rom);
    case OPT_GRANT_AGENT: return parse_grant(arg, o.grant_agent);
    case OPT_GRANT_EXACT: {
        // Parsed into a local first, so the optional is set only by a good number. Unlike the
        // other grants it has no upper limit besides 32 bits.
        uint32_t v = 0;
        if (!parse_u32(arg, v)) return false;
        f.grant_exact = v;
        return true;
    }
    case OPT_LINE_RATE: o.line_rate = true; return true;
    case OPT_TURNAROUND: return parse_u32(arg, o.turnaround_us);
    case OPT_SILENT: f.silent = true; return true;
    // emplace starts from the defaults each time, so giving the option again replaces the earlier
    // trigger entirely.
    case OPT_SILENT_AFTER: return parse_trigger(arg, f.silent_after.emplace());
    case OPT_HANGUP_AFTER: return parse_trigger(arg, f.hangup_after.emplace());
    // emplace_back adds an entry, so this option and the other list faults can be repeated and
    // their entries add up.
    case OPT_REFUSE: return parse_cmd_fault(arg, f.refuse.emplace_back());
    case OPT_REFUSE_ADDR: return parse_u32(arg, f.refuse_addr.emplace_back());
    case OPT_CORRUPT_CRC: return parse_cmd_fault(arg, f.corrupt_crc.emplace_back());
    case OPT_WRONG_ECHO: return parse_cmd_fault(arg, f.wrong_echo.emplace_back());
    case OPT_SHORT_ANSWER: return parse_cmd_fault(arg, f.short_answer.emplace_back());
    case OPT_LATE: return parse_late(arg, f.late.emplace_back());
    case OPT_STRAY: return parse_cmd_fault(arg, f.stray.emplace_back());
    case OPT_SILENT_AT: return parse_cmd_at(arg, f.silent_at.emplace());
    case OPT_HANGUP_AT: return parse_cmd_at(arg, f.hangup_at.emplace());
    case OPT_SHORT_READ: return parse_short_read(arg, f.short_read.emplace());
    case OPT_BURN_STATUS: {
        uint32_t v = 0;
        if (!parse_u32(arg, v)) return false;
        f.burn_status = v;
        return true;
    }
    case OPT_DROP_DL_FIFTH: f.drop_dl_fifth = true; return true;
    case OPT_HANDSHAKE_FROM: return parse_u32(arg, f.handshake_from) && f.handshake_from != 0;
    case OPT_NOISE_BER: return parse_noise(arg, o.noise);
    // parse_noise touches only ber and rate, so the seed survives whichever of the two options
    // comes first.
    case OPT_SEED: return parse_u64(arg, o.noise.seed);
    default: return false;
    }
}

}  // namespace

// The defaults, limits and name lists in this text are written by hand. A change to
// LATE_ANSWER_MS, DEFAULT_NOISE_SEED, CMD_KIND_NAMES or EVENT_NAMES has to be repeated here.
const char *usage_text() {
    return "usage: quillo-sim [options]\n"
           "Plays the device on a pseudo-terminal: prints \"PORT <slave path>\" when ready and runs\n"
           "until SIGTERM or SIGINT. Numbers are decimal or 0x-prefixed hexadecimal.\n"
           "\n"
           "  --flash FILE        flash model file, created when missing, kept across runs\n"
           "                      (AP flash, then CP flash, each byte stored complemented)\n"
           "  --ap-size N         AP flash size (default 0x1000000)\n"
           "  --cp-size N         CP flash size (default 0x1000000)\n"
           "  --cp-base ADDR      address of the CP flash for erase and read (default 0x80000000)\n"
           "  --link PATH         also make a symlink PATH to the slave\n"
           "  --record FILE       append one line per event, flushed per line\n"
           "  --dl-baud N         rate the boot ROM expects (default 115200)\n"
           "  --app               start in the application: answer an AT line with OK, then enter\n"
           "                      the boot ROM\n"
           "  --app-baud N        rate the application listens at (default: any rate)\n"
           "  --agent-running N   start in the agent at rate N, as a burn without reset leaves the\n"
           "                      board: the boot ROM's sync goes unanswered\n"
           "  --grant N           block size granted, min(N, remaining), both stages (default 4096,\n"
           "                      at most 0x10010)\n"
           "  --grant-rom N       the same for the boot ROM only\n"
           "  --grant-agent N     the same for the agent only\n"
           "  --grant-exact N     fault: grant exactly N whatever remains (0 included)\n"
           "  --line-rate         pace bytes at baud/10 bytes per second in both directions\n"
           "  --turnaround-us N   delay before each answer (default 0)\n"
           "  --wire FILE         write every byte received (\"> <hex>\") and sent (\"< <hex>\"),\n"
           "                      one line per read or write, flushed per line\n"
           "  --replay FILE       play the device from a wire trace (pcapng) instead of the model:\n"
           "                      the host must send the trace's outbound bytes in order; what the\n"
           "                      trace shows arriving after them is sent as late as it came then;\n"
           "                      the first byte off the trace is recorded as replay_mismatch, and\n"
           "                      the device is silent from then on. Takes only --link, --record\n"
           "                      and --wire besides\n"
           "  --help              show this text\n"
           "  -v, --version       print the version\n"
           "\n"
           "Faults:\n"
           "  --silent                       never answer anything\n"
           "  --silent-after EVENT[:N]       go silent after the N-th (default 1st) event EVENT\n"
           "  --refuse CMD[:N[:COUNT]]       answer state 1 to the N-th command CMD, COUNT times\n"
           "  --refuse-addr ADDR             answer state 1 to every erase and memory read at ADDR\n"
           "  --corrupt-crc CMD[:N[:COUNT]]  corrupt the CRC-32 of those answers\n"
           "  --wrong-echo CMD[:N[:COUNT]]   answer those with a wrong echo\n"
           "  --short-read BYTES[:N]         answer the N-th memory read with only BYTES data bytes\n"
           "  --burn-status V                report V as burn status\n"
           "  --drop-dl-fifth                DL handshake answers only the 4 echo bytes\n"
           "  --handshake-from N             leave the first N-1 bursts of every handshake unanswered\n"
           "  --hangup-after EVENT[:N]       close the line and exit after the N-th event EVENT\n"
           "  --short-answer CMD[:N[:COUNT]] answer those one byte short (a handshake: 3 echo bytes)\n"
           "  --late CMD[:N[:COUNT[:MS]]]    send those answers MS (default 100) ms late\n"
           "  --stray CMD[:N[:COUNT]]        follow those answers (a handshake: its echo) with 3 stray\n"
           "                                 bytes, A5 5A A5\n"
           "  --silent-at CMD[:N]            leave the N-th command CMD unanswered and go silent;\n"
           "                                 records \"silent cmd=CMD\"\n"
           "  --hangup-at CMD[:N]            close the line and exit instead of answering it\n"
           "  --noise-ber P[@RATE]           flip each bit on the line with probability P, both ways,\n"
           "                                 only while the line runs at RATE when given; records\n"
           "                                 \"noise to=device|host bit=N\" per flip (N counts that\n"
           "                                 direction's bits exposed to the noise, from 0)\n"
           "  --seed N                       seed of the noise (default 1): the same seed and the\n"
           "                                 same traffic flip the same bits\n"
           "\n"
           "CMD: version sel verify data-head data done burn-one burn-status erase read reset\n"
           "     dl-sync ab-sync lpc-sync\n"
           "EVENT: wrong_baud at dl_sync ab_sync lpc_sync header agent_boot block transfer burn_one\n"
           "       burn_status image erase read reset\n";
}

ParseResult parse_options(int argc, char **argv, Options &opts, std::string &error) {
    // getopt keeps its position in globals; this makes each call start at the first argument.
    optind = 1;
    opterr = 0;
    int id = 0;
    int long_index = -1;
    std::vector<int> given;
    while ((id = getopt_long(argc, argv, "v", LONG_OPTIONS, &long_index)) != -1) {
        // Acts at once, so arguments after --help are not looked at, while a bad one before it is
        // still reported.
        if (id == OPT_HELP) return ParseResult::Help;
        if (id == OPT_VERSION || id == 'v') return ParseResult::Version;
        if (id == '?' || id == ':') {
            error = std::string("unknown option or missing value: ") + (optind > 0 ? argv[optind - 1] : "");
            return ParseResult::Error;
        }
        // optarg is null for options without a value, and a string_view must not be built from
        // null.
        const std::string_view arg = optarg ? optarg : "";
        if (!apply_option(id, arg, opts)) {
            // long_index is valid here: the only short option, v, has already returned, so the id
            // came from the table.
            error = std::string("bad value for --") + LONG_OPTIONS[long_index].name + ": " + std::string(arg);
            return ParseResult::Error;
        }
        given.push_back(id);
        long_index = -1;
    }
    // getopt_long moves plain arguments to the end, so whatever is left from optind on is neither
    // an option nor its value.
    if (optind < argc) {
        error = std::string("unexpected argument: ") + argv[optind];
        return ParseResult::Error;
    }
    // The trace decides every answer: a model option would be silently ignored.
    if (!opts.replay.empty()) {
        for (const int g : given) {
            if (g == OPT_REPLAY || g == OPT_LINK || g == OPT_RECORD || g == OPT_WIRE) continue;
            // Only the id was kept, so the name is looked up again in the table. The first
            // offending option in the order typed is the one reported.
            for (const option *o = LONG_OPTIONS; o->name; ++o)
                if (o->val == g) error = std::string("--") + o->name + " models the device; it cannot go with --replay";
            return ParseResult::Error;
        }
    }
    if (opts.app && opts.agent_running_baud != 0) {
        error = "--app and --agent-running are two starting states";
        return ParseResult::Error;
    }
    // Added in 64 bits: 0x80000000 plus 0x80000000 would wrap to 0 in 32 bits and be refused. One
    // flash alone may be empty.
    if (static_cast<uint64_t>(opts.ap_size) + opts.cp_size == 0) {
        error = "the flash has no size";
        return ParseResult::Error;
    }
    // A base equal to the AP size passes: with --ap-size 0x1000000, a base of 0x1000000 is
    // accepted and 0xFFFFFF is refused.
    if (opts.cp_base < opts.ap_size) {
        error = "--cp-base lies inside the AP flash";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

}  // namespace sim
