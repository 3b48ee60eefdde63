// The PostgreSQL client over libpq (see pg_client.h). Connecting and every
// statement go through libpq's non-blocking calls, with poll() on the
// connection's socket and the waker's pipe against a monotonic deadline.
#include "pg_client.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace station::pg {
namespace {

using Clock = std::chrono::steady_clock;

// A statement that takes longer than this is given up and its connection dropped.
constexpr std::chrono::seconds STATEMENT_WITHIN{15};
// libpq's own bound for each address it tries, unless the URI sets one.
constexpr const char *CONNECT_TIMEOUT_S = "5";
// What pg_stat_activity shows for our sessions, unless the URI names one.
constexpr const char *APPLICATION_NAME = "quillo";

struct ClearResult {
    void operator()(PGresult *r) const { PQclear(r); }
};
using ResultHandle = std::unique_ptr<PGresult, ClearResult>;

struct Finish {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using ConnHandle = std::unique_ptr<PGconn, Finish>;

// libpq's messages end with a line end and may span lines; one line here.
std::string one_line(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string out;
    for (const char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    return out;
}

void ignore_notice(void *, const char *) {}  // "relation already exists, skipping" and the like

}  // namespace

struct Waker::Handle {
    int fds[2] = {-1, -1};
    std::atomic<bool> woken{false};
};

Waker::Waker() : handle_(std::make_unique<Handle>()) {
    if (pipe2(handle_->fds, O_CLOEXEC | O_NONBLOCK) != 0) handle_->fds[0] = handle_->fds[1] = -1;
}

Waker::~Waker() {
    for (const int fd : handle_->fds)
        if (fd >= 0) close(fd);
}

void Waker::wake() {
    handle_->woken = true;
    const char byte = 1;
    if (handle_->fds[1] >= 0 && write(handle_->fds[1], &byte, 1) < 0) {
        // A full pipe is woken already.
    }
}

bool Waker::woken() const { return handle_->woken; }

bool available() { return true; }

bool parses(const std::string &uri, std::string &error) {
    char *message = nullptr;
    PQconninfoOption *opts = PQconninfoParse(uri.c_str(), &message);
    if (opts) PQconninfoFree(opts);
    if (message) {
        error = one_line(message);  // names the part that is wrong, never a password's value
        PQfreemem(message);
    }
    return opts != nullptr;
}

struct Connection::Impl {
    ConnHandle conn;
    const Waker *waker = nullptr;
    std::string password;  // scrubbed from every message

    std::string scrub(std::string text) const {
        if (password.size() >= 1)
            for (std::size_t at; (at = text.find(password)) != std::string::npos;) text.replace(at, password.size(), "***");
        return one_line(std::move(text));
    }

    std::string error_text() const { return scrub(PQerrorMessage(conn.get())); }

    // Waits for the socket to be readable (or writable) before `deadline`;
    // false on the deadline, on the waker and on a failed poll.
    bool wait_socket(bool forWrite, Clock::time_point deadline, std::string &why) const {
        for (;;) {
            if (waker->woken()) {
                why = "stopped";
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                why = "no answer in time";
                return false;
            }
            pollfd fds[2] = {{PQsocket(conn.get()), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                             {waker->handle().fds[0], POLLIN, 0}};
            const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = "poll failed";
                return false;
            }
            if (n > 0 && fds[0].revents != 0) return true;
        }
    }

