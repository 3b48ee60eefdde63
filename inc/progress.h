// Progress as events: what an action is doing and how far it has come, for a
// front end that shows it without reading log text.
#pragma once

#include <cstdint>

#include "enums.h"

enum class ProgressStage : uint8_t {
    AtReset,        // the AT reset command
    BootRomSync,    // the DL-boot handshake with the boot ROM
    AgentDownload,  // the agent boot, bytes of its file
    ImageDownload,  // an image, bytes of its file (`image` says which)
    Erase,          // an erase, bytes of the range
    ReadMemory,     // a memory read, bytes of the range
    Reset,          // the system reset
    Split,          // a package split (no device)
};

struct ProgressEvent {
    ProgressStage stage;
    enBurnImageType image;  // ImageDownload only
    uint64_t done;          // 0 at a stage's start
    uint64_t total;         // 0 for a stage without a byte count
};

class ProgressSink {
public:
    virtual void on_progress(const ProgressEvent &event) = 0;

protected:
    ~ProgressSink() = default;
};

// The sink of the front ends that show no progress: every event is dropped.
ProgressSink &ignored_progress();
