// The PostgreSQL client on Windows: not built. The station keeps its SQLite
// record there, and a server URI is refused at start (see pg_client.h).
#include "pg_client.h"

namespace station::pg {

struct Waker::Handle {};

Waker::Waker() : handle_(std::make_unique<Handle>()) {}
Waker::~Waker() = default;
void Waker::wake() {}
bool Waker::woken() const { return true; }

bool available() { return false; }
bool parses(const std::string &, std::string &) { return false; }

struct Connection::Impl {};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::open(const std::string &, const Waker &, std::chrono::milliseconds,
                                             std::string &error) {
    error = "the PostgreSQL record is available on Linux";
    return nullptr;
}

Result Connection::prepare(const std::string &, const std::string &, int) { return {}; }
Result Connection::run_prepared(const std::string &, const std::vector<Value> &) { return {}; }
Result Connection::run(const std::string &, const std::vector<Value> &) { return {}; }

}  // namespace station::pg
