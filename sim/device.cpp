#include "device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim {

namespace {

constexpr uint32_t HEADER_ID = 0x54494D48;      // what the peer expects: an image header
constexpr uint32_t BOOTLOADER_ID = 0x4F424D49;  // the agent boot (boot loader)
constexpr std::size_t IMAGE_HEADER_SIZE = 272;
constexpr std::size_t HEADER_DIGEST_OFFSET = 32;
constexpr std::size_t HEADER_DIGEST_SIZE = 32;
constexpr std::size_t MAX_AT_LINE = 256;
constexpr std::array<uint8_t, 4> ROM_VERSION = {0x01, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 8> RESET_ANSWER = {'Z', 'z', 'Z', 'z', 'Z', 'z', 'Z', 'z'};
constexpr uint8_t STATE_OK = 0;
constexpr uint8_t STATE_REFUSED = 1;
constexpr uint8_t CP_FLASH_TAG[2] = {0x01, 0xE1};
// The host sends every handshake word twice in a row, 2 ms apart; the second
// copy of a burst must stay unanswered or its echo lands in the next answer.
// It counts as the burst's only while it follows soon enough (plus what a
// paced slow line adds), so a half burst left by a vanished host is forgotten.
constexpr auto BURST_WINDOW = std::chrono::milliseconds(200);
constexpr uint64_t BURST_WINDOW_LINE_BYTES = 64;
constexpr std::size_t MAX_READ = 255;
constexpr uint32_t MAX_CHUNK = 0x10000;  // the host sends an image in chunks of at most 64 KiB

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void diag_text(const std::string &text) { std::fprintf(stderr, "quillo-sim: %s\n", text.c_str()); }

std::array<uint8_t, 4> le32_bytes(uint32_t v) {
    std::array<uint8_t, 4> b{};
    put_le32(b.data(), v);
    return b;
}

const char *stage_name(Stage s) {
    switch (s) {
    case Stage::Agent: return "agent";
    case Stage::App: return "app";
    case Stage::Rom: break;
    }
    return "rom";
}
const char *stor_name(Storage s) { return s == Storage::Cp ? "cp" : "ap"; }

std::optional<CmdKind> boot_kind(uint8_t cmd) {
    switch (cmd) {
    case op::GET_VERSION: return CmdKind::Version;
    case op::SEL_IMAGE: return CmdKind::Sel;
    case op::VERIFY_IMAGE: return CmdKind::Verify;
    case op::DATA_HEAD: return CmdKind::DataHead;
    case op::DOWNLOAD_DATA: return CmdKind::Data;
    case op::DONE: return CmdKind::Done;
    default: return std::nullopt;
    }
}

std::optional<CmdKind> lpc_kind(uint8_t cmd) {
    switch (cmd) {
    case op::LPC_BURN_ONE: return CmdKind::BurnOne;
    case op::LPC_GET_BURN_STATUS: return CmdKind::BurnStatus;
    case op::LPC_FLASH_ERASE: return CmdKind::Erase;
    case op::LPC_READ_MEM: return CmdKind::Read;
    case op::LPC_SYS_RST: return CmdKind::Reset;
    default: return std::nullopt;
    }
}

CmdKind handshake_kind(Handshake h) {
    switch (h) {
    case Handshake::Ab: return CmdKind::AbSync;
    case Handshake::Lpc: return CmdKind::LpcSync;
    case Handshake::Dl: break;
    }
    return CmdKind::DlSync;
}

const char *handshake_event(Handshake h) {
    switch (h) {
    case Handshake::Ab: return "ab_sync";
    case Handshake::Lpc: return "lpc_sync";
    case Handshake::Dl: break;
    }
    return "dl_sync";
}

// A header whose SHA-256 over all 272 bytes, with its own digest field
// zeroed, equals that field.
bool header_self_digest_ok(const std::vector<uint8_t> &h) {
    if (h.size() != IMAGE_HEADER_SIZE) return false;
    std::vector<uint8_t> zeroed = h;
    std::fill_n(zeroed.begin() + HEADER_DIGEST_OFFSET, HEADER_DIGEST_SIZE, 0);
    SHA256_CTX ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, zeroed.data(), static_cast<uint32_t>(zeroed.size()));
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    return std::memcmp(digest, h.data() + HEADER_DIGEST_OFFSET, HEADER_DIGEST_SIZE) == 0;
}

std::array<uint8_t, 32> digest_of(SHA256_CTX ctx) {  // by value: final() spends the context
    std::array<uint8_t, 32> d{};
    sha256_final(&ctx, d.data());
    return d;
}

// Only a block carries an index, and only the announcement and the block carry data.
bool boot_frame_well_formed(const HostFrame &fr) {
    if (fr.cmd != op::DOWNLOAD_DATA && fr.index != 0) {
        diag_text(format("command 0x%02x with index %u", fr.cmd, fr.index));
        return false;
    }
    if (fr.cmd != op::DATA_HEAD && fr.cmd != op::DOWNLOAD_DATA && !fr.data.empty()) {
        diag_text(format("command 0x%02x with %zu data bytes", fr.cmd, fr.data.size()));
        return false;
    }
    return true;
}

// LPC frames carry index 0; burn status and reset carry no data.
bool lpc_frame_well_formed(const HostFrame &fr) {
    if (fr.index != 0) {
        diag_text(format("LPC command 0x%02x with index %u", fr.cmd, fr.index));
        return false;
    }
    if ((fr.cmd == op::LPC_GET_BURN_STATUS || fr.cmd == op::LPC_SYS_RST) && !fr.data.empty()) {
        diag_text(format("LPC command 0x%02x with %zu data bytes", fr.cmd, fr.data.size()));
        return false;
    }
    return true;
}

}  // namespace

