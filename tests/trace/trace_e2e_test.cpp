// Wire traces of real runs: Quillo against quillo-sim with QUILLO_TRACE set,
// read back by quillo-trace and by its decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "pcapng_reader.h"
#include "trace_decoder.h"
#include "wire_records.h"

namespace {

using Bytes = std::vector<uint8_t>;
using e2e::shown;
using trace_decode::Decoded;
using trace_decode::Dir;
using trace_decode::Framing;
using trace_decode::UnitKind;

constexpr uint32_t GRANT = 4096;  // quillo-sim's block grant
// An image goes out in chunks of this size, each with its own handshake and base information, and
// a chunk is split further into blocks of GRANT bytes.
constexpr uint32_t CHUNK = 0x10000;
// Smaller than GRANT, so a header always travels in one data frame.
// TheCaptureHoldsExactlyTheBytesSent relies on this when it recognises headers frame by frame.
constexpr uint32_t HEADER_LEN = 272;
constexpr uint32_t AGENT_LEN = 3000;  // the fixture's agent boot

// The run's children inherit QUILLO_TRACE while this lives.
class TraceEnv {
public:
    // Overwrites a value already set in the environment, so a trace path from the caller's shell
    // cannot take the test's place.
    explicit TraceEnv(const std::string &path) { setenv("QUILLO_TRACE", path.c_str(), 1); }
    // Runs on an early return as well, so programs started later in the same test process do not
    // write a trace.
    ~TraceEnv() { unsetenv("QUILLO_TRACE"); }
    // A copy would unset the variable at its own end, while the first object still needs it.
    TraceEnv(const TraceEnv &) = delete;
    TraceEnv &operator=(const TraceEnv &) = delete;
};

// The lines a clean run shows, as "> name" and "< name".
struct Expected {
    std::vector<std::string> lines;
    void open() { lines.push_back("open"); }
    void exchange(const std::string &cmd) {
        lines.push_back("> " + cmd);
        lines.push_back("< answer " + cmd);
    }
    // The host writes two words per handshake but the decoder shows them as one line, so a
    // handshake adds two lines here and not three.
    void sync(const std::string &kind) {
        lines.push_back("> sync " + kind);
        lines.push_back("< echo " + kind);
    }
    void base_info() {
        exchange("get-version");
        exchange("sel-image");
        exchange("verify-image");
    }
    // Announcement and block while data remain (one frame when the grant covers it all), then done.
    void transfer(uint32_t size) {
        // A block is the smaller of what is left and the grant. 65536 bytes give 16 pairs of
        // exchanges, 768 or 272 give one, and a size of 0 would leave only "done".
        for (uint32_t left = size; left != 0; left -= std::min(left, GRANT)) {
            exchange("data-head");
            exchange("download-data");
        }
        exchange("done");
    }
    // The agent boot goes down in two rounds, first its header and then its body, and each round
    // starts with a handshake and the base information. Other actions follow on the port opened
    // last.
    void agent_download() {
        open();
        sync("dl-boot");
        base_info();
        transfer(HEADER_LEN);
        sync("dl-boot");
        base_info();
        transfer(AGENT_LEN);
        open();  // at the agent's rate
    }
};

// Produces the same form as Expected: "> " for the host, "< " for the device and no prefix for
// "open".
std::vector<std::string> names(const Decoded &d) {
    std::vector<std::string> v;
    for (const auto &l : d.lines)
        v.push_back(std::string(l.dir == Dir::Host ? "> " : l.dir == Dir::Device ? "< " : "") + l.name);
    return v;
}

// The fields of the lines named `name`, in order.
std::vector<std::string> fields_of(const Decoded &d, const std::string &name) {
    std::vector<std::string> v;
    for (const auto &l : d.lines)
        if (l.name == name) v.push_back(l.fields);
    return v;
}

// The size is compared first, so the indexing is never reached for a short payload. Bytes 4 to 7
// hold 48 4D 49 54, which is 0x54494D48 low byte first, the image number that sel-image answers
// show as "(header)".
bool is_header(const Bytes &payload) {
    return payload.size() == HEADER_LEN && payload[4] == 0x48 && payload[5] == 0x4D && payload[6] == 0x49 &&
           payload[7] == 0x54;
}

// Runs Quillo with tracing on, reads the file back and keeps both the raw transfers and the
// decoded lines. The order is start_sim(), traced(), read_back(); wire_ and decoded_ describe the
// run read back last.
class Trace : public e2e::DeviceTest {
protected:
    // The variable is set only for the length of this call, so the quillo-trace runs in show() do
    // not inherit it.
    qt::RunResult traced(const std::vector<std::string> &action) {
        TraceEnv env(trace_);
        return quillo(action);
    }

