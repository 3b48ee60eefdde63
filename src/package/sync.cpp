// Sync handshakes: the host repeats a 4-byte word until the peer echoes it.
#include <array>

#include "package.h"
#include "package_internal.h"
#include "utils.h"

using namespace package_detail;

namespace {

constexpr int32_t SYNC_ATTEMPTS = 50;
constexpr int32_t WORD_PAUSE_MS = 2;

struct HandshakeKind {
    uint32_t word;
    const char *start_message;
};

HandshakeKind handshake_kind(enSynHandshakeType pType) {
    switch (pType) {
    case SYNC_HANDSHAKE_DLBOOT: return {0x2B02D300u, "Dl boot handshake"};
    case SYNC_HANDSHAKE_AGBOOT: return {0x2B02D3AAu, "Ab handshake"};
    case SYNC_HANDSHAKE_LPC: return {0x2B02D3CDu, "Lpc handshake"};
    }
    return {0x2B02D3CDu, "Lpc handshake"};
}

enum class Attempt { Answered, NoAnswer, SendFailed };

Attempt sync_attempt(enSynHandshakeType pType, const std::array<uint8_t, 4> &word, int32_t counter) {
    clear_r_buffer();
    std::array<uint8_t, 4> echo{};
    int32_t sent = 0;
    for (int32_t i = 0; i < counter; ++i) {
        sent = send_data(word.data(), word.size());
        m_sleep(WORD_PAUSE_MS);
    }
    if (sent != 0) return Attempt::SendFailed;
    if (receive_data(echo.data(), echo.size()) != 0) return Attempt::NoAnswer;
    if (pType == SYNC_HANDSHAKE_DLBOOT) {
        // The boot ROM adds a zero byte; when it does not come, the echo alone decides.
        uint8_t fifth = 0;
        if (receive_data(&fifth, 1) == 0 && fifth != 0x00) return Attempt::NoAnswer;
    }
    return uchar_array_equal(echo.data(), word.data(), 4) ? Attempt::Answered : Attempt::NoAnswer;
}

}  // namespace

int32_t burn_sync(enSynHandshakeType pType, int32_t counter, bool bLogDlBoot) {
    const HandshakeKind kind = handshake_kind(pType);
    LOG_INFO("%s", kind.start_message);
    std::array<uint8_t, 4> word{};
    store_le32(word.data(), kind.word);

    bool answered = false;
    for (int32_t attempt = 0; attempt < SYNC_ATTEMPTS && !answered; ++attempt) {
        switch (sync_attempt(pType, word, counter)) {
        case Attempt::Answered: answered = true; break;
        case Attempt::NoAnswer: break;
        case Attempt::SendFailed:
            LOG_DEBUG("Sync data send fail, handshake type = %u", static_cast<unsigned>(pType));
            return -1;
        }
    }
    // Drops what came behind the echo (a second echo of the burst, a fifth byte).
    clear_r_buffer();
    if (!answered) {
        LOG_DEBUG("Sync %u times and fail", static_cast<unsigned>(SYNC_ATTEMPTS));
        return -1;
    }
    if (pType == SYNC_HANDSHAKE_DLBOOT && bLogDlBoot) LOG_INFO("DlBoot Success.");
    return 0;
}