Device::Device(const Options &opts, Flash &flash, EventLog &events, AnswerSink sink)
    : opts_(opts), flash_(flash), events_(events), sink_(std::move(sink)), plan_(opts.faults) {
    silent_ = opts.faults.silent;
    if (opts.app)
        stage_ = Stage::App;
    else if (opts.agent_running_baud != 0)
        enter_agent(opts.agent_running_baud);
    else
        enter_rom();
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

uint32_t Device::expected_baud() const {
    switch (stage_) {
    case Stage::Rom: return opts_.dl_baud;
    case Stage::Agent: return agent_baud_;
    case Stage::App: return opts_.app_baud;  // 0: any rate
    }
    return 0;
}

// A UART at the wrong rate sees only noise: such traffic is dropped, and
// recorded once per stretch of it.
bool Device::rate_ok(uint32_t baud) {
    const uint32_t expected = expected_baud();
    if (expected == 0 || baud == expected) {
        wrong_baud_episode_ = false;
        return true;
    }
    if (!wrong_baud_episode_)
        events_.record("wrong_baud", format("stage=%s expected=%u actual=%u", stage_name(stage_), expected, baud));
    wrong_baud_episode_ = true;
    return false;
}

void Device::on_bytes(std::span<const uint8_t> bytes, uint32_t baud, Clock::time_point now) {
    if (silent_ || hangup_ || bytes.empty()) return;
    if (!rate_ok(baud)) {
        note_triggers();
        return;
    }
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    last_rx_ = now;
    process(now);
}

void Device::on_idle(Clock::time_point now) {
    if (in_.empty() || now - last_rx_ < PARTIAL_TIMEOUT) return;
    diag(format("dropped %zu stale byte(s)", in_.size()));
    in_.clear();
}

std::optional<Clock::time_point> Device::idle_deadline() const {
    if (in_.empty()) return std::nullopt;
    return last_rx_ + PARTIAL_TIMEOUT;
}

void Device::process(Clock::time_point now) {
    std::size_t pos = 0;
    while (pos < in_.size() && !silent_ && !hangup_) {
        if (stage_ == Stage::App) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
            pos = 0;
            if (!process_app_line()) break;
        } else {
            const Unit u = parse_unit(std::span<const uint8_t>(in_).subspan(pos), framing());
            if (u.kind == UnitKind::NeedMore) break;
            handle(u, now);
            pos += u.size;
        }
        note_triggers();
    }
    if (silent_) pos = in_.size();
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, in_.size())));
}

void Device::note_triggers() {
    if (events_.silenced()) silent_ = true;
    if (events_.hangup_due()) hangup_ = true;
}

