// The uploader of a server record: a thread that sends the spool's waiting
// rows to the server, oldest first, each batch one transaction, and marks
// them sent only once the server has committed. It knows the spool and the
// statements it is given, nothing of devices; flashing never waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pg_client.h"
#include "spool.h"

namespace station {

// How the rows of one table land: a prepared statement whose parameters are,
// in order, "uuid", "parent_uuid" or a column of the row's data.
struct UploadStatement {
    std::string table;
    std::string sql;
    std::vector<std::string> params;
};

enum class SetUp { Ok, Refused, Lost };

struct ServerLayout {
    // Run on each new connection before any row is sent: checks (or makes)
    // the server's tables; Refused when they are not of this layout.
    std::function<SetUp(pg::Connection &, std::string &error)> check;
    std::vector<UploadStatement> statements;
};

struct UploadStatus {
    uint64_t waiting = 0;      // rows the server does not have yet
    bool unreachable = false;  // the last attempt failed
    std::string since;         // HH:MM:SS UTC of the first failure in a row
    std::string error;         // why, masked
};

// "record: 12 rows waiting (server unreachable since 15:04:05)".
std::string status_line(const UploadStatus &status);

class Uploader {
public:
    // `onChange` is told when the server becomes unreachable or reachable
    // again, from the uploader's thread.
    // `spool` may be the writer's own: one connection's writes never wait on
    // another's lock (SQLite's busy wait sleeps).
    Uploader(std::shared_ptr<Spool> spool, std::string uri, ServerLayout layout,
             std::function<void(const UploadStatus &)> onChange);
    ~Uploader();  // stops
    Uploader(const Uploader &) = delete;
    Uploader &operator=(const Uploader &) = delete;

    // Starts the thread; `first` is a connection already checked, or null.
    void start(std::unique_ptr<pg::Connection> first, const UploadStatus &initial);
    // A row was written or changed.
    void notify();
    // Tries at once and keeps trying for at most `within`; true when nothing waits.
    bool drain(std::chrono::milliseconds within);
    void stop();
    UploadStatus status() const;

private:
    void thread_main();
    bool send(const std::vector<SpoolRow> &rows, std::string &error);
    bool connect(std::string &error);
    bool prepare_statements(pg::Connection &conn, std::string &error) const;
    void refresh_count();
    void note(bool ok, const std::string &error);
    void wait_for_work();
    void wait_backoff(std::chrono::milliseconds backoff);

    std::shared_ptr<Spool> spool_;
    std::string uri_;
    ServerLayout layout_;
    std::function<void(const UploadStatus &)> onChange_;
    pg::Waker waker_;
    std::unique_ptr<pg::Connection> conn_;
    bool prepared_ = false;  // conn_'s statements (touched by the thread only)

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // work, stop, hurry
    std::condition_variable statusChanged_;
    bool stop_ = false, dirty_ = false, hurry_ = false;
    UploadStatus status_;
    std::thread thread_;
};

}  // namespace station
