// The PostgreSQL client as the station uses it: one connection, statements
// with parameters only, every wait bounded and cut short by a Waker. The
// only file that sees libpq is pg_client_posix.cpp; on Windows the client is
// not built (pg_client_win32.cpp says so).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace station::pg {

// Whether this build can reach a PostgreSQL server at all.
bool available();
// Whether libpq reads `uri` as connection parameters; why not in `error`.
bool parses(const std::string &uri, std::string &error);

// Cuts another thread's waits on the server short (the station's exit).
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    void wake();
    bool woken() const;
    struct Handle;
    Handle &handle() const { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

using Value = std::optional<std::string>;  // null or text
using Row = std::vector<Value>;

struct Result {
    bool ok = false;
    bool connectionLost = false;  // the connection is gone: open a new one
    std::string error;            // masked: never holds the password
    std::vector<Row> rows;
    uint64_t affected = 0;        // rows inserted or updated
};

class Connection {
public:
    // Connects within `within` (libpq's connect_timeout applies unless the URI
    // sets its own). The URI is handed to libpq as it is, so sslmode and every
    // other parameter in it count, and PGPASSWORD/PGPASSFILE work.
    static std::unique_ptr<Connection> open(const std::string &uri, const Waker &waker, std::chrono::milliseconds within,
                                            std::string &error);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // A named statement for later run_prepared calls.
    Result prepare(const std::string &name, const std::string &sql, int params);
    Result run_prepared(const std::string &name, const std::vector<Value> &params);
    // One statement of our own text, its values as parameters (never in the text).
    Result run(const std::string &sql, const std::vector<Value> &params = {});

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The URI as it may be shown: "postgresql://user:***@host/db", password=***.
std::string masked_uri(const std::string &uri);
// The URI without its password, as the spool keeps it.
std::string uri_without_password(const std::string &uri);
// Whether a --record value names a PostgreSQL server rather than an SQLite file.
bool is_server_uri(const std::string &value);

}  // namespace station::pg
