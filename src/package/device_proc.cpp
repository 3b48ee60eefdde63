// Device procedures on the agent boot's LPC command set (erase, memory read,
// reset) and the AT command of the application firmware.
#include <array>
#include <cstring>
#include <string_view>

#include "interrupt.h"
#include "output_file.h"
#include "package.h"
#include "package_internal.h"
#include "utils.h"

using namespace package_detail;

namespace {

constexpr uint32_t ERASE_PIECE_MAX = 0x10000;
constexpr int32_t READ_PIECE_MAX = 240;
constexpr std::size_t READ_BUF_LEN = 480;
constexpr uint32_t READ_SIZE_LIMIT = 0x80000000u;  // the remainder is a signed 32-bit count
constexpr std::size_t AT_BUF_LEN = 50;
constexpr std::size_t AT_CMD_MAX = AT_BUF_LEN - 2;  // room for CR LF
constexpr std::size_t AT_ANSWER_LEN = 100;
constexpr uint8_t AT_REPEATS = 3;

}  // namespace

int32_t erase_flash(const Link &link, enEraseType type, uint32_t addr, uint32_t size) {
    report_progress(link, ProgressStage::Erase, 0, size);
    if (burn_sync(link, SYNC_HANDSHAKE_LPC, SYNC_REPEAT, false) != 0) return -1;
    if (type == ETYPE_CHIP) {
        if (package_lpc_erase(link, type, addr, size) != 0) return -1;
        report_progress(link, ProgressStage::Erase, size, size);
        return 0;
    }
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = size - done < ERASE_PIECE_MAX ? size - done : ERASE_PIECE_MAX;
        const uint32_t start = addr + done;
        if (package_lpc_erase(link, type, start, piece) != 0) {
            LOG_DEBUG(link, "Erase fail, addr = %u, size = %u", start, piece);
            return -1;
        }
        done += piece;
        report_progress(link, ProgressStage::Erase, done, size);
    }
    return 0;
}

namespace {

// Reads the range piece by piece into the open file; 0 or -1.
int32_t read_pieces(const Link &link, std::FILE *fp, uint32_t addr, uint32_t size, const char *path) {
    int32_t remain = static_cast<int32_t>(size);
    while (remain > 0) {
        std::array<uint8_t, READ_BUF_LEN> buf{};
        uint32_t readLen = 0;
        const uint32_t len = static_cast<uint32_t>(remain < READ_PIECE_MAX ? remain : READ_PIECE_MAX);
        const uint32_t start = addr + (size - static_cast<uint32_t>(remain));
        LOG_INFO(link, "tmpAddr = %u, len = %u", start, len);
        const bool answered = package_lpc_readmem(link, start, len, &readLen, buf.data()) == 0;
        if (!answered || readLen != len) {
            LOG_INFO(link, "LOG2");
            LOG_ERROR(link, "ReadMem fail, addr = %u, size = %u, readLen = %u", start, len, readLen);
            // An answer that came but held fewer bytes than asked is a damaged one.
            if (answered) note_answer(link, AnswerFault::Damaged);
            return -1;
        }
        LOG_INFO(link, "LOG1");
        if (std::fwrite(buf.data(), 1, len, fp) != len) {
            LOG_ERROR(link, "Write file fail, file_path = %s", path);
            return fail_as(link, ErrorClass::OutputFile);
        }
        report_progress(link, ProgressStage::ReadMemory, size - static_cast<uint32_t>(remain) + len, size);
        // Always a whole piece off, so the last line goes negative after a short piece.
        remain -= READ_PIECE_MAX;
        LOG_INFO(link, "remain = %d", remain);
    }
    return 0;
}

// Opens the read's output (a new file beside `path`, renamed into place once
// the read ends); false with the reason logged.
bool open_read_output(const Link &link, OutputFile &out, const char *path) {
    const char *shown = path ? path : "";
    stFileId id{};
    const enOutputOpen verdict = out.open(path, {}, id);
    if (verdict == enOutputOpen::OPENED) return true;
    if (verdict == enOutputOpen::NOT_REGULAR)
        LOG_ERROR(link, "Output is a link or not a regular file, path = %s", shown);
    LOG_ERROR(link, "File could not access or has no permission to handle, path = %s", shown);
    (void)fail_as(link, ErrorClass::OutputFile);
    return false;
}

}  // namespace

int32_t read_mem(const Link &link, uint32_t addr, uint32_t size, const char *path) {
    if (size >= READ_SIZE_LIMIT) {
        LOG_ERROR(link, "ReadMem size too large, size = %u", size);
        return fail_as(link, ErrorClass::Usage);
    }
    report_progress(link, ProgressStage::ReadMemory, 0, size);
    if (burn_sync(link, SYNC_HANDSHAKE_LPC, SYNC_REPEAT, false) != 0) return -1;
    OutputFile out;
    if (!open_read_output(link, out, path)) return -1;
    const int32_t read = read_pieces(link, out.file(), addr, size, path);
    // A read the user interrupted leaves the file that was there before; a
    // failed one keeps the pieces read so far under the final name.
    if (read != 0 && interrupt_requested()) {
        out.discard();
        LOG_ERROR(link, "Interrupted, output left as it was, path = %s", path);
        return -1;
    }
    // A failed flush or close loses data: that is no success.
    const bool flushed = std::fflush(out.file()) == 0;
    const bool committed = out.commit();
    if (read != 0) return -1;
    if (!flushed || !committed) {
        LOG_ERROR(link, "Write file fail, file_path = %s", path);
        return fail_as(link, ErrorClass::OutputFile);
    }
    return 0;
}

int32_t sys_reset(const Link &link) {
    if (burn_sync(link, SYNC_HANDSHAKE_LPC, SYNC_REPEAT, false) != 0) return -1;
    return package_lpc_sys_reset(link);
}

namespace {

bool at_attempt(const Link &link, const uint8_t *line, std::size_t len) {
    std::array<char, AT_ANSWER_LEN> answer{};
    if (send_data(link, line, len) != 0) return false;
    // Whatever arrived counts; a short answer only costs the rest of the read budget.
    (void)receive_data(link, reinterpret_cast<uint8_t *>(answer.data()), answer.size());
    (void)clear_r_buffer(link);  // the answer is taken; a failed purge leaves the rest to the next attempt's read
    const std::string_view text(answer.data(), strnlen(answer.data(), answer.size()));
    return text.find("OK") != std::string_view::npos;
}

}  // namespace

int32_t at_command(const Link &link, const char *cmd) {
    if (cmd == nullptr) return -1;
    const std::size_t n = std::strlen(cmd);
    if (n > AT_CMD_MAX) {
        LOG_ERROR(link, "AT command too long, length = %zu, max = %zu", n, AT_CMD_MAX);
        return -1;
    }
    std::array<uint8_t, AT_BUF_LEN> line{};
    std::memcpy(line.data(), cmd, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    for (uint8_t repeats = AT_REPEATS;; --repeats) {
        if (at_attempt(link, line.data(), n + 2)) return 0;
        if (repeats == 0) return -1;
    }
}