void Device::handle(const Unit &u, Clock::time_point now) {
    if (u.kind != UnitKind::Handshake) burst_.reset();
    switch (u.kind) {
    case UnitKind::Handshake: on_handshake(u.handshake, now); break;
    case UnitKind::BootFrame: on_boot_frame(u.frame); break;
    case UnitKind::LpcFrame: on_lpc_frame(u.frame); break;
    case UnitKind::Garbage:
        if (u.size > 1) diag(format("dropped a frame of %zu bytes with a bad CRC-32", u.size));
        break;
    case UnitKind::NeedMore: break;
    }
}

// The application answers one AT line, then restarts into the boot ROM.
bool Device::process_app_line() {
    static constexpr uint8_t CRLF[2] = {'\r', '\n'};
    const auto end = std::search(in_.begin(), in_.end(), std::begin(CRLF), std::end(CRLF));
    if (end == in_.end()) {
        if (in_.size() > MAX_AT_LINE) in_.erase(in_.begin(), in_.end() - 1);
        return false;
    }
    const std::string line(in_.begin(), end);
    in_.erase(in_.begin(), end + 2);
    const auto at = line.find("AT");
    if (at == std::string::npos) return true;
    events_.record("at", "cmd=" + line.substr(at));
    static constexpr uint8_t OK_ANSWER[] = {'\r', '\n', 'O', 'K', '\r', '\n'};
    sink_(OK_ANSWER);
    enter_rom();
    return true;
}

// ---------------------------------------------------------------------------
// Handshakes
// ---------------------------------------------------------------------------

bool Device::accepts(Handshake kind) const {
    if (stage_ == Stage::Rom) return kind == Handshake::Dl;
    if (stage_ == Stage::Agent) return kind != Handshake::Dl;
    return false;
}

Clock::duration Device::burst_window() const {
    const uint32_t baud = expected_baud();
    if (baud == 0) return BURST_WINDOW;
    return BURST_WINDOW + std::chrono::microseconds(BURST_WINDOW_LINE_BYTES * 10 * 1000000 / baud);
}

void Device::on_handshake(Handshake kind, Clock::time_point now) {
    if (burst_ && *burst_ == kind && now - burst_time_ <= burst_window()) {
        burst_.reset();  // the burst's second word
        return;
    }
    burst_ = kind;
    burst_time_ = now;
    if (!accepts(kind)) return;
    if (++unanswered_bursts_ < opts_.faults.handshake_from) return;
    unanswered_bursts_ = 0;

    const AnswerFaults f = plan_.next(handshake_kind(kind));
    if (stops_here(f, handshake_kind(kind)) || f.refuse) return;
    abort_transfer();
    selected_ = false;
    transfer_closed_ = false;
    if (kind == Handshake::Dl) rom_synced_ = true;
    if (kind == Handshake::Ab) mode_ = AgentMode::Boot;
    if (kind == Handshake::Lpc) mode_ = AgentMode::Lpc;
    events_.record(handshake_event(kind));

    const auto word = handshake_word(kind);
    std::vector<uint8_t> echo(word.begin(), word.end());
    if (f.wrong_echo) echo[1] ^= 0xFF;
    if (f.short_answer) {
        echo.resize(3);
        sink_(echo);
        return;
    }
    // The boot ROM adds a 0x00 after its echo; a damaged one reads 0x01.
    if (kind == Handshake::Dl && !opts_.faults.drop_dl_fifth) echo.push_back(f.corrupt_crc ? 0x01 : 0x00);
    if (f.stray) echo.insert(echo.end(), STRAY_BYTES.begin(), STRAY_BYTES.end());
    sink_(echo);
}

// ---------------------------------------------------------------------------
// Boot-loader commands (boot ROM and agent)
// ---------------------------------------------------------------------------

