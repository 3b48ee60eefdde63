// The live page's HTTP server (see page_server.h), over the HTTP library. The
// library's own socket loop is replaced by one with deadlines for every wait:
// an idle connection, a request that trickles in and a client that stops
// reading are each dropped after a bounded time, whatever they send.
#include "page_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "page_html.h"
#include "page_socket.h"
#include "page_state.h"
#include "record_time.h"

namespace station {
namespace {

using Clock = std::chrono::steady_clock;
using page_socket::Handle;
using page_socket::Wait;

constexpr int KEEP_ALIVE_MS = 5000;              // an idle connection is closed after this
constexpr int REQUEST_MS = 5000;                 // a request's line and headers arrive within this
constexpr std::size_t REQUEST_BYTES_MAX = 65536;  // and are at most this long
constexpr int WRITE_MS = 5000;                   // a client that takes nothing for this long is dropped
constexpr std::size_t REQUESTS_PER_CONNECTION = 100;
constexpr std::size_t QUEUED_BYTES_MAX = 1 << 20;  // an /events client further behind is dropped
constexpr int HEARTBEAT_MS = 15000;              // a comment line when nothing else is sent
constexpr std::size_t THREADS_MAX = 128;         // connections beyond it wait for a thread
constexpr int DRAIN_MS = 1000;                   // at the end, for /events clients to take the last events

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

// One request on a connection: its reading ends by a deadline and a byte
// budget; each write ends by its own deadline.
class DeadlineStream final : public httplib::Stream {
public:
    explicit DeadlineStream(socket_t socket)
        : socket_(socket), handle_(static_cast<Handle>(socket)), readBy_(Clock::now() + std::chrono::milliseconds(REQUEST_MS)) {}

    bool is_readable() const override { return page_socket::wait_readable(handle_, ms_until(readBy_)) == Wait::Ready; }
    bool is_writable() const override { return page_socket::wait_writable(handle_, WRITE_MS) == Wait::Ready; }

    ssize_t read(char *data, size_t size) override {
        if (readBytes_ >= REQUEST_BYTES_MAX || !is_readable()) return -1;
        const long n = page_socket::receive(handle_, data, std::min(size, REQUEST_BYTES_MAX - readBytes_));
        if (n > 0) readBytes_ += static_cast<std::size_t>(n);
        return n;
    }

    ssize_t write(const char *data, size_t size) override {
        const auto by = Clock::now() + std::chrono::milliseconds(WRITE_MS);
        for (std::size_t sent = 0; sent < size;) {
            if (page_socket::wait_writable(handle_, ms_until(by)) != Wait::Ready) return -1;
            const long n = page_socket::send_some(handle_, data + sent, size - sent);
            if (n < 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { page_socket::peer_address(handle_, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { page_socket::local_address(handle_, ip, port); }
    socket_t socket() const override { return socket_; }

private:
    socket_t socket_;
    Handle handle_;
    Clock::time_point readBy_;
    std::size_t readBytes_ = 0;
};

// The connections being served, so that stopping can wake every one at once.
class Connections {
public:
    bool add(Handle h) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(h);
        return !stopping_;
    }
    void remove(Handle h) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(h);
    }
    bool stopping() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }
    void stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const Handle h : open_) page_socket::shut(h);
    }

private:
    mutable std::mutex mutex_;
    std::set<Handle> open_;
    bool stopping_ = false;
};

// A thread per connection, up to THREADS_MAX; they stay for the next one.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_.size() < THREADS_MAX) threads_.emplace_back([this] { work(); });
        else changed_.notify_one();
    }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            changed_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // shut down, and every connection was served
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

// Whether the connection's last response refused its request; set on the
// connection's thread as the response is written.
thread_local bool lastRefused = false;

// The library's server with the socket loop above. A connection whose request
// was refused (4xx) is closed: what follows on it is not read.
class BoundedServer final : public httplib::Server {
public:
    explicit BoundedServer(Connections &connections) : connections_(connections) {
        set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
            lastRefused = res.status >= 400;
            if (!lastRefused || res.has_header("Connection")) return;
            res.headers.erase("Keep-Alive");
            res.set_header("Connection", "close");
        });
    }

