// The simulated device: application state, boot ROM and agent boot, fed with
// the bytes the host sends and answering through a sink.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec.h"
#include "faults.h"
#include "flash.h"
#include "options.h"
#include "sha256.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// A partial unit that gets no new byte for this long is dropped: the host
// purges and retries after a failure, so a stale half frame is garbage.
inline constexpr auto PARTIAL_TIMEOUT = std::chrono::milliseconds(50);

// Where the device's answers go; the caller paces and writes them.
using AnswerSink = std::function<void(std::span<const uint8_t>)>;

enum class Stage { App, Rom, Agent };

class Device {
public:
    Device(const Options &opts, Flash &flash, EventLog &events, AnswerSink sink);

    // Bytes received while the host's line runs at `baud`.
    void on_bytes(std::span<const uint8_t> bytes, uint32_t baud, Clock::time_point now);
    // Drops a partial unit that has waited too long.
    void on_idle(Clock::time_point now);
    // When on_idle has something to do; nullopt while the input is empty.
    std::optional<Clock::time_point> idle_deadline() const;

    bool hangup_due() const { return hangup_; }
    Stage stage() const { return stage_; }

private:
    enum class TransferKind { Header, AgentBoot, ImageChunk };
    enum class AgentMode { None, Boot, Lpc };

    struct Transfer {
        bool open = false;
        TransferKind kind = TransferKind::Header;
        uint32_t total = 0;      // the first announcement: the whole transfer
        uint32_t announced = 0;  // the last announcement: what still remains
        uint32_t grant = 0;
        bool awaiting_block = false;
        uint32_t next_block = 0;
        uint32_t bytes = 0;
        bool have_last = false;  // the last accepted block, to re-acknowledge a repeat
        uint8_t last_index = 0;
        uint32_t last_size = 0;
    };

    // What a good agent-boot header told the boot ROM.
    struct AgentHeader {
        uint32_t size = 0;
        std::array<uint8_t, 32> digest{};
        uint32_t baud = 0;
    };

    // The image that burn-one announced, and what arrived for it.
    struct Image {
        bool armed = false;  // burn-one received
        uint32_t id = 0;
        Storage stor = Storage::Ap;
        bool header = false;  // its image header received
        uint32_t addr = 0;
        uint32_t size = 0;
        std::array<uint8_t, 32> digest{};
        uint32_t received = 0;
        SHA256_CTX sha{};
        bool out_of_range = false;
        bool reported = false;
    };

    struct Command {
        AnswerHead head;
        Framing framing;
        AnswerFaults faults;
    };

    Framing framing() const { return stage_ == Stage::Agent ? Framing::Agent : Framing::DlBoot; }
    uint32_t expected_baud() const;
    bool rate_ok(uint32_t baud);
    void process(Clock::time_point now);
    void note_triggers();
    bool process_app_line();
    void handle(const Unit &u, Clock::time_point now);

    void on_handshake(Handshake kind, Clock::time_point now);
    bool accepts(Handshake kind) const;
    Clock::duration burst_window() const;
    void on_boot_frame(const HostFrame &fr);
    void on_lpc_frame(const HostFrame &fr);

    uint8_t data_head(std::span<const uint8_t> data, std::vector<uint8_t> &out);
    uint8_t download_block(const HostFrame &fr);
    bool store_block(std::span<const uint8_t> data);
    void abort_transfer();
    uint8_t done();
    void finish_header();
    uint8_t finish_agent_boot();
    uint32_t agent_sel_id() const;

    uint8_t lpc_burn_one(std::span<const uint8_t> data);
    uint32_t lpc_burn_status();
    uint8_t lpc_erase(std::span<const uint8_t> data);
    uint8_t lpc_read(std::span<const uint8_t> data, const AnswerFaults &f, std::vector<uint8_t> &out);

    std::optional<std::pair<Storage, uint32_t>> map_range(uint32_t addr, uint32_t len) const;
    bool refuses_addr(uint32_t addr) const;
    bool stops_here(const AnswerFaults &f, CmdKind kind);
    void answer(Command c, uint8_t state, std::span<const uint8_t> data = {});
    void enter_rom();
    void enter_agent(uint32_t baud);
    void diag(const std::string &text) const;

    Options opts_;
    Flash &flash_;
    EventLog &events_;
    AnswerSink sink_;
    FaultPlan plan_;

    Stage stage_ = Stage::Rom;
    std::vector<uint8_t> in_;
    Clock::time_point last_rx_{};
    bool wrong_baud_episode_ = false;
    bool silent_ = false;
    bool hangup_ = false;

    std::optional<Handshake> burst_;
    Clock::time_point burst_time_{};
    uint32_t unanswered_bursts_ = 0;

    Transfer xfer_;
    uint8_t last_done_state_ = 0;
    std::vector<uint8_t> header_buf_;
    SHA256_CTX agent_sha_{};

    bool rom_synced_ = false;
    bool selected_ = false;          // version, selection and check since the handshake
    bool transfer_closed_ = false;   // a transfer closed since the handshake
    std::optional<AgentHeader> agent_header_;

    uint32_t agent_baud_ = 0;
    AgentMode mode_ = AgentMode::None;
    Image image_;
};

}  // namespace sim