void Device::on_boot_frame(const HostFrame &fr) {
    const bool synced = stage_ == Stage::Rom ? rom_synced_ : mode_ == AgentMode::Boot;
    if (!synced) {
        diag(format("ignored command 0x%02x sent before its handshake", fr.cmd));
        return;
    }
    // Each transfer comes after its own handshake; only a repeated done (its
    // answer was lost) may follow a closed one.
    if (transfer_closed_ && fr.cmd != op::DONE) {
        diag(format("ignored command 0x%02x: no handshake since the last transfer", fr.cmd));
        return;
    }
    Command c{{fr.cmd, fr.index, BOOT_ORDER_ID, static_cast<uint8_t>(~BOOT_ORDER_ID)}, framing(), {}};
    if (fr.cmd == op::DOWNLOAD_DATA) c.head.index = static_cast<uint8_t>(fr.index + 1);
    const auto kind = boot_kind(fr.cmd);
    if (!kind) {
        answer(c, fr.cmd == op::DISCONNECT ? STATE_OK : STATE_REFUSED);
        return;
    }
    if (!boot_frame_well_formed(fr)) {
        answer(c, STATE_REFUSED);
        return;
    }
    c.faults = plan_.next(*kind);
    if (stops_here(c.faults, *kind)) return;
    if (c.faults.refuse) {
        answer(c, STATE_REFUSED);
        return;
    }
    // No transfer holds these: the host has given up the open one and starts over.
    if (fr.cmd == op::GET_VERSION || fr.cmd == op::SEL_IMAGE || fr.cmd == op::VERIFY_IMAGE) abort_transfer();
    std::vector<uint8_t> data;
    uint8_t state = STATE_OK;
    switch (fr.cmd) {
    case op::GET_VERSION:
        if (stage_ == Stage::Rom) data.assign(ROM_VERSION.begin(), ROM_VERSION.end());
        break;
    case op::SEL_IMAGE: {
        const uint32_t id = stage_ == Stage::Rom ? (agent_header_ ? BOOTLOADER_ID : HEADER_ID) : agent_sel_id();
        const auto b = le32_bytes(id);
        data.assign(b.begin(), b.end());
        break;
    }
    case op::VERIFY_IMAGE: selected_ = true; break;
    case op::DATA_HEAD: state = data_head(fr.data, data); break;
    case op::DOWNLOAD_DATA: state = download_block(fr); break;
    case op::DONE: state = done(); break;
    }
    answer(c, state, data);
}

uint8_t Device::data_head(std::span<const uint8_t> data, std::vector<uint8_t> &out) {
    if (data.size() != 4) return STATE_REFUSED;
    const uint32_t remaining = get_le32(data.data());
    if (!xfer_.open) {
        if (!selected_) {
            diag("transfer announced without version, selection and check first");
            return STATE_REFUSED;
        }
        if (remaining == 0) {
            diag("empty transfer announced");
            return STATE_REFUSED;
        }
        const bool chunk = stage_ == Stage::Agent && image_.armed && image_.header;
        if (chunk && remaining > MAX_CHUNK) {
            diag(format("image chunk of %u bytes, more than 64 KiB", remaining));
            return STATE_REFUSED;
        }
        xfer_ = Transfer{};
        xfer_.open = true;
        xfer_.total = remaining;
        if (stage_ == Stage::Rom)
            xfer_.kind = agent_header_ ? TransferKind::AgentBoot : TransferKind::Header;
        else
            xfer_.kind = image_.armed && image_.header ? TransferKind::ImageChunk : TransferKind::Header;
        header_buf_.clear();
        if (xfer_.kind == TransferKind::AgentBoot) sha256_init(&agent_sha_);
    } else if (remaining != xfer_.total - xfer_.bytes) {
        diag(format("announcement of %u bytes, but %u remain", remaining, xfer_.total - xfer_.bytes));
        return STATE_REFUSED;
    }
    const uint32_t limit = stage_ == Stage::Rom ? opts_.grant_rom : opts_.grant_agent;
    const uint32_t grant = opts_.faults.grant_exact ? *opts_.faults.grant_exact : std::min(limit, remaining);
    xfer_.announced = remaining;
    xfer_.grant = grant;
    xfer_.awaiting_block = true;
    const auto b = le32_bytes(grant);
    out.assign(b.begin(), b.end());
    return STATE_OK;
}

uint8_t Device::download_block(const HostFrame &fr) {
    if (!fr.check_ok) {
        diag("block with a wrong additive checksum");
        return STATE_REFUSED;
    }
    const auto n = static_cast<uint32_t>(fr.data.size());
    if (!xfer_.open) return STATE_REFUSED;
    if (!xfer_.awaiting_block) {
        // The host repeats a block whose acknowledgement it did not get.
        if (xfer_.have_last && fr.index == xfer_.last_index && n == xfer_.last_size) return STATE_OK;
        diag("block without an announcement");
        return STATE_REFUSED;
    }
    if (fr.index != static_cast<uint8_t>(xfer_.next_block)) {
        diag(format("block index %u, expected %u", fr.index, xfer_.next_block & 0xFF));
        return STATE_REFUSED;
    }
    // The host sends exactly what was granted, or everything when the grant covers it.
    const uint32_t expected = std::min(xfer_.grant, xfer_.announced);
    if (n == 0 || n != expected) {
        diag(format("block of %u bytes, granted %u", n, expected));
        return STATE_REFUSED;
    }
    if (!store_block(fr.data)) return STATE_REFUSED;
    events_.record("block", format("stage=%s index=%u size=%u", stage_name(stage_), fr.index, n));
    xfer_.bytes += n;
    ++xfer_.next_block;
    xfer_.awaiting_block = false;
    xfer_.have_last = true;
    xfer_.last_index = fr.index;
    xfer_.last_size = n;
    return STATE_OK;
}