    // Sends what libpq holds, then reads until every result of the statement
    // has come; the last result, or a failed Result.
    Result finish_statement() {
        Result out;
        const auto deadline = Clock::now() + STATEMENT_WITHIN;
        std::string why;
        for (int f; (f = PQflush(conn.get())) != 0;) {
            if (f < 0 || !wait_socket(true, deadline, why)) return lost(why);
        }
        ResultHandle last;
        for (;;) {
            while (PQisBusy(conn.get())) {
                if (!wait_socket(false, deadline, why)) return lost(why);
                if (PQconsumeInput(conn.get()) == 0) return lost("");
            }
            ResultHandle r(PQgetResult(conn.get()));
            if (!r) break;
            // The first failure is the one that says why.
            if (!last || PQresultStatus(last.get()) == PGRES_COMMAND_OK || PQresultStatus(last.get()) == PGRES_TUPLES_OK)
                last = std::move(r);
        }
        if (!last) return lost("no result");
        const ExecStatusType status = PQresultStatus(last.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            out.error = scrub(PQresultErrorMessage(last.get()));
            out.connectionLost = PQstatus(conn.get()) == CONNECTION_BAD;
            return out;
        }
        out.ok = true;
        const char *affected = PQcmdTuples(last.get());
        out.affected = affected && *affected ? std::strtoull(affected, nullptr, 10) : 0;
        for (int row = 0; row < PQntuples(last.get()); ++row) {
            Row values;
            for (int col = 0; col < PQnfields(last.get()); ++col)
                values.push_back(PQgetisnull(last.get(), row, col) ? Value() : Value(PQgetvalue(last.get(), row, col)));
            out.rows.push_back(std::move(values));
        }
        return out;
    }

    // A connection in an unknown state is not used again.
    Result lost(const std::string &why) {
        Result out;
        out.connectionLost = true;
        const std::string said = error_text();
        out.error = said.empty() ? "connection lost" + (why.empty() ? "" : ": " + why) : said;
        return out;
    }

    static std::vector<const char *> pointers(const std::vector<Value> &params) {
        std::vector<const char *> out;
        for (const Value &v : params) out.push_back(v ? v->c_str() : nullptr);
        return out;
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::open(const std::string &uri, const Waker &waker, std::chrono::milliseconds within,
                                             std::string &error) {
    auto impl = std::make_unique<Impl>();
    impl->waker = &waker;
    // Later values win: the URI's own connect_timeout overrides ours.
    const char *keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char *values[] = {CONNECT_TIMEOUT_S, APPLICATION_NAME, uri.c_str(), nullptr};
    impl->conn.reset(PQconnectStartParams(keys, values, 1));
    if (!impl->conn) {
        error = "out of memory";
        return nullptr;
    }
    if (PQconninfoOption *opts = PQconninfo(impl->conn.get())) {
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            if (std::string(o->keyword) == "password" && o->val) impl->password = o->val;
        PQconninfoFree(opts);
    }
    if (const char *env = std::getenv("PGPASSWORD"); env && impl->password.empty()) impl->password = env;
    const auto deadline = Clock::now() + within;
    std::string why;
    for (PostgresPollingStatusType s = PGRES_POLLING_WRITING;;) {
        if (PQstatus(impl->conn.get()) == CONNECTION_BAD || s == PGRES_POLLING_FAILED) {
            error = impl->error_text();
            return nullptr;
        }
        if (s == PGRES_POLLING_OK) break;
        if (!impl->wait_socket(s == PGRES_POLLING_WRITING, deadline, why)) {
            error = "cannot connect: " + why;
            return nullptr;
        }
        s = PQconnectPoll(impl->conn.get());
    }
    if (PQsetnonblocking(impl->conn.get(), 1) != 0) {
        error = impl->error_text();
        return nullptr;
    }
    PQsetNoticeProcessor(impl->conn.get(), ignore_notice, nullptr);
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Result Connection::prepare(const std::string &name, const std::string &sql, int params) {
    if (PQsendPrepare(impl_->conn.get(), name.c_str(), sql.c_str(), params, nullptr) == 0) return impl_->lost("");
    return impl_->finish_statement();
}

Result Connection::run_prepared(const std::string &name, const std::vector<Value> &params) {
    const auto values = Impl::pointers(params);
    if (PQsendQueryPrepared(impl_->conn.get(), name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                            nullptr, 0) == 0)
        return impl_->lost("");
    return impl_->finish_statement();
}

Result Connection::run(const std::string &sql, const std::vector<Value> &params) {
    const auto values = Impl::pointers(params);
    if (PQsendQueryParams(impl_->conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0) == 0)
        return impl_->lost("");
    return impl_->finish_statement();
}

}  // namespace station::pg
