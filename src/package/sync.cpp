// Sync handshakes: the host repeats a 4-byte word until the peer echoes it.
#include <array>

#include "package.h"
#include "package_internal.h"
#include "utils.h"

using namespace package_detail;

namespace {

constexpr int32_t SYNC_ATTEMPTS = 50;
// An agent answers the first burst it reads whole; the second attempt covers
// a burst whose words came behind noise the agent's parser still held.
constexpr int32_t PROBE_ATTEMPTS = 2;
constexpr int32_t WORD_PAUSE_MS = 2;

struct HandshakeKind {
    uint32_t word;
    const char *start_message;
};

HandshakeKind handshake_kind(enSynHandshakeType pType) {
    switch (pType) {
    case SYNC_HANDSHAKE_DLBOOT: return {0x2B02D300u, "Dl boot handshake"};
    case SYNC_HANDSHAKE_AGBOOT: return {0x2B02D3AAu, "Ab handshake"};
    case SYNC_HANDSHAKE_LPC: return {LPC_SYNC_WORD, "Lpc handshake"};
    }
    return {LPC_SYNC_WORD, "Lpc handshake"};
}

enum class Attempt { Answered, NoAnswer, SendFailed };

Attempt sync_attempt(const Link &link, enSynHandshakeType pType, uint32_t word, int32_t counter) {
    (void)clear_r_buffer(link);  // stale bytes left by a failed purge fail the echo check: one attempt spent
    std::array<uint8_t, 4> echo{};
    if (send_sync_burst(link, word, counter) != 0) return Attempt::SendFailed;
    if (receive_data(link, echo.data(), echo.size()) != 0) return Attempt::NoAnswer;
    if (pType == SYNC_HANDSHAKE_DLBOOT) {
        // The boot ROM adds a zero byte; when it does not come, the echo alone decides.
        uint8_t fifth = 0;
        if (receive_data(link, &fifth, 1) == 0 && fifth != 0x00) return Attempt::NoAnswer;
    }
    return load_le32(echo.data()) == word ? Attempt::Answered : Attempt::NoAnswer;
}

}  // namespace

int32_t burn_sync(const Link &link, enSynHandshakeType pType, int32_t counter, bool bLogDlBoot) {
    const HandshakeKind kind = handshake_kind(pType);
    LOG_INFO(link, "%s", kind.start_message);
    bool answered = false;
    for (int32_t attempt = 0; attempt < SYNC_ATTEMPTS && !answered; ++attempt) {
        switch (sync_attempt(link, pType, kind.word, counter)) {
        case Attempt::Answered: answered = true; break;
        case Attempt::NoAnswer: break;
        case Attempt::SendFailed:
            LOG_DEBUG(link, "Sync data send fail, handshake type = %u", static_cast<unsigned>(pType));
            return -1;
        }
    }
    // Drops what came behind the echo (a second echo of the burst, a fifth
    // byte); should the purge fail, the next exchange passes them over or refuses them.
    (void)clear_r_buffer(link);
    if (!answered) {
        LOG_DEBUG(link, "Sync %u times and fail", static_cast<unsigned>(SYNC_ATTEMPTS));
        return -1;
    }
    if (pType == SYNC_HANDSHAKE_DLBOOT && bLogDlBoot) LOG_INFO(link, "DlBoot Success.");
    return 0;
}

bool lpc_sync_answered(const Link &link) {
    const uint32_t word = handshake_kind(SYNC_HANDSHAKE_LPC).word;
    for (int32_t attempt = 0; attempt < PROBE_ATTEMPTS; ++attempt) {
        switch (sync_attempt(link, SYNC_HANDSHAKE_LPC, word, SYNC_REPEAT)) {
        case Attempt::Answered: (void)clear_r_buffer(link); return true;
        case Attempt::NoAnswer: break;
        case Attempt::SendFailed: return false;
        }
    }
    return false;
}

namespace package_detail {

int32_t send_sync_burst(const Link &link, uint32_t word, int32_t counter) {
    std::array<uint8_t, 4> bytes{};
    store_le32(bytes.data(), word);
    int32_t sent = 0;
    for (int32_t i = 0; i < counter; ++i) {
        sent = send_data(link, bytes.data(), bytes.size());
        link.port.pause_ms(WORD_PAUSE_MS);
    }
    return sent;
}

// An erase or read answer carries no address, so one that comes after its
// attempt was given up on reads like the answer to the next request. The
// device answers in order: once the echo of a burst sent behind every request
// is in, none of their answers can still come. Ahead of the echo only whole
// LPC answers may stand; they are skipped by their length, never searched for
// the word, since their data may hold it. Anything else ahead of it, or no
// echo within the read budget, fails the resync. Echoes of bursts left over
// from earlier resyncs come out right behind the one a resync takes, ahead of
// the next answer, and the exchange passes them over there, so none is left
// for a later resync to take for its own.
int32_t lpc_resync(const Link &link, int32_t counter) {
    LOG_DEBUG(link, "Lpc resync");
    (void)clear_r_buffer(link);  // what a failed purge leaves is skipped as whole answers, or fails the resync
    if (send_sync_burst(link, LPC_SYNC_WORD, counter) != 0) return -1;
    std::array<uint8_t, LPC_ANSWER_MAX> unit{};
    for (int32_t skipped = 0; skipped <= STALE_UNITS_MAX; ++skipped) {
        if (receive_data(link, unit.data(), 4) != 0) break;
        if (load_le32(unit.data()) == LPC_SYNC_WORD) {
            // Drops a second echo of the burst; one a failed purge leaves, the
            // exchange passes over.
            (void)clear_r_buffer(link);
            return 0;
        }
        if (!skip_lpc_answer(link, unit.data())) break;
    }
    LOG_DEBUG(link, "Lpc resync fail");
    return -1;
}

}  // namespace package_detail