bool Device::store_block(std::span<const uint8_t> data) {
    const auto n = static_cast<uint32_t>(data.size());
    switch (xfer_.kind) {
    case TransferKind::Header:
        if (header_buf_.size() + n > IMAGE_HEADER_SIZE) {
            diag("image header longer than 272 bytes");
            return false;
        }
        header_buf_.insert(header_buf_.end(), data.begin(), data.end());
        return true;
    case TransferKind::AgentBoot:
        if (static_cast<uint64_t>(xfer_.bytes) + n > agent_header_->size) {
            diag("agent boot longer than its header says");
            return false;
        }
        sha256_update(&agent_sha_, data.data(), n);
        return true;
    case TransferKind::ImageChunk: {
        const uint64_t off = static_cast<uint64_t>(image_.addr) + image_.received;
        if (off > UINT32_MAX || !flash_.write(image_.stor, static_cast<uint32_t>(off), data)) {
            if (!image_.out_of_range) diag("image data outside the flash");
            image_.out_of_range = true;
        }
        sha256_update(&image_.sha, data.data(), n);
        image_.received += n;
        return true;
    }
    }
    return false;
}

// A transfer left open. An agent boot cut short leaves the boot ROM waiting
// for a new header, as after one that failed its check.
void Device::abort_transfer() {
    if (!xfer_.open) return;
    diag(format("transfer abandoned after %u bytes", xfer_.bytes));
    if (xfer_.kind == TransferKind::AgentBoot) agent_header_.reset();
    xfer_ = Transfer{};
}

uint8_t Device::done() {
    if (!xfer_.open) {
        if (transfer_closed_) return last_done_state_;  // a repeated done: same verdict
        diag("done without a transfer");
        return STATE_REFUSED;
    }
    xfer_.open = false;
    selected_ = false;
    transfer_closed_ = true;
    events_.record("transfer", format("stage=%s size=%u", stage_name(stage_), xfer_.bytes));
    uint8_t state = STATE_OK;
    if (xfer_.kind == TransferKind::Header)
        finish_header();
    else if (xfer_.kind == TransferKind::AgentBoot)
        state = finish_agent_boot();
    last_done_state_ = state;
    return state;
}

void Device::finish_header() {
    const bool ok = header_self_digest_ok(header_buf_);
    std::vector<uint8_t> h = header_buf_;
    h.resize(IMAGE_HEADER_SIZE, 0);
    const uint32_t id = get_le32(&h[64]);
    const uint32_t addr = get_le32(&h[68]);
    const uint32_t size = get_le32(&h[76]);
    const uint16_t ctl = static_cast<uint16_t>(h[22] | h[23] << 8);
    const uint32_t baud = (ctl & 0x8000) ? (ctl & 0x7FFFu) * 100 : 0;
    // rsvd0 (offsets 24..27) and agDlCtrl (80..83), the words the host composes.
    events_.record("header", format("stage=%s id=0x%x size=%u addr=0x%x baud=%u ok=%d rsvd0=0x%x dlctrl=0x%x",
                                    stage_name(stage_), id, size, addr, baud, ok ? 1 : 0, get_le32(&h[24]),
                                    get_le32(&h[80])));
    if (!ok) return;
    std::array<uint8_t, 32> digest{};
    std::copy_n(h.begin() + 96, 32, digest.begin());
    if (stage_ == Stage::Rom) {
        if (id != BOOTLOADER_ID) {
            diag(format("agent-boot header names image 0x%x", id));
            return;
        }
        agent_header_ = AgentHeader{size, digest, baud};
        return;
    }
    if (!image_.armed) {
        diag("image header before burn-one");
        return;
    }
    if (id != image_.id) {
        diag(format("image header names image 0x%x, burn-one announced 0x%x", id, image_.id));
        return;
    }
    image_.header = true;
    image_.addr = addr;
    image_.size = size;
    image_.digest = digest;
    image_.received = 0;
    image_.out_of_range = false;
    image_.reported = false;
    sha256_init(&image_.sha);
}