    // An ASSERT leaves only this function, not the test. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a trace that was not read.
    void read_back() {
        std::string error;
        // Starts from an empty trace, as one test reads two runs back one after the other.
        wire_ = pcapng::Trace{};
        ASSERT_TRUE(pcapng::read_trace(trace_, wire_, error)) << error;
        ASSERT_TRUE(trace_decode::decode(wire_, decoded_, error)) << error;
    }

    // Every byte one way, in order, as the trace holds it.
    Bytes stream(bool inbound) const {
        Bytes s;
        for (const auto &t : wire_.transfers)
            if (t.inbound == inbound) s.insert(s.end(), t.bytes.begin(), t.bytes.end());
        return s;
    }

    // `s` must be the stream of the unit's own direction. The unit's offset is counted from the
    // start of the stream, and dataOffset from the start of the unit.
    static Bytes data_of(const Bytes &s, const trace_decode::Unit &u) {
        const auto at = s.begin() + static_cast<std::ptrdiff_t>(u.offset + u.dataOffset);
        return Bytes(at, at + static_cast<std::ptrdiff_t>(u.dataLen));
    }

    qt::RunResult show(const std::vector<std::string> &args) { return qt::run_program(QUILLO_TRACE_BIN, args); }

    // Not constant: the last test points it into a folder that does not exist before it starts the
    // run.
    std::string trace_ = dir_.file("wire.pcapng");
    pcapng::Trace wire_;
    Decoded decoded_;
};

TEST_F(Trace, BurnShowsEveryStepInOrder) {
    // 66304 bytes, one full chunk and a rest of 768, so the run shows both a chunk of many blocks
    // and one that needs less than a grant.
    const uint32_t size = CHUNK + 0x300;
    add_image(e2e::KIND_AP, 0, size);
    start_sim();
    const auto r = traced({"-b", "AP", "-r"});
    ASSERT_EQ(r.status, 0) << shown(r);
    ASSERT_NO_FATAL_FAILURE(read_back());

    Expected x;
    x.agent_download();
    x.sync("lpc");
    x.exchange("lpc burn-one");
    // Two handshakes follow each other here, each with its own echo, before the header is sent.
    // They are listed as two pairs and do not merge into one burst.
    x.sync("agent");
    x.sync("agent");
    x.base_info();
    x.transfer(HEADER_LEN);
    // Goes round twice for this size, with 65536 and then 768 bytes. The handshake and base
    // information come again for the second chunk.
    for (uint32_t done = 0; done < size; done += CHUNK) {
        x.sync("agent");
        x.base_info();
        x.transfer(std::min(CHUNK, size - done));
    }
    x.exchange("lpc burn-status");
    x.sync("lpc");
    x.exchange("lpc reset");
    EXPECT_EQ(names(decoded_), x.lines);

    // The boot ROM is spoken to at 115200 baud and the agent at 921600, so the port is opened
    // twice.
    const auto opens = fields_of(decoded_, "open");
    EXPECT_EQ(opens, (std::vector<std::string>{sim_->port() + " at 115200 baud", sim_->port() + " at 921600 baud"}));
    EXPECT_EQ(fields_of(decoded_, "answer sel-image"),
              (std::vector<std::string>{"state 0 image 0x54494d48 (header)", "state 0 image 0x4f424d49 (boot loader)",
                                        "state 0 image 0x54494d48 (header)", "state 0 image 0x444b4249 (AP)",
                                        "state 0 image 0x444b4249 (AP)"}));
    EXPECT_EQ(fields_of(decoded_, "lpc burn-one"), std::vector<std::string>{"image 0x444b4249 (AP) flash ap"});
    EXPECT_EQ(fields_of(decoded_, "answer lpc burn-status"), std::vector<std::string>{"state 0 status 0"});
    EXPECT_EQ(fields_of(decoded_, "answer lpc reset"), std::vector<std::string>{"state 0 \"ZzZzZzZz\""});
    const auto heads = fields_of(decoded_, "data-head");
    const auto grants = fields_of(decoded_, "answer data-head");
    // One announcement for the agent's header, one for its body, one for the image's header, 16
    // for the full chunk and one for the rest make 20. The full chunk therefore starts at index 3,
    // and the next announcement is down by one grant, to 61440.
    ASSERT_EQ(heads.size(), 20u);
    EXPECT_EQ(heads[3], "remaining 65536");
    EXPECT_EQ(heads[4], "remaining 61440");
    EXPECT_EQ(grants[3], "state 0 granted 4096");
    EXPECT_EQ(heads.back(), "remaining 768");
    // The device grants no more than was announced, so the last grant is 768 and not 4096.
    EXPECT_EQ(grants.back(), "state 0 granted 768");

    // The listing and its summary, from the program.
    const auto shownTrace = show({trace_});
    ASSERT_EQ(shownTrace.status, 0) << shownTrace.err;
    const auto lines = qt::lines_of(shownTrace.out);
    // The head says how the run was started; QUILLO_TRACE_CONFIG is not set, so no configuration text.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "command: " + std::string(QUILLO_BIN) + " -p " + sim_->port() + " -c " + cfg() + " -b AP -r");
    EXPECT_EQ(lines[1].rfind("version: Quillo V", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("config: " + cfg() + " sha256 ", 0), 0u) << lines[2];
    // The blank line ends the head, so the listing proper starts at lines[4].
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "  0.000000         open " + sim_->port() + " at 115200 baud");
    EXPECT_NE(shownTrace.out.find(
                  "  agent      download-data           index 0 length 272 header: image 0x444b4249 (AP) size 66304 "
                  "address 0x00000000  digest ok crc8 ok crc32 ok\n"),
              std::string::npos)
        << shownTrace.out;
    // Block indexes count from 0 within a chunk, so 15 is the last of the 16 blocks of the full
    // chunk.
    EXPECT_NE(shownTrace.out.find("  agent      download-data           index 15 length 4096  crc8 ok crc32 ok\n"),
              std::string::npos);
    EXPECT_NE(shownTrace.out.find("  dl-boot    download-data           index 0 length 3000  sum ok\n"),
              std::string::npos);
    // The counts in the summary are worked out from the expected lines, not from the decoder, so
    // the two check each other.
    const auto syncs = static_cast<std::size_t>(
        std::count_if(x.lines.begin(), x.lines.end(), [](const std::string &l) { return l.rfind("> sync", 0) == 0; }));
    const auto sent = static_cast<std::size_t>(
        std::count_if(x.lines.begin(), x.lines.end(), [](const std::string &l) { return l.rfind("> ", 0) == 0; }));
    // A handshake is not a frame, so it is taken off. The same text serves both directions because
    // each command has exactly one answer. Words are twice the handshakes, as the host sends two
    // per burst, while echoes equal them.
    const std::string frames = std::to_string(sent - syncs) + " frames, ";
    EXPECT_EQ(decoded_.summary.host.bytes, stream(false).size());
    EXPECT_EQ(decoded_.summary.device.bytes, stream(true).size());
    const std::string summary =
        "\nsummary\nstages: boot ROM, agent\n"
        "host>  " +
        std::to_string(decoded_.summary.host.bytes) + " bytes, " + frames + std::to_string(2 * syncs) +
        " handshake words\n"
        "<dev   " +
        std::to_string(decoded_.summary.device.bytes) + " bytes, " + frames + std::to_string(syncs) +
        " echoes\n"
        "retries: 0\nfailed reads: 0\nfirst anomaly: none\n";
    // Fatal, because the subtraction below would wrap round if the output were shorter than the
    // summary.
    ASSERT_GE(shownTrace.out.size(), summary.size());
    EXPECT_EQ(shownTrace.out.substr(shownTrace.out.size() - summary.size()), summary);
    const auto only = show({"--summary", trace_});
    EXPECT_EQ(only.status, 0);
    // With --summary the three lines of the head stay and only the listing is left out. The blank
    // line between them is the one the summary text begins with.
    EXPECT_EQ(only.out, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + summary);
}

// The host's bytes in the trace are exactly what it meant to send: every one
// in a handshake word or a frame whose check values hold, the agent boot and
// the image in order inside the data frames.
TEST_F(Trace, TheCaptureHoldsExactlyTheBytesSent) {
    // Two full chunks and 291 bytes at a non-zero address, so the image has to be put together
    // again from three chunks and the address in the header is a real value.
    const auto image = add_image(e2e::KIND_AP, 0x20000, 2 * CHUNK + 0x123);
    start_sim();
    const auto r = traced({"-b", "AP"});
    ASSERT_EQ(r.status, 0) << shown(r);
    ASSERT_NO_FATAL_FAILURE(read_back());

    const Bytes out = stream(false);
    Bytes agentSent, imageSent;
    std::vector<Bytes> headers;
    uint64_t next = 0;
    for (const auto &u : decoded_.units) {
        if (u.dir != Dir::Host) continue;
        SCOPED_TRACE(trace_decode::render_line(decoded_, decoded_.lines[u.line]));
        // The units must follow each other without a gap. With the check of `next` against the
        // size after the loop, no outbound byte stays unaccounted for.
        EXPECT_EQ(u.offset, next);
        next = u.offset + u.size;
        EXPECT_TRUE(u.kind == UnitKind::Sync || u.kind == UnitKind::Command);
        EXPECT_TRUE(u.checksOk);
        // A repeated block would be collected twice below and spoil the comparison with the image,
        // so a retry is reported here, at its own line.
        EXPECT_FALSE(u.retry);
        if (u.kind != UnitKind::Command || u.cmd != CMD_DOWNLOAD_DATA) continue;
        const Bytes payload = data_of(out, u);
        // Headers are kept apart so that the other two buffers hold only the bytes of the files
        // sent.
        if (is_header(payload))
            headers.push_back(payload);
        else
            (u.framing == Framing::DlBoot ? agentSent : imageSent)
                .insert((u.framing == Framing::DlBoot ? agentSent : imageSent).end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(next, out.size());
    EXPECT_EQ(agentSent, qt::read_bytes(agent_));
    EXPECT_EQ(imageSent, image);
    // Fatal because headers[1] is read below. The first header belongs to the agent boot and the
    // second to the image.
    ASSERT_EQ(headers.size(), 2u);
    // The image's header names it, its size and its address.
    const auto le32 = [](const Bytes &b, std::size_t at) {
        // The top byte is cast before the shift, since a byte of 0x80 or more moved up by 24 would
        // not fit a signed int.
        return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
    };
    EXPECT_EQ(le32(headers[1], 64), e2e::KIND_AP.imageId);
    EXPECT_EQ(le32(headers[1], 68), 0x20000u);
    EXPECT_EQ(le32(headers[1], 76), image.size());

    // The device's side: echoes and answers, every one whole and checked.
    for (const auto &u : decoded_.units) {
        if (u.dir != Dir::Device) continue;
        SCOPED_TRACE(trace_decode::render_line(decoded_, decoded_.lines[u.line]));
        EXPECT_TRUE(u.kind == UnitKind::Echo || u.kind == UnitKind::Answer);
        EXPECT_TRUE(u.checksOk);
    }
    // Closes the circle: what the trace shows as sent is also what the simulator holds in its
    // flash at that address.
    EXPECT_EQ(sim_->ap_flash(0x20000, static_cast<uint32_t>(image.size())), image);
}

TEST_F(Trace, EraseListAndReadShowTheirLpcCommands) {
    const std::string layout = dir_.file("layout.json");
    // The numbers in the layout are hexadecimal strings: length "100" shows up below as 256 bytes
    // and "200" as 512.
    qt::write_file(layout, R"({"ap_flash_addr": "0", "ap_flash_length": "20000",
      "erallum": [{"begin": "1000", "length": "100", "offst_flag": "0", "stor_type": "ap_flash"},
                  {"begin": "2000", "length": "200", "offst_flag": "0", "stor_type": "ap_flash"}]})");
    ini_.set("storage_cfg", "format_path", layout);
    start_sim();
    auto r = traced({"-E", "all"});
    ASSERT_EQ(r.status, 0) << shown(r);
    ASSERT_NO_FATAL_FAILURE(read_back());
    Expected x;
    x.agent_download();
    x.sync("lpc");
    x.exchange("lpc erase");
    // Each further area is an erase action of its own on a port of its own.
    x.open();
    x.sync("lpc");
    x.exchange("lpc erase");
    EXPECT_EQ(names(decoded_), x.lines);
    // One line per area, in the order of the layout. The second erase needs a new port opening and
    // handshake but no second agent download.
    EXPECT_EQ(fields_of(decoded_, "lpc erase"),
              (std::vector<std::string>{"address 0x00001000 length 256", "address 0x00002000 length 512"}));
    EXPECT_EQ(fields_of(decoded_, "answer lpc erase"), (std::vector<std::string>{"state 0", "state 0"}));
    auto listing = show({"--summary", trace_});
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.out.find("stages: boot ROM, agent\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("retries: 0\nfailed reads: 0\nfirst anomaly: none\n"), std::string::npos) << listing.out;

    // A read of 0x100 bytes: a piece of 240 and one of 16.
    const std::string dump = dir_.file("dump.bin");
    start_sim();
    // Address and length are hexadecimal here too, so "100" asks for 256 bytes.
    r = traced({"-R", "0 100 " + dump});
    ASSERT_EQ(r.status, 0) << shown(r);
    ASSERT_NO_FATAL_FAILURE(read_back());
    // Drops the lines expected of the erase run; without this the second comparison would start
    // with the first run's list.
    x = {};
    x.agent_download();
    x.sync("lpc");
    x.exchange("lpc read-mem");
    x.exchange("lpc read-mem");
    EXPECT_EQ(names(decoded_), x.lines);
    // 256 bytes do not fit one answer. The first piece takes 240, so the second starts at 0xf0 and
    // asks for the remaining 16, with no handshake in between.
    EXPECT_EQ(fields_of(decoded_, "lpc read-mem"),
              (std::vector<std::string>{"address 0x00000000 length 240", "address 0x000000f0 length 16"}));
    EXPECT_EQ(fields_of(decoded_, "answer lpc read-mem"),
              (std::vector<std::string>{"state 0 length 240", "state 0 length 16"}));
    // What the answers carried is what went into the file.
    const Bytes in = stream(true);
    Bytes answered;
    for (const auto &u : decoded_.units) {
        // The framing has to be tested along with the command byte, because the same byte can mean
        // different commands in different framings.
        if (u.dir != Dir::Device || u.framing != Framing::Lpc || u.cmd != LPC_READ_MEM) continue;
        EXPECT_TRUE(u.checksOk);
        const Bytes d = data_of(in, u);
        answered.insert(answered.end(), d.begin(), d.end());
    }
    EXPECT_EQ(answered, qt::read_bytes(dump));
    EXPECT_EQ(answered.size(), 0x100u);
    listing = show({"--summary", trace_});
    EXPECT_NE(listing.out.find("retries: 0\nfailed reads: 0\nfirst anomaly: none\n"), std::string::npos) << listing.out;
}

TEST_F(Trace, ACorruptCrcIsTheFirstAnomaly) {
    add_image(e2e::KIND_AP, 0, 0x1000);
    // The simulator spoils the CRC-32 of its burn-one answer. The expectations below allow for
    // exactly one bad answer and one retry.
    start_sim({"--corrupt-crc", "burn-one"});
    const auto r = traced({"-b", "AP"});
    ASSERT_EQ(r.status, 0) << shown(r);  // the host asks again
    const auto listing = show({trace_});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const auto lines = qt::lines_of(listing.out);
    const std::string marker = "first anomaly: packet ";
    const auto first =
        std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(marker, 0) == 0; });
    ASSERT_NE(first, lines.end()) << listing.out;
    // The packet as tshark counts it: the read that brought the answer's last byte (its CRC-32).
    const std::size_t n = std::stoul(first->substr(marker.size()));
    ASSERT_NO_FATAL_FAILURE(read_back());
    // Packet numbers start at 1, so both bounds are checked before n - 1 is used as an index.
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, wire_.transfers.size());
    const auto &packet = wire_.transfers[n - 1];
    EXPECT_TRUE(packet.inbound);
    EXPECT_EQ(packet.bytes.size(), 4u) << "the answer's CRC-32, read on its own";
    // The search starts behind the marker, because "first anomaly: " holds a colon and a blank of
    // its own.
    EXPECT_EQ(first->substr(first->find(": ", marker.size())),
              ": crc32 BAD (<dev answer lpc burn-one); 1 anomaly in all");
    // Its time is that packet's, from the first packet on.
    char time[32];
    // Packet times are in microseconds, and the summary shows seconds with six places, so no digit
    // is lost in the comparison.
    std::snprintf(time, sizeof time, "%.6f", static_cast<double>(packet.timeUs - wire_.transfers[0].timeUs) / 1e6);
    EXPECT_NE(first->find(std::string(" at ") + time + ": "), std::string::npos) << *first;
    const auto bad = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("<dev   lpc        answer lpc burn-one     state 0  crc32 BAD") != std::string::npos;
    });
    // Fatal because the next check looks at the line after this one. The retry must come directly
    // after the bad answer, with no handshake between them.
    ASSERT_NE(bad, lines.end()) << listing.out;
    EXPECT_NE((bad + 1)->find("host>  lpc        lpc burn-one            image 0x444b4249 (AP) flash ap (retry)"),
              std::string::npos)
        << *(bad + 1);
    EXPECT_NE(listing.out.find("\nretries: 1\n"), std::string::npos);
}

