// Wire traces and wire logs read back for the replay tests.
#pragma once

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

}  // namespace replay