uint8_t Device::finish_agent_boot() {
    const bool ok = xfer_.bytes == agent_header_->size && digest_of(agent_sha_) == agent_header_->digest;
    events_.record("agent_boot", format("size=%u ok=%d", xfer_.bytes, ok ? 1 : 0));
    if (!ok) {
        agent_header_.reset();  // the boot ROM starts over with a header
        return STATE_REFUSED;
    }
    // No rate announced: the agent stays at the boot ROM's rate.
    enter_agent(agent_header_->baud != 0 ? agent_header_->baud : opts_.dl_baud);
    return STATE_OK;
}

uint32_t Device::agent_sel_id() const { return image_.armed && image_.header ? image_.id : HEADER_ID; }

// ---------------------------------------------------------------------------
// LPC commands (agent)
// ---------------------------------------------------------------------------

void Device::on_lpc_frame(const HostFrame &fr) {
    // The burn status is asked right after the last chunk, without a new LPC handshake.
    const bool allowed = mode_ == AgentMode::Lpc || (mode_ == AgentMode::Boot && fr.cmd == op::LPC_GET_BURN_STATUS);
    if (!allowed) {
        diag(format("ignored LPC command 0x%02x sent before its handshake", fr.cmd));
        return;
    }
    Command c{{fr.cmd, fr.index, LPC_ORDER_ID, static_cast<uint8_t>(~LPC_ORDER_ID)}, Framing::Agent, {}};
    const auto kind = lpc_kind(fr.cmd);
    if (!kind) {
        answer(c, STATE_REFUSED);
        return;
    }
    if (!lpc_frame_well_formed(fr)) {
        answer(c, STATE_REFUSED);
        return;
    }
    c.faults = plan_.next(*kind);
    if (stops_here(c.faults, *kind)) return;
    if (c.faults.refuse) {
        answer(c, STATE_REFUSED);
        return;
    }
    std::vector<uint8_t> data;
    uint8_t state = STATE_OK;
    switch (fr.cmd) {
    case op::LPC_BURN_ONE: state = lpc_burn_one(fr.data); break;
    case op::LPC_GET_BURN_STATUS: {
        const auto b = le32_bytes(lpc_burn_status());
        data.assign(b.begin(), b.end());
        break;
    }
    case op::LPC_FLASH_ERASE: state = lpc_erase(fr.data); break;
    case op::LPC_READ_MEM: state = lpc_read(fr.data, c.faults, data); break;
    case op::LPC_SYS_RST:
        events_.record("reset");
        answer(c, STATE_OK, RESET_ANSWER);
        enter_rom();
        return;
    }
    answer(c, state, data);
}

uint8_t Device::lpc_burn_one(std::span<const uint8_t> data) {
    Storage stor = Storage::Ap;
    if (data.size() == 6 && data[4] == CP_FLASH_TAG[0] && data[5] == CP_FLASH_TAG[1])
        stor = Storage::Cp;
    else if (data.size() != 4)
        return STATE_REFUSED;
    image_ = Image{};
    image_.armed = true;
    image_.id = get_le32(data.data());
    image_.stor = stor;
    events_.record("burn_one", format("id=0x%x stor=%s", image_.id, stor_name(stor)));
    return STATE_OK;
}

uint32_t Device::lpc_burn_status() {
    const bool ok = image_.armed && image_.header && !image_.out_of_range && image_.received == image_.size &&
                    digest_of(image_.sha) == image_.digest;
    if (image_.armed && !image_.reported) {
        events_.record("image", format("id=0x%x stor=%s addr=0x%x size=%u ok=%d", image_.id, stor_name(image_.stor),
                                       image_.addr, image_.received, ok ? 1 : 0));
        image_.reported = true;
    }
    const uint32_t status = opts_.faults.burn_status ? *opts_.faults.burn_status : (ok ? 0 : 1);
    events_.record("burn_status", format("status=%u", status));
    return status;
}