TEST_F(Trace, FilesThatAreNoTraceExitWithStatus2) {
    add_image(e2e::KIND_AP, 0, 0x100);
    start_sim();
    ASSERT_EQ(traced({"-b", "AP"}).status, 0);
    const Bytes whole = qt::read_bytes(trace_);
    // Makes sure there is enough of a good trace for the cuts and changes below to fall inside it.
    ASSERT_GT(whole.size(), 200u);

    const std::string cut = dir_.file("cut.pcapng");
    // Seven bytes off the end leave the last block incomplete, while the blocks before it can
    // still be read and listed.
    qt::write_bytes(cut, Bytes(whole.begin(), whole.end() - 7));
    const std::string garbage = dir_.file("garbage.bin");
    qt::write_bytes(garbage, qt::pattern_bytes(1000, 7));
    const std::string empty = dir_.file("empty.pcapng");
    qt::write_bytes(empty, {});
    // The first interface's link type, right behind the section header block.
    Bytes other = whole;
    // In pcapng a block begins with four bytes of type and four of total length, low byte first
    // here. The length of the section header block is thus the offset of the interface block
    // behind it.
    const std::size_t idb = other[4] | other[5] << 8 | other[6] << 16 | static_cast<std::size_t>(other[7]) << 24;
    // The link type follows the type and length of the interface block, so offset 8 is its low
    // byte. Writing 1 there turns 147 into 1, since the high byte is already zero.
    other[idb + 8] = 1;
    const std::string otherType = dir_.file("ethernet.pcapng");
    qt::write_bytes(otherType, other);
    const std::string missing = dir_.file("absent.pcapng");

    const struct {
        std::string path;
        // Only the beginning of the message. The offset or reason after it can depend on the
        // trace, so the comparison below stops at this length.
        std::string err;
        bool listed;  // what came before the cut is still shown
    } cases[] = {
        {cut, "quillo-trace: " + cut + " is cut short (bad block at offset ", true},
        {garbage, "quillo-trace: " + garbage + " is not a Quillo trace (", false},
        {empty, "quillo-trace: " + empty + " is not a Quillo trace (no port opening in it)", false},
        {otherType, "quillo-trace: " + otherType + " is not a Quillo trace (interface 0 has link type 1, not 147)",
         false},
        {missing, "quillo-trace: cannot read " + missing, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = show({c.path});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        // The status is 2 in all five cases, so the summary in the output is what sets a cut trace
        // apart: its readable part is still shown.
        EXPECT_EQ(r.out.find("summary\n") != std::string::npos, c.listed) << r.out;
    }

    // Wrong use of the program, with no file or an unknown option, gives the same status 2, while
    // asking for help succeeds and prints to the standard output.
    EXPECT_EQ(show({}).status, 2);
    EXPECT_EQ(show({"--bogus", trace_}).status, 2);
    const auto help = show({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quillo-trace", 0), 0u);
}

}  // namespace

namespace {

// A trace that cannot be written costs one ERROR line; the burn goes on and
// succeeds, and its other lines are those of a run without a trace.
TEST_F(Trace, AnUnwritableTraceFileGivesOneErrorLineAndTheActionGoesOn) {
    const auto image = add_image(e2e::KIND_AP, 0x0, 0x3000);
    auto &sim = start_sim();
    // Has to be changed before traced(), which hands this path to the run. The folder is missing,
    // so the file cannot be created.
    trace_ = dir_.file("no-such-folder/wire.pcapng");
    const auto r = traced({"-b", "AP"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Compares the whole list, so a second ERROR line, say one for each packet that could not be
    // written, would fail here.
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"),
              std::vector<std::string>{"Trace file could not be written, path = " + trace_});
    EXPECT_EQ(qt::log_messages(r.out, "INFO").back(), "Burn action success");
    // The success message alone would not show that the data arrived, so the simulator's flash is
    // compared as well.
    EXPECT_EQ(sim.ap_flash(0, 0x3000), image);
}

}  // namespace
