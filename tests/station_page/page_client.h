// What the live page's tests talk to the station with: a plain HTTP client on
// the loopback, a reader of Server-Sent Events, and headless Chromium.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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
                    "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                    "--user-data-dir=" + profileDir};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
    args.insert(args.end(), what.begin(), what.end());
    args.push_back(url);
    return qt::run_program("/usr/bin/chromium", args, "", std::chrono::seconds(120));
}

// Headless Chromium driven over its DevTools pipe (fd 3 its commands, fd 4
// its answers, each a JSON text ended by a NUL byte): a page opened, and
// JavaScript run in it whose promise says when what the test waits for is
// there, so that the page's own reading of /events is seen at work.
class Browser {
public:
    explicit Browser(const std::string &profileDir) {
        int toBrowser[2], fromBrowser[2];
        if (pipe(toBrowser) != 0 || pipe(fromBrowser) != 0) throw std::runtime_error("pipe failed");
        Strings args = {"/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--disable-dev-shm-usage",  // a container's /dev/shm may be small or missing
                        "--user-data-dir=" + profileDir, "--remote-debugging-pipe", "--window-size=1920,1080"};
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("about:blank");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int devnull = ::open("/dev/null", O_RDWR);
            dup2(toBrowser[0], 3);
            dup2(fromBrowser[1], 4);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            for (int fd = 5; fd < 1024; ++fd) close(fd);
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toBrowser[0]);
        close(fromBrowser[1]);
        out_ = toBrowser[1];
        in_ = fromBrowser[0];
    }
    ~Browser() {
        if (out_ >= 0) {
            send("Browser.close", "{}", "");
            close(out_);
        }
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // A tab on `url`, once it has loaded; false when it did not by the deadline.
    bool open(const std::string &url, Clock::time_point deadline) {
        const Json target = call("Target.createTarget", "{\"url\":\"about:blank\"}", "", deadline);
        const std::string id = text_of(member(target.get(), "result"), "targetId");
        const Json attached = call("Target.attachToTarget", "{\"targetId\":\"" + id + "\",\"flatten\":true}", "", deadline);
        session_ = text_of(member(attached.get(), "result"), "sessionId");
        if (session_.empty()) return false;
        call("Page.enable", "{}", session_, deadline);
        call("Page.navigate", "{\"url\":\"" + url + "\"}", session_, deadline);
        return wait_for_event("Page.loadEventFired", deadline);
    }

    // The page's HTML once `condition` (a JavaScript expression) holds,
    // looked at again on each change of the page; "" at the deadline.
    std::string html_when(const std::string &condition, Clock::time_point deadline) {
        const std::string js =
            "new Promise((done) => { const ready = () => " + condition +
            "; const look = () => { if (ready()) { done(document.documentElement.outerHTML); return true; } return false; };"
            " if (!look()) new MutationObserver(look).observe(document, { subtree: true, childList: true,"
            " characterData: true, attributes: true }); })";
        Json expression(cJSON_CreateObject());
        cJSON_AddStringToObject(expression.get(), "expression", js.c_str());
        cJSON_AddBoolToObject(expression.get(), "awaitPromise", 1);
        cJSON_AddBoolToObject(expression.get(), "returnByValue", 1);
        const std::unique_ptr<char, decltype(&cJSON_free)> params(cJSON_PrintUnformatted(expression.get()), cJSON_free);
        const Json answer = call("Runtime.evaluate", params.get(), session_, deadline);
        return text_of(member(member(answer.get(), "result"), "result"), "value");
    }

private:
    int send(const std::string &method, const std::string &params, const std::string &session) {
        const int id = ++lastId_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        if (!session.empty()) message += ",\"sessionId\":\"" + session + "\"";
        message += "}";
        message.push_back('\0');
        for (std::size_t at = 0; at < message.size();) {
            const ssize_t n = write(out_, message.data() + at, message.size() - at);
            if (n <= 0) return -1;
            at += static_cast<std::size_t>(n);
        }
        return id;
    }

    // The next message from the browser, or null at the deadline.
    Json next(Clock::time_point deadline) {
        for (;;) {
            const auto end = buffer_.find('\0');
            if (end != std::string::npos) {
                Json message = parse_json(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                return message;
            }
            pollfd p{in_, POLLIN, 0};
            if (poll(&p, 1, ms_until(deadline)) <= 0) return nullptr;
            char buf[65536];
            const ssize_t n = read(in_, buf, sizeof buf);
            if (n <= 0) return nullptr;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    Json call(const std::string &method, const std::string &params, const std::string &session,
              Clock::time_point deadline) {
        const int id = send(method, params, session);
        while (Json m = next(deadline)) {
            const cJSON *got = member(m.get(), "id");
            if (cJSON_IsNumber(got) && got->valueint == id) return m;
            events_.push_back(text_of(m.get(), "method"));
        }
        return nullptr;
    }

    bool wait_for_event(const std::string &method, Clock::time_point deadline) {
        for (const auto &e : events_)
            if (e == method) return true;
        while (Json m = next(deadline))
            if (text_of(m.get(), "method") == method) return true;
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1, in_ = -1, lastId_ = 0;
    std::string session_, buffer_;
    Strings events_;
};

}  // namespace pc
