// What the host sends after a refusal: a refusal read whole with a good CRC-32
// leaves the line in step, so the retry is the request again, without a
// handshake in between (ten attempts: the LPC handshake that begins the
// range once, then the request ten times).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "host_wire.h"

namespace {

using e2e::shown;
using wire::Bytes;

Bytes unhex(const std::string &text) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes erase_frame(uint32_t addr, uint32_t len) { return wire::lpc_frame(0x10, wire::cat(wire::le32(len), wire::le32(addr))); }

class RefusalFrames : public e2e::DeviceTest {
protected:
    std::string wire_ = dir_.file("wire.log");

    // The host's bytes of the agent stage, from its first LPC handshake word
    // on, as units: "sync" per handshake word, "erase ADDR LEN" per erase
    // frame, anything else in hex.
    std::vector<std::string> agent_stage() const {
        Bytes host;
        bool agent = false;
        for (const auto &line : qt::lines_of(qt::read_text(wire_))) {
            if (line.rfind("> ", 0) != 0) continue;
            const Bytes b = unhex(line.substr(2));
            agent = agent || Bytes(b.begin(), b.begin() + std::min<std::size_t>(4, b.size())) == wire::LPC_WORD;
            if (agent) host = wire::cat(host, b);
        }
        std::vector<std::string> units;
        for (std::size_t at = 0; at < host.size();) {
            if (host.size() - at >= 4 && Bytes(host.begin() + long(at), host.begin() + long(at) + 4) == wire::LPC_WORD) {
                units.push_back("sync");
                at += 4;
                continue;
            }
            if (host.size() - at >= 20 && host[at] == 0x10) {
                const Bytes f(host.begin() + long(at), host.begin() + long(at) + 20);
                const uint32_t len = wire::get32(f, 8), addr = wire::get32(f, 12);
                if (f == erase_frame(addr, len)) {
                    units.push_back("erase " + e2e::hex(addr) + " " + e2e::hex(len));
                    at += 20;
                    continue;
                }
            }
            units.push_back("? " + std::to_string(host.size() - at) + " bytes");
            break;
        }
        return units;
    }
};

TEST_F(RefusalFrames, ARefusedEraseIsAskedAgainWithoutAHandshake) {
    start_sim({"--refuse", "erase:1:10", "--wire", wire_});
    const auto r = quillo({"-e", "0 1000"});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"), std::vector<std::string>{"Erase fail"});
    std::vector<std::string> want = {"sync", "sync"};
    want.insert(want.end(), 10, "erase 0x0 0x1000");
    EXPECT_EQ(agent_stage(), want) << e2e::events_text(*sim_);
}

TEST_F(RefusalFrames, ARefusedRangeOfAnEraseListIsAskedAgainWithoutAHandshake) {
    const std::string layout = dir_.file("layout.json");
    qt::write_file(layout, R"({"ap_flash_addr": "0", "ap_flash_length": "20000",
      "erallum": [{"begin": "1000", "length": "100", "offst_flag": "0", "stor_type": "ap_flash"},
                  {"begin": "2000", "length": "200", "offst_flag": "0", "stor_type": "ap_flash"}]})");
    ini_.set("storage_cfg", "format_path", layout);
    start_sim({"--refuse-addr", "0x2000", "--wire", wire_});
    const auto r = quillo({"-E", "all"});
    EXPECT_EQ(r.status, 255) << shown(r);
    EXPECT_EQ(qt::log_messages(r.out, "ERROR"), (std::vector<std::string>{"Erase fail", "Eraselist fail"}));
    // Every range begins with the LPC handshake, as it always has.
    std::vector<std::string> want = {"sync", "sync", "erase 0x1000 0x100", "sync", "sync"};
    want.insert(want.end(), 10, "erase 0x2000 0x200");
    EXPECT_EQ(agent_stage(), want) << e2e::events_text(*sim_);
    EXPECT_EQ(sim_->events("erase"), std::vector<std::string>{"erase addr=0x1000 len=0x100"});
}

// Once refused, then taken: the piece succeeds on the second request.
TEST_F(RefusalFrames, ARefusalOnceCostsOneRequest) {
    start_sim({"--refuse", "erase:1", "--wire", wire_});
    const auto r = quillo({"-e", "0 1000"});
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(agent_stage(), (std::vector<std::string>{"sync", "sync", "erase 0x0 0x1000", "erase 0x0 0x1000"}));
    EXPECT_EQ(sim_->events("erase"), std::vector<std::string>{"erase addr=0x0 len=0x1000"});
}

}  // namespace
