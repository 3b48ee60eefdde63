// End to end: traces that the real Quillo records (QUILLO_TRACE) against
// quillo-sim, read back by tshark through tools/wireshark/quillo.lua.
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "e2e_fixture.h"

namespace {

const std::string DISSECTOR = QUILLO_SOURCE_DIR "/tools/wireshark/quillo.lua";

// The fields every run asks for.
const std::vector<std::string> FIELDS = {
    "frame.number", "frame.p2p_dir", "frame.interface_id", "quillo.kind", "quillo.stage", "quillo.framing",
    "quillo.set", "quillo.cmd", "quillo.len", "quillo.state", "quillo.pieces", "quillo.addr", "quillo.mem_len",
    "quillo.image_id", "quillo.at", "quillo.handshake", "quillo.checksum.status", "quillo.crc8.status",
    "quillo.crc32.status", "quillo.truncated", "quillo.hdr.image_id", "quillo.hdr.selfdigest.status",
    "quillo.data", "quillo.rest_of", "quillo.run.command", "quillo.run.version", "quillo.run.config",
    "quillo.run.config_text", "_ws.expert.severity", "_ws.lua.text",
};

const std::vector<std::string> CHECK_STATUSES = {"quillo.checksum.status", "quillo.crc8.status",
                                                 "quillo.crc32.status", "quillo.hdr.selfdigest.status"};

// One packet as tshark shows it: every value of each field (a packet that
// completes several units holds one value per unit).
struct Packet {
    std::map<std::string, std::vector<std::string>> values;
    const std::vector<std::string> &operator[](const std::string &field) const {
        static const std::vector<std::string> none;
        const auto it = values.find(field);
        return it == values.end() ? none : it->second;
    }
    std::string one(const std::string &field) const {
        const auto &v = (*this)[field];
        return v.empty() ? "" : v.front();
    }
    int number() const { return std::stoi(one("frame.number")); }
    bool inbound() const { return one("frame.p2p_dir") == "1"; }
};

std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) out.push_back(item);
    if (!text.empty() && text.back() == sep) out.emplace_back();
    return out;
}

