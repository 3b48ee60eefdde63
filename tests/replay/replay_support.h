// Wire traces and wire logs read back, and quillo-sim started with exactly
// the arguments given (a replaying device takes no flash file).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pcapng_reader.h"
#include "test_support.h"

namespace replay {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t *p, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(DIGITS[p[i] >> 4]);
        s.push_back(DIGITS[p[i] & 0xF]);
    }
    return s;
}

inline Bytes unhex(const std::string &s) {
    if (s.size() % 2 != 0) throw std::runtime_error("odd hex: " + s);
    Bytes b;
    for (std::size_t i = 0; i < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

// What quillo-sim --wire wrote: the bytes it received and sent, in order.
struct Wire {
    Bytes received;
    Bytes sent;
};

inline Wire read_wire(const std::string &path) {
    Wire w;
    for (const auto &line : qt::lines_of(qt::read_text(path))) {
        if (line.size() < 3 || line[1] != ' ' || (line[0] != '>' && line[0] != '<'))
            throw std::runtime_error("bad wire log line: " + line);
        append(line[0] == '>' ? w.received : w.sent, unhex(line.substr(2)));
    }
    return w;
}

// A trace's transfers by direction.
struct Streams {
    Bytes out;  // host -> device, concatenated
    Bytes in;   // device -> host, concatenated
    std::vector<Bytes> outPackets;
    std::vector<uint32_t> outNumbers;  // their packet numbers in the file, from 1
    std::size_t failedReads = 0;
};

inline Streams read_streams(const std::string &path) {
    pcapng::Trace t;
    std::string error;
    if (!pcapng::read_trace(path, t, error)) throw std::runtime_error(error);
    Streams s;
    for (std::size_t i = 0; i < t.transfers.size(); ++i) {
        const auto &x = t.transfers[i];
        if (x.inbound) {
            append(s.in, x.bytes);
            s.failedReads += !x.comment.empty();
        } else {
            append(s.out, x.bytes);
            s.outPackets.push_back(x.bytes);
            s.outNumbers.push_back(static_cast<uint32_t>(i + 1));
        }
    }
    return s;
}

// quillo-sim ARGS..., running until destroyed; waits for its "PORT" line.
class Sim {
public:
    explicit Sim(const std::vector<std::string> &args) {
        int outp[2];
        if (pipe2(outp, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(outp[1], 1);
            std::vector<char *> argv = {const_cast<char *>(QUILLO_SIM_BIN)};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUILLO_SIM_BIN, argv.data());
            _exit(127);
        }
        close(outp[1]);
        out_ = outp[0];
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.empty() || got.back() != '\n') {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            char c;
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 || read(out_, &c, 1) != 1) break;
            got.push_back(c);
        }
        if (got.rfind("PORT ", 0) != 0 || got.back() != '\n') {
            stop();
            throw std::runtime_error("quillo-sim did not announce its port: " + got);
        }
        port_ = got.substr(5, got.size() - 6);
    }
    ~Sim() { stop(); }
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    const std::string &port() const { return port_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        close(out_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

}  // namespace replay