private:
    bool process_and_close_socket(socket_t socket) override {
        const auto h = static_cast<Handle>(socket);
        bool ok = false;
        if (connections_.add(h)) {
            for (std::size_t n = 1; n <= REQUESTS_PER_CONNECTION && !connections_.stopping(); ++n) {
                if (page_socket::wait_readable(h, KEEP_ALIVE_MS) != Wait::Ready) break;
                DeadlineStream stream(socket);
                bool closed = false;
                lastRefused = false;
                ok = process_request(stream, n == REQUESTS_PER_CONNECTION, closed, nullptr);
                if (!ok || closed || lastRefused) break;
            }
        }
        connections_.remove(h);
        page_socket::shut(h);
        page_socket::close_handle(h);
        return ok;
    }

    Connections &connections_;
};

using Message = std::shared_ptr<const std::string>;  // one SSE message, shared by every client

// What one /events client has yet to be sent.
struct EventClient {
    std::deque<Message> queued;
    std::size_t queuedBytes = 0;
    bool dropped = false;
};

// Equal in time whatever the first difference: nothing of the token leaks
// through how long a wrong one takes to refuse.
bool same_token(const std::string &given, const std::string &token) {
    unsigned diff = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(token[i]) ^
                                      static_cast<unsigned char>(i < given.size() ? given[i] : '\0'));
    return diff == 0;
}

// An event line as one SSE message: each line of it a data line.
std::string sse_message(const std::string &event, const char *name) {
    std::string text = name ? std::string("event: ") + name + "\n" : std::string();
    std::size_t from = 0;
    for (std::size_t nl; (nl = event.find('\n', from)) != std::string::npos; from = nl + 1)
        if (nl > from) text += "data: " + event.substr(from, nl - from) + "\n";
    if (from < event.size()) text += "data: " + event.substr(from) + "\n";
    return text + "\n";
}

class Page final : public PageServer {
public:
    explicit Page(const PageServerSetup &setup) : token_(setup.token), server_(connections_) {}
    ~Page() override { stop(); }

    bool listen(const PageServerSetup &setup, std::string &error);

    // On the device's thread: only handed to the pump, so that no client
    // and no request ever holds up a device.
    void publish(const std::string &event) override {
        {
            const std::lock_guard<std::mutex> lock(inboxMutex_);
            inbox_.push_back(event);
        }
        inboxChanged_.notify_one();
    }

    // Kept for the next client's state, and sent to every client as a
    // "record" message.
    void set_record(const std::string &json) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            state_.set_record(json);
            queue(std::make_shared<const std::string>(sse_message(json.empty() ? "null" : json, "record")));
        }
        changed_.notify_all();
    }

    int port() const override { return port_; }

private:
    void routes();
    bool authorized(const httplib::Request &req) const;
    std::string status() const;
    bool send_queued(EventClient &client, httplib::DataSink &sink);
    void pump();
    void queue(const Message &message);  // into every client's queue; under mutex_
    void deliver(const std::string &event);
    void stop();

    const std::string token_;
    Connections connections_;
    BoundedServer server_;
    std::thread listener_, pump_;
    int port_ = 0;

    std::mutex inboxMutex_;  // held only to add or take events
    std::condition_variable inboxChanged_;
    std::vector<std::string> inbox_;
    bool pumpStopping_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PageState state_;
    std::vector<std::shared_ptr<EventClient>> clients_;
    bool stopping_ = false;
    bool listening_ = false;
};

std::string Page::status() const { return state_.status_json(utc_now_text()); }

// The events published, into the state and every client's queue, in order;
// at the end, once every event published has been delivered.
void Page::pump() {
    for (;;) {
        std::vector<std::string> events;
        {
            std::unique_lock<std::mutex> lock(inboxMutex_);
            inboxChanged_.wait(lock, [&] { return pumpStopping_ || !inbox_.empty(); });
            if (inbox_.empty()) return;
            events.swap(inbox_);
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const std::string &e : events) deliver(e);
        }
        changed_.notify_all();
    }
}

void Page::deliver(const std::string &event) {
    if (state_.apply(event)) queue(std::make_shared<const std::string>(sse_message(event, nullptr)));
}

void Page::queue(const Message &message) {
    for (const auto &c : clients_) {
        if (c->dropped) continue;
        if (c->queuedBytes + message->size() > QUEUED_BYTES_MAX) {
            c->dropped = true;  // it is not waited for: the events go on without it
            c->queued.clear();
        } else {
            c->queued.push_back(message);
            c->queuedBytes += message->size();
        }
    }
}

