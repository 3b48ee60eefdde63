// Progress as events: what an action is doing and how far it has come, for a
// front end that shows it without reading log text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// What a burn did with one image, for a record of what each device received.
// An image the burn is about to work on is reported first as planned (no
// digest); once its bytes have gone out, again with their size and digest,
// taken from the very bytes sent, and whether the device took them.
struct ImageReport {
    enBurnImageType type;
    std::string path;
    bool sent;                         // the whole file went out; size and sha256 say what it held
    uint64_t size;
    std::array<uint8_t, 32> sha256;
    bool burnt;                        // the device confirmed the burn
    bool digested = false;             // planned: size and sha256 are of the file as checked
};

class ProgressSink {
public:
    virtual void on_progress(const ProgressEvent &event) = 0;
    // The front ends that keep no record ignore these.
    virtual void on_image(const ImageReport &) {}
    // The SHA-256 of the configuration bytes an action's load parsed.
    virtual void on_config(const std::array<uint8_t, 32> &) {}
    // The agent's rate the work runs at: once before the work, and again after
    // each step-down (the line failed at the one before; agbaud_fallback).
    virtual void on_agent_baud(uint32_t) {}

protected:
    ~ProgressSink() = default;
};

// The sink of the front ends that show no progress: every event is dropped.
ProgressSink &ignored_progress();
