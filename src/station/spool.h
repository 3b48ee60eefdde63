// The local spool of a server record: every row, as it is written and
// changed, kept in an SQLite file on this host until the uploader has seen
// the server commit it. The spool knows tables, row ids and JSON objects of
// column values, nothing of what the rows mean.
//
//   spool_rows   seq INTEGER PRIMARY KEY   the order rows were first written in
//                tbl TEXT                  the server's table
//                uuid TEXT UNIQUE          the row's run_uuid
//                parent_uuid TEXT          the run_uuid of the row it belongs to, or null
//                data TEXT                 JSON object: column -> text or null
//                version INTEGER           1, +1 per change
//                sent_version INTEGER      the version the server has committed (0: none)
//   spool_meta   key TEXT PRIMARY KEY, value TEXT   "server": the URI without its password
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace station {

struct SpoolRow {
    int64_t seq = 0;
    std::string table, uuid, parentUuid, data;
    int64_t version = 0;
};

class Spool {
public:
    // Opens or makes the spool file (and its folder, for this user only).
    static std::unique_ptr<Spool> open(const std::string &path, std::string &error);
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    const std::string &path() const;

    // The server the rows are for; empty when none was set.
    std::optional<std::string> server(std::string &error);
    bool set_server(const std::string &server, std::string &error);

    // A new row; its seq.
    std::optional<int64_t> add(const std::string &table, const std::string &uuid, const std::string &parentUuid,
                               const std::string &dataJson, std::string &error);
    // Sets the columns of `patchJson` (an object) in the row `seq`.
    bool change(int64_t seq, const std::string &patchJson, std::string &error);

    // Rows whose latest version the server does not have, oldest first.
    std::optional<std::vector<SpoolRow>> waiting(std::size_t limit, std::string &error);
    std::optional<uint64_t> waiting_count(std::string &error);
    // The server has committed these versions (one transaction here).
    bool mark_sent(const std::vector<SpoolRow> &rows, std::string &error);

private:
    struct Db;
    explicit Spool(std::unique_ptr<Db> db);
    std::unique_ptr<Db> db_;
};

// $XDG_STATE_HOME/quillo-station/spool.db, else ~/.local/state/quillo-station/spool.db;
// empty when neither is known.
std::string default_spool_path();

}  // namespace station