// tshark from PATH; scripts/setup.sh installs it, so a missing one is a failure.
std::string find_tshark() {
    const char *path = std::getenv("PATH");
    for (const auto &dir : split(path ? path : "/usr/bin", ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/tshark";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// tshark with this working copy of the dissector, in a home of its own (no
// personal plugins) and, where tshark honours it (not as root), without the
// global plugins: an installed copy loads first and hands over to this one.
// The packets that say how the run was started (kind "run") go to `runs`,
// not among the traffic's.
void dissect(const std::string &trace, std::vector<Packet> &packets, std::vector<Packet> *runs = nullptr) {
    const std::string tshark = find_tshark();
    ASSERT_FALSE(tshark.empty()) << "tshark is missing: scripts/setup.sh installs it";
    const std::string home = trace + ".tshark-home";
    qt::fs::create_directories(home + "/no-plugins");
    std::vector<std::string> args = {"HOME=" + home, "WIRESHARK_PLUGIN_DIR=" + home + "/no-plugins", tshark,
                                     "-X", "lua_script:" + DISSECTOR, "-r", trace, "-T", "fields",
                                     "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=,"};
    for (const auto &f : FIELDS) {
        args.push_back("-e");
        args.push_back(f);
    }
    const qt::RunResult r = qt::run_program("/usr/bin/env", args);
    ASSERT_EQ(r.status, 0) << r.err;
    // stderr may hold tshark's warning about running as root; a script that
    // did not load leaves a Lua error there.
    ASSERT_EQ(r.err.find("Lua"), std::string::npos) << r.err;
    packets.clear();
    for (const auto &line : qt::lines_of(r.out)) {
        const auto cols = split(line, '\t');
        ASSERT_EQ(cols.size(), FIELDS.size()) << line;
        Packet p;
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (!cols[i].empty()) p.values[FIELDS[i]] = split(cols[i], ',');
        ASSERT_TRUE(p.one("_ws.lua.text").empty()) << "frame " << p.one("frame.number") << ": "
                                                   << p.one("_ws.lua.text");
        if (p.one("quillo.kind") == "run") {
            if (runs) runs->push_back(std::move(p));
            continue;
        }
        packets.push_back(std::move(p));
    }
    ASSERT_FALSE(packets.empty()) << "tshark showed no packets of " << trace;
}

// The packets that complete one unit of `kind`.
std::vector<const Packet *> of_kind(const std::vector<Packet> &packets, const std::string &kind) {
    std::vector<const Packet *> out;
    for (const auto &p : packets)
        if (p.one("quillo.kind") == kind) out.push_back(&p);
    return out;
}

// The check-value verdicts in the trace: frame number -> "ok"/"bad" per check.
std::map<int, std::vector<std::string>> verdicts(const std::vector<Packet> &packets) {
    std::map<int, std::vector<std::string>> out;
    for (const auto &p : packets)
        for (const auto &f : CHECK_STATUSES)
            for (const auto &v : p[f]) out[p.number()].push_back(f + "=" + v);
    return out;
}

std::size_t count_verdict(const std::vector<Packet> &packets, const std::string &field, const std::string &value) {
    std::size_t n = 0;
    for (const auto &p : packets)
        for (const auto &v : p[field]) n += v == value;
    return n;
}

// A clean trace: one unit per packet at most, none cut short or unrecognised,
// every check value right.
void expect_clean(const std::vector<Packet> &packets) {
    for (const auto &p : packets) {
        EXPECT_LE(p["quillo.kind"].size(), 1u) << "frame " << p.number();
        EXPECT_TRUE(p["quillo.truncated"].empty()) << "frame " << p.number();
        for (const auto &k : p["quillo.kind"]) EXPECT_NE(k, "junk") << "frame " << p.number();
        for (const auto &f : CHECK_STATUSES)
            for (const auto &v : p[f]) EXPECT_EQ(v, "ok") << f << " in frame " << p.number();
    }
}

std::string hex_of(const std::vector<uint8_t> &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (const uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// The enhanced packet blocks of a trace file, in order: where their data lie.
struct Epb {
    std::size_t data_offset = 0;
    uint32_t interface = 0;
    std::vector<uint8_t> bytes;
};

uint32_t le32_at(const std::vector<uint8_t> &b, std::size_t off) {
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

std::vector<Epb> packet_blocks(const std::vector<uint8_t> &file) {
    std::vector<Epb> out;
    for (std::size_t off = 0; off + 12 <= file.size();) {
        const uint32_t type = le32_at(file, off);
        const uint32_t total = le32_at(file, off + 4);
        if (total < 12 || off + total > file.size()) break;
        if (type == 6) {
            Epb e;
            e.interface = le32_at(file, off + 8);
            const uint32_t caplen = le32_at(file, off + 20);
            e.data_offset = off + 28;
            e.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(e.data_offset),
                           file.begin() + static_cast<std::ptrdiff_t>(e.data_offset + caplen));
            out.push_back(std::move(e));
        }
        off += total;
    }
    return out;
}

bool begins_with(const std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

class TraceDissectorTest : public e2e::DeviceTest {
protected:
    // Quillo's run with the trace written to `name`.pcapng.
    std::string capture(const std::string &name, const std::vector<std::string> &action) {
        const std::string trace = dir_.file(name + ".pcapng");
        setenv("QUILLO_TRACE", trace.c_str(), 1);
        const qt::RunResult r = quillo(action);
        unsetenv("QUILLO_TRACE");
        EXPECT_EQ(r.status, 0) << e2e::shown(r) << e2e::events_text(*sim_);
        return trace;
    }
};

// A burn with reset: both framings, both command sets, every frame and check
// value decoded, answers rebuilt from the pieces the host read them in.
TEST_F(TraceDissectorTest, BurnWithResetDecodesBothStagesAndEveryCheckIsOk) {
    add_image(e2e::KIND_AP, 0x100000, 70000);
    start_sim();
    std::vector<Packet> pk;
    ASSERT_NO_FATAL_FAILURE(dissect(capture("burn", {"-b", "AP", "-r"}), pk));
    expect_clean(pk);

    // The boot ROM first: a DL handshake, its echo and the fifth zero byte.
    const auto units = [&] {
        std::vector<const Packet *> v;
        for (const auto &p : pk)
            if (!p["quillo.kind"].empty()) v.push_back(&p);
        return v;
    }();
    ASSERT_GE(units.size(), 3u);
    EXPECT_EQ(units[0]->one("quillo.kind"), "handshake");
    EXPECT_EQ(units[0]->one("quillo.handshake"), "dl");
    EXPECT_EQ(units[0]->one("quillo.stage"), "rom");

    // The framing follows the stage: the boot ROM's frames carry no CRC, the agent's do.
    std::set<std::string> rom_cmds, agent_cmds, lpc_cmds;
    for (const auto &p : pk) {
        const std::string kind = p.one("quillo.kind");
        if (kind != "command" && kind != "answer") continue;
        const std::string stage = p.one("quillo.stage"), set = p.one("quillo.set");
        if (set == "lpc") {
            EXPECT_EQ(stage, "agent") << "frame " << p.number();
            EXPECT_EQ(p.one("quillo.framing"), "crc") << "frame " << p.number();
        } else {
            EXPECT_EQ(p.one("quillo.framing"), stage == "rom" ? "dl-boot" : "crc") << "frame " << p.number();
        }
        if (stage == "rom") {
            EXPECT_TRUE(p["quillo.crc32.status"].empty()) << "frame " << p.number();
        }
        if (kind == "command") {
            (set == "lpc" ? lpc_cmds : stage == "rom" ? rom_cmds : agent_cmds).insert(p.one("quillo.cmd"));
        } else {
            EXPECT_EQ(p.one("quillo.state"), "0") << "frame " << p.number();
        }
    }
    const std::set<std::string> boot = {"0x20", "0x21", "0x22", "0x31", "0x32", "0x3a"};
    EXPECT_EQ(rom_cmds, boot);
    EXPECT_EQ(agent_cmds, boot);
    EXPECT_EQ(lpc_cmds, (std::set<std::string>{"0x42", "0x44", "0xaa"}));
    EXPECT_EQ(of_kind(pk, "command").size(), of_kind(pk, "answer").size());
    EXPECT_EQ(of_kind(pk, "fifth").size(), 2u);  // the agent download has two DL handshakes

    // Each answer completes in the packet of its last piece: head, then the
    // data, then the CRC-32 in the agent's framing.
    std::size_t split_answers = 0;
    for (const Packet *a : of_kind(pk, "answer")) {
        const bool crc = a->one("quillo.framing") == "crc";
        const int expected = 1 + (a->one("quillo.len") != "0") + crc;
        const std::string pieces = a->one("quillo.pieces");
        EXPECT_EQ(pieces.empty() ? 1 : std::stoi(pieces), expected) << "frame " << a->number();
        if (expected > 1) ++split_answers;
        if (crc) {
            EXPECT_EQ(a->one("quillo.crc32.status"), "ok") << "frame " << a->number();
        }
    }
    EXPECT_GT(split_answers, 10u);

    // Every data block the device took is one download-data frame; the two in
    // the boot ROM's framing carry the additive checksum.
    std::size_t data_frames = 0;
    for (const Packet *c : of_kind(pk, "command")) data_frames += c->one("quillo.cmd") == "0x32";
    EXPECT_EQ(data_frames, sim_->events("block").size());
    EXPECT_EQ(count_verdict(pk, "quillo.checksum.status", "ok"), 2u);
    EXPECT_GT(count_verdict(pk, "quillo.crc8.status", "ok"), 0u);

    // The two image headers: the agent boot's and the AP image's, each with its digest right.
    std::vector<std::string> headers;
    for (const auto &p : pk)
        for (const auto &id : p["quillo.hdr.image_id"]) headers.push_back(id);
    EXPECT_EQ(headers, (std::vector<std::string>{"0x4f424d49", "0x444b4249"}));
    EXPECT_EQ(count_verdict(pk, "quillo.hdr.selfdigest.status", "ok"), 2u);
    for (const Packet *c : of_kind(pk, "command")) {
        if (c->one("quillo.cmd") == "0x42") {
            EXPECT_EQ(c->one("quillo.image_id"), "0x444b4249");
        }
    }
}

// One bit flipped inside the checked bytes of three frames: the additive
// checksum of an agent-boot block, the CRC-32 of an image block, and the
// CRC-32 of an answer read in three pieces go bad there and nowhere else.
TEST_F(TraceDissectorTest, FlippedBitsMakeOnlyTheirFramesChecksBad) {
    add_image(e2e::KIND_AP, 0x100000, 20000);
    start_sim();
    const std::string trace = capture("burn", {"-b", "AP"});
    std::vector<uint8_t> file = qt::read_bytes(trace);
    const auto blocks = packet_blocks(file);

    int agent_block = 0, image_block = 0, sel_answer = 0;  // frame numbers, 1-based
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Epb &b = blocks[i];
        const int frame = static_cast<int>(i) + 1;
        if (b.interface == 0 && !agent_block && begins_with(b.bytes, {0x32, 0x00, 0xCD, 0x32}) &&
            b.bytes.size() > 8 + 272 + 4)
            agent_block = frame;
        if (b.interface == 1 && !image_block && begins_with(b.bytes, {0x32, 0x00, 0xCD, 0x32}) &&
            b.bytes.size() == 8 + 4096 + 4)
            image_block = frame;
        // The agent's answer to select image: head, its 4 data bytes, its CRC-32.
        if (b.interface == 1 && !sel_answer && b.bytes == std::vector<uint8_t>{0x21, 0x00, 0xCD, 0x32, 0x00, 0x04})
            sel_answer = frame;
    }
    ASSERT_TRUE(agent_block && image_block && sel_answer) << agent_block << " " << image_block << " " << sel_answer;
    file[blocks[agent_block - 1].data_offset + 8 + 1000] ^= 0x10;
    file[blocks[image_block - 1].data_offset + 8 + 2000] ^= 0x01;
    file[blocks[sel_answer].data_offset + 2] ^= 0x80;  // the data piece
    const std::string flipped = dir_.file("flipped.pcapng");
    qt::write_bytes(flipped, file);

    std::vector<Packet> pk;
    ASSERT_NO_FATAL_FAILURE(dissect(flipped, pk));
    std::map<int, std::vector<std::string>> bad;
    for (const auto &[frame, checks] : verdicts(pk))
        for (const auto &c : checks)
            if (c.size() > 4 && c.compare(c.size() - 4, 4, "=bad") == 0) bad[frame].push_back(c);
    const std::map<int, std::vector<std::string>> expected = {
        {agent_block, {"quillo.checksum.status=bad"}},
        {image_block, {"quillo.crc32.status=bad"}},
        {sel_answer + 2, {"quillo.crc32.status=bad"}},  // completed by its CRC piece
    };
    EXPECT_EQ(bad, expected);
    // The flips leave the framing alone: every other unit decodes as before.
    const auto frame = [&](int n) {
        const auto it = std::find_if(pk.begin(), pk.end(), [&](const Packet &p) { return p.number() == n; });
        return it == pk.end() ? Packet{} : *it;
    };
    EXPECT_EQ(frame(image_block).one("quillo.crc8.status"), "ok");
    EXPECT_EQ(frame(sel_answer + 2).one("quillo.pieces"), "3");
    EXPECT_TRUE(of_kind(pk, "junk").empty());
}

// Erase and memory read through an agent already running (-s): LPC requests
// with their ranges, and answers whose data are what the flash holds.
TEST_F(TraceDissectorTest, EraseAndReadMemoryShowRangesAndData) {
    const auto image = add_image(e2e::KIND_AP, 0x100000, 1000);
    start_sim();
    ASSERT_EQ(quillo({"-b", "AP"}).status, 0);
    std::vector<Packet> erase, read;
    ASSERT_NO_FATAL_FAILURE(dissect(capture("erase", {"-s", "-e", "0 20000"}), erase));
    const std::string out = dir_.file("mem.bin");
    ASSERT_NO_FATAL_FAILURE(dissect(capture("read", {"-s", "-R", "100000 12c " + out}), read));
    expect_clean(erase);
    expect_clean(read);

    // Without the agent download the stage comes from the LPC handshake.
    EXPECT_EQ(erase.front().one("quillo.handshake"), "lpc");
    EXPECT_EQ(erase.front().one("quillo.stage"), "agent");

    std::vector<std::pair<std::string, std::string>> ranges;
    for (const Packet *c : of_kind(erase, "command")) {
        EXPECT_EQ(c->one("quillo.cmd"), "0x10");
        ranges.emplace_back(c->one("quillo.addr"), c->one("quillo.mem_len"));
    }
    EXPECT_EQ(ranges, (std::vector<std::pair<std::string, std::string>>{{"0x00000000", "0x00010000"},
                                                                        {"0x00010000", "0x00010000"}}));
    for (const Packet *a : of_kind(erase, "answer")) EXPECT_EQ(a->one("quillo.state"), "0");

    ranges.clear();
    for (const Packet *c : of_kind(read, "command")) {
        EXPECT_EQ(c->one("quillo.cmd"), "0x21");
        ranges.emplace_back(c->one("quillo.addr"), c->one("quillo.mem_len"));
    }
    EXPECT_EQ(ranges, (std::vector<std::pair<std::string, std::string>>{{"0x00100000", "0x000000f0"},
                                                                        {"0x001000f0", "0x0000003c"}}));
    std::string data;
    for (const Packet *a : of_kind(read, "answer")) {
        EXPECT_EQ(a->one("quillo.pieces"), "3");
        data += a->one("quillo.data");
    }
    EXPECT_EQ(data, hex_of(std::vector<uint8_t>(image.begin(), image.begin() + 300)));
    EXPECT_EQ(data, hex_of(qt::read_bytes(out)));
}

// The AT reset of an application: the line and its answer before the boot
// ROM's handshake, on a port opening of their own.
TEST_F(TraceDissectorTest, AtResetShowsLineAndAnswerBeforeTheBootRom) {
    ini_.set("control", "detect", "1").set("control", "atreset", "AT+QRST");
    start_sim({"--app"});
    std::vector<Packet> pk;
    ASSERT_NO_FATAL_FAILURE(dissect(capture("at", {"-e", "0 10000"}), pk));
    expect_clean(pk);
    ASSERT_GE(pk.size(), 3u);
    EXPECT_EQ(pk[0].one("quillo.kind"), "at");
    EXPECT_EQ(pk[0].one("quillo.at"), "AT+QRST");
    EXPECT_FALSE(pk[0].inbound());
    EXPECT_EQ(pk[1].one("quillo.kind"), "at-answer");
    EXPECT_EQ(pk[1].one("quillo.at"), "OK");
    EXPECT_TRUE(pk[1].inbound());
    EXPECT_EQ(pk[2].one("quillo.handshake"), "dl");
    EXPECT_EQ(pk[2].one("quillo.stage"), "rom");
    EXPECT_NE(pk[2].one("frame.interface_id"), pk[0].one("frame.interface_id"));
    EXPECT_EQ(of_kind(pk, "at").size(), 1u);
}

// A refused erase, whose CRC-32 the host does not read, and an erase answer
// with a damaged CRC-32: each shows as what it is, and the retries are clean.
TEST_F(TraceDissectorTest, RefusedAnswerAndCorruptCrcAreShown) {
    start_sim({"--refuse", "erase", "--corrupt-crc", "erase:2"});
    std::vector<Packet> pk;
    ASSERT_NO_FATAL_FAILURE(dissect(capture("faults", {"-e", "0 20000"}), pk));

    std::size_t refused = 0;
    for (const auto &p : pk) {
        const auto &kinds = p["quillo.kind"];
        for (const auto &k : kinds) EXPECT_NE(k, "junk") << "frame " << p.number();
        if (p.one("quillo.state") != "1") continue;
        ++refused;
        // A whole answer as the host read it, in the packet of its head; the
        // host reads the rest of a refused erase on its own, next.
        EXPECT_EQ(kinds, std::vector<std::string>{"answer"}) << "frame " << p.number();
        EXPECT_EQ(p.one("quillo.cmd"), "0x10");
        EXPECT_EQ(p.one("quillo.truncated"), "");
        EXPECT_TRUE(p["quillo.crc32.status"].empty());
        const auto rest = std::find_if(pk.begin(), pk.end(), [&](const Packet &q) { return q.number() == p.number() + 1; });
        ASSERT_NE(rest, pk.end());
        EXPECT_EQ(rest->one("quillo.kind"), "refusal-rest");
        EXPECT_EQ(rest->one("quillo.rest_of"), std::to_string(p.number()));
        EXPECT_EQ(rest->one("quillo.crc32.status"), "ok");
    }
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(count_verdict(pk, "quillo.crc32.status", "bad"), 1u);
    for (const Packet *a : of_kind(pk, "answer")) {
        if (a->one("quillo.crc32.status") == "bad") {
            EXPECT_EQ(a->one("quillo.cmd"), "0x10");
            EXPECT_EQ(a->one("quillo.state"), "0");
        }
    }
    EXPECT_EQ(count_verdict(pk, "quillo.checksum.status", "bad") + count_verdict(pk, "quillo.crc8.status", "bad"), 0u);
    // The device erased the first piece twice (its answer with the bad CRC-32, then the retry's), then the second.
    EXPECT_EQ(sim_->events("erase").size(), 3u);
}

}  // namespace

namespace {

// A burn-status refused once: the host reads its head and moves on. That is
// the whole answer as read, in the packet it came in, with no warning; and
// the run's origin is shown from its packet.
TEST_F(TraceDissectorTest, ARefusalReadWithoutItsCrcIsAWholeRefusedAnswer) {
    add_image(e2e::KIND_AP, 0, 0x1000);
    start_sim({"--refuse", "burn-status:1"});
    std::vector<Packet> pk, runs;
    const std::string trace = capture("refused", {"-b", "AP"});
    ASSERT_NO_FATAL_FAILURE(dissect(trace, pk, &runs));

    std::vector<const Packet *> refused;
    for (const auto &p : pk)
        if (p.one("quillo.state") == "1") refused.push_back(&p);
    ASSERT_EQ(refused.size(), 1u);
    const Packet &r = *refused.front();
    EXPECT_TRUE(r.inbound());
    EXPECT_EQ(r["quillo.kind"], std::vector<std::string>{"answer"});
    EXPECT_EQ(r.one("quillo.cmd"), "0x44");
    EXPECT_EQ(r.one("quillo.len"), "0");
    EXPECT_EQ(r.one("quillo.truncated"), "");
    for (const auto &sev : r["_ws.expert.severity"]) EXPECT_LT(std::stol(sev), 0x00600000L) << "a warning or worse";
    // The next packet the host sends is the retry, decoded on its own.
    const auto next = std::find_if(pk.begin(), pk.end(), [&](const Packet &p) { return p.number() == r.number() + 1; });
    ASSERT_NE(next, pk.end());
    EXPECT_EQ(next->one("quillo.kind"), "command");
    EXPECT_EQ(next->one("quillo.truncated"), "");

    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].number(), 1);
    EXPECT_EQ(runs[0].one("quillo.run.command").rfind(std::string(QUILLO_BIN) + " -p " + sim_->port() + " -c ", 0),
              0u);
    EXPECT_EQ(runs[0].one("quillo.run.command").substr(runs[0].one("quillo.run.command").size() - 6), " -b AP");
    EXPECT_EQ(runs[0].one("quillo.run.version").rfind("Quillo V", 0), 0u);
    EXPECT_EQ(runs[0].one("quillo.run.config").rfind(cfg() + " sha256 ", 0), 0u);
    EXPECT_EQ(runs[0].one("quillo.run.config_text"), "");
}

}  // namespace
