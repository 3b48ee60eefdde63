// Why an action failed, in one word of a fixed list: decided by the layer that
// gives up, where the reason is known, and never read back from log text.
// The event stream's `error.class` (see doc/events.schema.json).
#pragma once

#include <cstdint>

// The list is fixed: a class is never renamed or reused for another reason.
enum class ErrorClass : uint8_t {
    None,
    Usage,          // the request itself: an option, a type name, a range
    Config,         // the INI file or the flash layout it names
    ImageFile,      // an image, agent or package file to be read
    OutputFile,     // a file to be written (a memory read, a split)
    PortOpen,       // the serial port did not open
    PortBusy,       // another program holds the serial port
    NoBootRom,      // the boot ROM never answered the DL-boot sync
    AgentDownload,  // the boot ROM answered but did not take the agent boot
    NoAnswer,       // the agent stopped answering
    BadAnswer,      // damaged or out-of-step answers after every retry
    Refused,        // the device answered and said no
    Verify,         // the device's burn status: the image did not verify
    Interrupted,    // Ctrl-C, SIGTERM or a closed console
};

// The word of a class as the event stream writes it ("no_boot_rom", ...); "" for None.
const char *error_class_name(ErrorClass c);

// What the last answer of the device was like, so that the layer that gives
// up on a command can tell silence from damage and refusal.
enum class AnswerFault : uint8_t { None, Damaged, Refused };

// The failure of one action: the first class set wins (the layer closest to
// the cause sets it first; an outer layer only fills in what is still open).
struct FailureSlot {
    ErrorClass cls = ErrorClass::None;
    AnswerFault lastAnswer = AnswerFault::None;

    void set(ErrorClass c) {
        if (cls == ErrorClass::None) cls = c;
    }
    // The class of a command given up on after its last answer.
    ErrorClass from_answers() const {
        switch (lastAnswer) {
        case AnswerFault::Damaged: return ErrorClass::BadAnswer;
        case AnswerFault::Refused: return ErrorClass::Refused;
        case AnswerFault::None: break;
        }
        return ErrorClass::NoAnswer;
    }
};