std::optional<std::pair<Storage, uint32_t>> Device::map_range(uint32_t addr, uint32_t len) const {
    if (flash_.contains(Storage::Ap, addr, len)) return std::make_pair(Storage::Ap, addr);
    if (addr >= opts_.cp_base && flash_.contains(Storage::Cp, addr - opts_.cp_base, len))
        return std::make_pair(Storage::Cp, addr - opts_.cp_base);
    return std::nullopt;
}

bool Device::refuses_addr(uint32_t addr) const {
    const auto &r = opts_.faults.refuse_addr;
    return std::find(r.begin(), r.end(), addr) != r.end();
}

// Both erase and read carry the length first, then the address.
uint8_t Device::lpc_erase(std::span<const uint8_t> data) {
    if (data.size() != 8) return STATE_REFUSED;
    const uint32_t len = get_le32(data.data());
    const uint32_t addr = get_le32(data.data() + 4);
    if (refuses_addr(addr)) return STATE_REFUSED;
    const auto where = map_range(addr, len);
    if (!where || !flash_.erase(where->first, where->second, len)) {
        diag(format("erase of 0x%x bytes at 0x%x outside the flash", len, addr));
        return STATE_REFUSED;
    }
    events_.record("erase", format("addr=0x%x len=0x%x", addr, len));
    return STATE_OK;
}

uint8_t Device::lpc_read(std::span<const uint8_t> data, const AnswerFaults &f, std::vector<uint8_t> &out) {
    if (data.size() != 8) return STATE_REFUSED;
    const uint32_t len = get_le32(data.data());
    const uint32_t addr = get_le32(data.data() + 4);
    if (refuses_addr(addr)) return STATE_REFUSED;
    const auto where = map_range(addr, len);
    if (len > MAX_READ || !where) {
        diag(format("read of 0x%x bytes at 0x%x refused", len, addr));
        return STATE_REFUSED;
    }
    out.resize(len);
    if (!flash_.read(where->first, where->second, out)) return STATE_REFUSED;
    if (f.short_read && *f.short_read < out.size()) out.resize(*f.short_read);
    events_.record("read", format("addr=0x%x len=0x%x", addr, len));
    return STATE_OK;
}

// ---------------------------------------------------------------------------
// Answers and stages
// ---------------------------------------------------------------------------

// The device dies at this command: it goes silent for good, or drops the line.
bool Device::stops_here(const AnswerFaults &f, CmdKind kind) {
    if (f.hangup) {
        hangup_ = true;
        return true;
    }
    if (!f.silence) return false;
    silent_ = true;
    events_.record("silent", "cmd=" + std::string(cmd_kind_name(kind)));
    return true;
}

void Device::answer(Command c, uint8_t state, std::span<const uint8_t> data) {
    if (c.faults.wrong_echo) c.head.order_id ^= 0x01;
    std::vector<uint8_t> out = build_answer(c.head, state, data, c.framing);
    // DL-boot answers carry no check value, so there is nothing to corrupt.
    if (c.faults.corrupt_crc && c.framing == Framing::Agent) out.back() ^= 0xFF;
    if (c.faults.short_answer) out.pop_back();
    if (c.faults.stray) out.insert(out.end(), STRAY_BYTES.begin(), STRAY_BYTES.end());
    if (c.faults.late_ms) std::this_thread::sleep_for(std::chrono::milliseconds(*c.faults.late_ms));
    sink_(out);
}

void Device::enter_rom() {
    stage_ = Stage::Rom;
    rom_synced_ = false;
    agent_header_.reset();
    xfer_ = Transfer{};
    last_done_state_ = STATE_OK;
    mode_ = AgentMode::None;
    image_ = Image{};
    burst_.reset();
    unanswered_bursts_ = 0;
    wrong_baud_episode_ = false;
    selected_ = false;
    transfer_closed_ = false;
}

void Device::enter_agent(uint32_t baud) {
    stage_ = Stage::Agent;
    agent_baud_ = baud;
    mode_ = AgentMode::None;
    image_ = Image{};
    xfer_ = Transfer{};
    last_done_state_ = STATE_OK;
    burst_.reset();
    unanswered_bursts_ = 0;
    wrong_baud_episode_ = false;
    selected_ = false;
    transfer_closed_ = false;
}

void Device::diag(const std::string &text) const { diag_text(text); }

}  // namespace sim
