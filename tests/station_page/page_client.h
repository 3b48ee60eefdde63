// What the live page's tests talk to the station with: a plain HTTP client on
// the loopback, a reader of Server-Sent Events, and headless Chromium.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cJSON.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace pc {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

inline int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// One TCP connection to 127.0.0.1:port.
class Connection {
public:
    // `receiveBuffer` > 0: a small receive buffer, for a client that stops reading.
    explicit Connection(int port, int receiveBuffer = 0) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) close(fd_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool connected() const { return connected_; }

    bool send_text(const std::string &bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // What has come by the deadline (at most one read), into `received`;
    // false once the peer has closed (or reset) the connection.
    bool read_some(Clock::time_point deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms_until(deadline)) <= 0) return true;
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        received.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    // Reads until the peer closes; false at the deadline.
    bool read_to_end(Clock::time_point deadline) {
        while (Clock::now() < deadline)
            if (!read_some(deadline)) return true;
        return false;
    }

    std::string received;

private:
    int fd_;
    bool connected_ = false;
};

struct Response {
    int status = 0;
    std::string head, body;
};

// The chunks of a chunked body joined; `complete` false while more may come.
inline std::string dechunk(const std::string &raw, std::size_t &consumed) {
    std::string out;
    consumed = 0;
    for (;;) {
        const auto eol = raw.find("\r\n", consumed);
        if (eol == std::string::npos) return out;
        const std::size_t size = std::stoul(raw.substr(consumed, eol - consumed), nullptr, 16);
        if (raw.size() < eol + 2 + size + 2) return out;
        out += raw.substr(eol + 2, size);
        consumed = eol + 2 + size + 2;
        if (size == 0) return out;
    }
}

inline Response parse_response(const std::string &raw) {
    Response r;
    const auto end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    r.head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    if (r.head.find("Transfer-Encoding: chunked") != std::string::npos) {
        std::size_t used = 0;
        r.body = dechunk(r.body, used);
    }
    return r;
}

// A GET, with extra header lines ("Name: value\r\n" each), read to its end.
inline Response get(int port, const std::string &target, const std::string &headers = "",
                    std::chrono::seconds within = std::chrono::seconds(30)) {
    Connection c(port);
    if (!c.connected() ||
        !c.send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n"))
        return {};
    c.read_to_end(Clock::now() + within);
    return parse_response(c.received);
}

struct JsonFree {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

inline Json parse_json(const std::string &text) { return Json(cJSON_Parse(text.c_str())); }

inline std::string text_of(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

inline const cJSON *member(const cJSON *object, const char *name) {
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

struct Message {
    std::string name;  // "" for a plain message
    std::string data;
};

// A client of /events: the messages as they come.
class EventStream {
public:
    EventStream(int port, const std::string &target = "/events", const std::string &headers = "") : c_(port) {
        c_.send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }

    // The next message, or none at the deadline or the stream's end.
    std::optional<Message> next(Clock::time_point deadline) {
        for (;;) {
            if (auto m = take()) return m;
            const std::size_t had = c_.received.size();
            if (!c_.read_some(deadline)) return std::nullopt;
            if (c_.received.size() == had && Clock::now() >= deadline) return std::nullopt;
        }
    }

    int status() const { return status_; }

private:
    std::optional<Message> take() {
        if (status_ == 0) {
            const auto end = c_.received.find("\r\n\r\n");
            if (end == std::string::npos) return std::nullopt;
            status_ = parse_response(c_.received.substr(0, end + 4)).status;
            raw_ = c_.received.substr(end + 4);
            c_.received.clear();
        }
        raw_ += c_.received;
        c_.received.clear();
        std::size_t used = 0;
        text_ += dechunk(raw_, used);
        raw_.erase(0, used);
        for (;;) {
            const auto end = text_.find("\n\n");
            if (end == std::string::npos) return std::nullopt;
            const std::string block = text_.substr(0, end);
            text_.erase(0, end + 2);
            Message m;
            bool any = false;
            for (const std::string &line : qt::lines_of(block)) {
                if (line.rfind("event: ", 0) == 0) m.name = line.substr(7);
                if (line.rfind("data: ", 0) == 0) {
                    m.data += (any ? "\n" : "") + line.substr(6);
                    any = true;
                }
            }
            if (any) return m;  // a comment line alone (the heartbeat) is no message
        }
    }

    Connection c_;
    int status_ = 0;
    std::string raw_, text_;
};

// Headless Chromium on a page: the DOM it made, or a screenshot at 1920x1080.
inline qt::RunResult chromium(const std::string &profileDir, const Strings &what, const std::string &url) {
    Strings args = {"--headless",      "--disable-gpu",       "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profileDir};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
    args.insert(args.end(), what.begin(), what.end());
    args.push_back(url);
    return qt::run_program("/usr/bin/chromium", args, "", std::chrono::seconds(120));
}

}  // namespace pc
