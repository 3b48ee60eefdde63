// A scripted device on the master side of a pseudo-terminal: the test reads
// the host's bytes from it, compares them with known frames and writes the
// answers. The host side opens the slave through init_port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crc.h"
#include "test_support.h"

namespace pt {

using Bytes = std::vector<uint8_t>;

inline bool has_text(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// "20 00 CD 32" -> bytes.
inline Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    for (std::string tok; in >> tok;) out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

inline std::string to_hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

inline Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline uint32_t get_le32(const Bytes &b, std::size_t off) {
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// An answer: head (echo, state, length), data, and in the CRC framing the CRC-32.
inline Bytes answer(const Bytes &echo4, uint8_t state, const Bytes &data, bool with_crc) {
    Bytes a = echo4;
    a.push_back(state);
    a.push_back(static_cast<uint8_t>(data.size()));
    a = cat(a, data);
    if (with_crc) a = cat(a, le32(crc32(a.data(), static_cast<int32_t>(a.size()))));
    return a;
}

// The answer to the frame `f` that carries out the command.
inline Bytes ack(const Bytes &f, const Bytes &data, bool with_crc) {
    Bytes echo(f.begin(), f.begin() + 4);
    if (echo[0] == 0x32) echo[1] = static_cast<uint8_t>(echo[1] + 1);
    return answer(echo, 0, data, with_crc);
}

class PtyPeer {
public:
    PtyPeer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
        path_ = ptsname(master_);
        // Held open so that the master never sees a hang-up while the host
        // has the port closed; raw so that nothing is echoed before it opens.
        keep_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (keep_ < 0) throw std::runtime_error("no pty slave");
        termios tio{};
        tcgetattr(keep_, &tio);
        cfmakeraw(&tio);
        tcsetattr(keep_, TCSANOW, &tio);
    }
    ~PtyPeer() {
        close(keep_);
        close(master_);
    }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    const std::string &path() const { return path_; }

    // Up to `n` bytes, waiting at most `wait` for the whole count.
    Bytes read(std::size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[8192];
            const std::size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            const ssize_t got = ::read(master_, buf, want);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // Everything that arrives until the line has been quiet for `quiet`.
    Bytes drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(150)) {
        Bytes out;
        for (;;) {
            Bytes more = read(8192, quiet);
            if (more.empty()) return out;
            out = cat(out, more);
        }
    }

    // One command frame: the 8-byte head, its data and the check value that
    // the framing puts behind them (the DL-boot framing checks only data frames).
    Bytes read_frame(bool with_crc, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        Bytes f = read(8, wait);
        if (f.size() < 8) return f;
        const uint32_t n = get_le32(f, 4) & 0xFFFFFFu;
        const std::size_t tail = (with_crc || f[0] == 0x32) ? 4 : 0;
        return cat(f, read(n + tail));
    }

    void write(const Bytes &b) {
        std::size_t off = 0;
        while (off < b.size()) {
            const ssize_t n = ::write(master_, b.data() + off, b.size() - off);
            if (n <= 0) throw std::runtime_error("pty write failed");
            off += static_cast<std::size_t>(n);
        }
    }

private:
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
};

// What a transfer looked like from the device's side.
struct TransferLog {
    std::vector<uint32_t> announced;                     // CMD_DATA_HEAD counts
    std::vector<std::pair<uint8_t, uint32_t>> blocks;    // index, size of each data frame
    Bytes data;                                          // the data bytes in order
    bool done = false;                                   // CMD_DONE received
};

// Serves one transfer (announcements, blocks, done) as a device that grants
// `grant(announced, n)` bytes at the n-th announcement. Stops at CMD_DONE or
// when the host falls silent.
template <class Grant>
TransferLog serve_transfer(PtyPeer &peer, bool with_crc, Grant grant) {
    TransferLog log;
    for (;;) {
        const Bytes f = peer.read_frame(with_crc, std::chrono::milliseconds(1000));
        if (f.size() < 8) return log;
        switch (f[0]) {
        case 0x31: {
            const uint32_t announced = get_le32(f, 8);
            const uint32_t granted = grant(announced, log.announced.size());
            log.announced.push_back(announced);
            peer.write(ack(f, le32(granted), with_crc));
            break;
        }
        case 0x32: {
            const uint32_t n = get_le32(f, 4) & 0xFFFFFFu;
            log.blocks.emplace_back(f[1], n);
            log.data.insert(log.data.end(), f.begin() + 8, f.begin() + 8 + n);
            peer.write(ack(f, {}, with_crc));
            break;
        }
        case 0x3A:
            log.done = true;
            peer.write(ack(f, {}, with_crc));
            return log;
        default: peer.write(ack(f, {}, with_crc)); break;
        }
    }
}

}  // namespace pt

// ---------------------------------------------------------------------------
// A test with the host's port open on a fresh scripted peer. The host side
// runs in `host(...)`, a thread of its own, while the test plays the device.
// ---------------------------------------------------------------------------
#include <gtest/gtest.h>

#include <future>

#include "package.h"
#include "utils.h"
#include "win_comm.h"

// The host side of every test of the binary: one port, the log on standard output.
inline SerialPort g_host_port{stdout_log()};
inline const Link line{g_host_port, stdout_log(), ignored_progress()};

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(init_port(line, peer.path().c_str(), 115200, 50), 0); }
    void TearDown() override {
        free_port(line);
        set_debug(0);
    }
    // Reopens the port with another read time-out (per read attempt).
    void reopen(uint32_t timeout_ms) {
        free_port(line);
        ASSERT_EQ(init_port(line, peer.path().c_str(), 115200, timeout_ms), 0);
    }

    template <class F>
    static auto host(F f) {
        return std::async(std::launch::async, f);
    }

    pt::PtyPeer peer;
};
