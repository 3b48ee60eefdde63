// Fixture of the device-action end-to-end tests: a configuration writer, the
// image kinds the command line knows, and the real Quillo against quillo-sim.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace e2e {

// An INI file built key by key; sections keep the order of their first key.
class IniFile {
public:
    IniFile &set(const std::string &section, const std::string &key, const std::string &value) {
        for (auto &s : sections_) {
            if (s.first != section) continue;
            for (auto &kv : s.second)
                if (kv.first == key) {
                    kv.second = value;
                    return *this;
                }
            s.second.emplace_back(key, value);
            return *this;
        }
        sections_.push_back({section, {{key, value}}});
        return *this;
    }
    void write(const std::string &path) const {
        std::string text;
        for (const auto &s : sections_) {
            text += "[" + s.first + "]\n";
            for (const auto &kv : s.second) text += kv.first + " = " + kv.second + "\n";
        }
        qt::write_file(path, text);
    }

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// Where an image type is configured.
struct ImageKind {
    const char *type;
    const char *section;
    const char *pathKey;
    uint32_t imageId;
};

inline constexpr ImageKind KIND_BL{"BL", "bootloader", "blpath", 0x4f424d49};
inline constexpr ImageKind KIND_AP{"AP", "system", "syspath", 0x444b4249};
inline constexpr ImageKind KIND_CP{"CP", "cp_system", "cp_syspath", 0x43504249};
inline constexpr ImageKind KIND_FF{"FF", "flexfile0", "filepath", 0x464c5849};
inline constexpr ImageKind KIND_OTHER[5] = {
    {"OTHER1", "otherfile1", "filepath", 0x464c5849}, {"OTHER2", "otherfile2", "filepath", 0x464c5849},
    {"OTHER3", "otherfile3", "filepath", 0x464c5849}, {"OTHER4", "otherfile4", "filepath", 0x464c5849},
    {"OTHER5", "otherfile5", "filepath", 0x464c5849},
};

inline constexpr uint32_t CP_BASE = 0x80000000u;  // where reads see the CP flash

inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

inline std::size_t count_of(const std::vector<std::string> &msgs, const std::string &msg) {
    std::size_t n = 0;
    for (const auto &m : msgs) n += (m == msg);
    return n;
}

class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        agent_ = dir_.file("agent.bin");
        qt::write_bytes(agent_, qt::pattern_bytes(3000, 0xA6E47));
        ini_.set("config", "dlbaud", "115200")
            .set("config", "agbaud", "921600")
            .set("control", "uart_timeout", "100")
            .set("agentboot", "agpath", agent_);
    }

    // Writes the configuration as it stands and returns its path.
    std::string cfg() {
        const std::string path = dir_.file("cfg.ini");
        ini_.write(path);
        return path;
    }

    // A fresh device, in a folder of its own under the test's folder.
    qt::SimDevice &start_sim(const std::vector<std::string> &args = {}) {
        sim_.reset();
        const std::string folder = dir_.file("sim" + std::to_string(++sims_));
        qt::fs::create_directories(folder);
        sim_ = std::make_unique<qt::SimDevice>(folder, args);
        return *sim_;
    }

    // Quillo against the running device with the current configuration.
    qt::RunResult quillo(const std::vector<std::string> &action) {
        std::vector<std::string> args = {"-p", sim_->port(), "-c", cfg()};
        args.insert(args.end(), action.begin(), action.end());
        return qt::run_quillo(args);
    }

    // Configures an image of `size` pattern bytes for `kind` at `addr`.
    std::vector<uint8_t> add_image(const ImageKind &kind, uint32_t addr, std::size_t size,
                                   const std::string &storage = "") {
        const std::string path = dir_.file(std::string(kind.type) + ".bin");
        auto bytes = qt::pattern_bytes(size, 0x1000u + addr + static_cast<uint32_t>(size));
        qt::write_bytes(path, bytes);
        ini_.set(kind.section, kind.pathKey, path).set(kind.section, "burnaddr", hex(addr));
        if (!storage.empty()) ini_.set(kind.section, "storage_type", storage);
        return bytes;
    }

    qt::TempDir dir_;
    IniFile ini_;
    std::string agent_;
    std::unique_ptr<qt::SimDevice> sim_;
    int sims_ = 0;
};

// Index of the first stdout line that begins with `prefix`, or -1. With the
// debug switch on, the serial layer dumps every write as a line of hex bytes.
inline long line_index(const std::string &out, const std::string &prefix) {
    const auto lines = qt::lines_of(out);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1;
}

// Index of the first log line whose message is `msg`, or -1.
inline long log_index(const std::string &out, const std::string &msg) {
    const auto lines = qt::lines_of(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto colon = lines[i].find("]:");
        if (lines[i].rfind("[", 0) == 0 && colon != std::string::npos && lines[i].substr(colon + 2) == msg)
            return static_cast<long>(i);
    }
    return -1;
}

// "AT+QRST" CR LF as the serial layer dumps it.
inline constexpr const char *AT_QRST_DUMP = "41 54 2b 51 52 53 54 0d 0a";

inline std::string events_text(const qt::SimDevice &sim) {
    std::string text = "device events:\n";
    for (const auto &e : sim.events()) text += e + "\n";
    return text;
}

// Output of a run for failure messages.
inline std::string shown(const qt::RunResult &r) { return "stdout:\n" + r.out + "\nstderr:\n" + r.err; }

}  // namespace e2e
