// The fuzz targets' serial port: a Port whose five operations (and
// last_open_error) work on an in-memory device instead of a tty, handed to the
// protocol and the actions like any port; the port-name rule is the real one,
// src/win_comm/port_names_posix.cpp. Its handshake pauses take no time. The device
// understands the host's frames and answers them; in the fuzzed mode the
// input decides, answer by answer, what the device means (a grant, an
// identifier, a status, a read length) and what the line does to the answer
// (nothing, silence, a cut, a flipped bit, a refusal, another command's
// echo, trailing noise, raw input bytes, a failed write). The device never
// blocks: a read takes what is queued and fails when that is short.
//
// Besides answering, the device keeps what it can vouch for (DeviceTruth):
// only an answer that reached the host intact counts as an acknowledgement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "fuzz_support.h"
#include "port.h"

namespace fz {

enum class DeviceMode {
    Absent,   // no device: every open fails
    Perfect,  // every answer right, no input taken; at most kPerfectErasePieces erase pieces
    Fuzzed,   // the input decides; silent once it is used up
};

inline constexpr uint32_t kPerfectErasePieces = 64;

// One data transfer (DATA_HEAD ... DONE) as the device took it: the data of
// blocks it acknowledged intact, placed where the announced remaining count
// puts them, closed by an intact DONE acknowledgement with no gap.
struct Transfer {
    uint32_t selectedId = 0;
    std::vector<uint8_t> bytes;
};

struct DeviceTruth {
    // Raw input bytes reached the host: what they meant is unknown, so no
    // run with them is judged by what the device meant.
    bool tainted = false;
    int opens = 0;
    std::vector<std::string> openedPorts;
    // Complete transfers in order; `sinceBurnOne` indexes the first one after
    // the last intact burn-one acknowledgement.
    std::vector<Transfer> done;
    std::size_t sinceBurnOne = 0;
    bool burnOneAcked = false;
    uint32_t burnOneId = 0;
    bool burnOneCp = false;
    // The last burn-status answer: intact and meaning success.
    bool statusAnswered = false;
    bool lastStatusOk = false;
    // Erase pieces acknowledged intact (address, length), a repeat of the
    // previous piece (a retried command) dropped.
    std::vector<std::pair<uint32_t, uint32_t>> erased;
    // Sync echoes that reached the host with the whole word, per handshake type.
    bool syncEchoed[3] = {false, false, false};
    // Identifiers sent intact in selection answers.
    std::vector<uint32_t> selectedIds;
    // The last reset answer: intact and carrying the acknowledgement text.
    bool lastResetOk = false;
    // An AT answer whose delivered bytes hold "OK".
    bool atOkDelivered = false;
    // A flipped bit where it may make another well-formed answer: the length
    // byte (the CRC then covers other bytes, which the input may have chosen),
    // or, without a CRC, the length or the data. What the device meant
    // (a status, an identifier, a reset text) then proves nothing.
    bool forgeable = false;
    // The bytes the last answer put on the line, and whether a write failed.
    std::vector<uint8_t> lastDelivered;
    bool writeFailed = false;
};

// A fresh device for one run. `in` feeds the fuzzed mode and must outlive the run.
void device_reset(DeviceMode mode, Input *in = nullptr);
const DeviceTruth &device_truth();
// Whether the fake port is open now.
bool device_port_open();

// The one fake port of the process (there is one device), and the link and
// the action contexts over it, with the log on standard output.
Port &fake_port();
// Another port over the same device, for the library's calls, which each own theirs.
std::unique_ptr<Port> new_fake_port(LogSink &log);
const Link &fake_link();
const ActionContext &quillo_ctx();
const ActionContext &tessaline_ctx();

// The byte of device memory at `addr`: what read answers carry.
uint8_t device_memory(uint32_t addr);

// The identifiers the device answers selections with (the protocol's words).
inline constexpr uint32_t kHeadId = 0x54494D48u;
inline constexpr uint32_t kBootloaderId = 0x4F424D49u;

}  // namespace fz