bool Page::authorized(const httplib::Request &req) const {
    static const std::string BEARER = "Bearer ";
    const std::string header = req.get_header_value("Authorization");
    if (header.compare(0, BEARER.size(), BEARER) == 0 && same_token(header.substr(BEARER.size()), token_)) return true;
    return req.has_param("token") && same_token(req.get_param_value("token"), token_);
}

// Waits for events (or the heartbeat's time) and sends every queued one;
// false ends the stream of a client gone or dropped. When the server stops,
// the stream ends properly once the client has been sent every event.
bool Page::send_queued(EventClient &client, httplib::DataSink &sink) {
    std::string batch;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(HEARTBEAT_MS),
                          [&] { return stopping_ || client.dropped || !client.queued.empty(); });
        if (client.dropped) return false;
        if (stopping_ && client.queued.empty()) {
            lock.unlock();
            sink.done();
            return true;
        }
        batch.reserve(client.queuedBytes);
        for (const Message &m : client.queued) batch += *m;
        client.queued.clear();
        client.queuedBytes = 0;
    }
    if (batch.empty()) batch = ":\n\n";
    return sink.write(batch.data(), batch.size());
}

void Page::routes() {
    server_.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (token_.empty() || authorized(req)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    server_.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        std::string text;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            text = status();
        }
        res.set_header("Content-Security-Policy", PAGE_CONTENT_SECURITY_POLICY);
        res.set_content(page_html(text), "text/html; charset=utf-8");
    });
    server_.Get("/status.json", [this](const httplib::Request &, httplib::Response &res) {
        const std::lock_guard<std::mutex> lock(mutex_);
        res.set_content(status() + "\n", "application/json");
    });
    server_.Get("/events", [this](const httplib::Request &, httplib::Response &res) {
        auto client = std::make_shared<EventClient>();
        {
            // The current state and the client's place among the events are
            // taken together: nothing is missed or sent twice.
            const std::lock_guard<std::mutex> lock(mutex_);
            client->queued.push_back(std::make_shared<const std::string>(sse_message(status(), "status")));
            client->queuedBytes = client->queued.back()->size();
            clients_.push_back(client);
        }
        res.set_chunked_content_provider(
            "text/event-stream", [this, client](size_t, httplib::DataSink &sink) { return send_queued(*client, sink); },
            [this, client](bool) {
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
                }
                changed_.notify_all();
            });
    });
}

bool Page::listen(const PageServerSetup &setup, std::string &error) {
    routes();
    server_.set_socket_options([](socket_t s) { page_socket::listen_options(static_cast<Handle>(s)); });
    server_.set_keep_alive_timeout(KEEP_ALIVE_MS / 1000);  // what its Keep-Alive header says
    server_.set_keep_alive_max_count(REQUESTS_PER_CONNECTION);
    server_.set_read_timeout(REQUEST_MS / 1000);
    server_.set_write_timeout(WRITE_MS / 1000);
    // The task queue is made once the listening loop runs: from then on a
    // stop() is seen.
    server_.new_task_queue = [this] {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            listening_ = true;
        }
        changed_.notify_all();
        return new ConnectionThreads;
    };
    port_ = setup.port == 0 ? server_.bind_to_any_port(setup.host) : (server_.bind_to_port(setup.host, setup.port) ? setup.port : -1);
    if (port_ <= 0) {
        error = "cannot listen on " + setup.host + ":" + std::to_string(setup.port) + " for the page";
        return false;
    }
    pump_ = std::thread([this] { pump(); });
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return listening_; });
    return true;
}

// The /events clients are given a moment to take what is queued for them
// (the last results, station_end); then every connection is shut.
void Page::stop() {
    if (!listener_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(inboxMutex_);
        pumpStopping_ = true;
    }
    inboxChanged_.notify_one();
    pump_.join();  // every event published is delivered
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(DRAIN_MS), [&] { return clients_.empty(); });
    }
    connections_.stop();
    server_.stop();
    listener_.join();
}

}  // namespace

std::unique_ptr<PageServer> PageServer::start(const PageServerSetup &setup, std::string &error) {
    auto page = std::make_unique<Page>(setup);
    if (!page->listen(setup, error)) return nullptr;
    return page;
}

}  // namespace station
