// The station's record as its options choose it (see record_open.h).
#include "record_open.h"

#include <cstdio>

#include "os.h"
#include "pg_client.h"
#include "record.h"
#include "spool.h"

namespace station {
namespace {

// Turns the options into an open record and reports what is still in the spool. A plain path
// becomes an SQLite record and a server URI becomes a ServerRecord, which the caller reaches both
// as the writer and through a second pointer. The end of a run and --upload share report_left,
// which waits for the uploader and then prints the rows left. A run only adds a hint to that,
// while --upload makes it exit code 1 and keeps 2 for a record it cannot open at all.
constexpr int EXIT_ROWS_WAIT = 1;
constexpr int EXIT_BAD_INPUT = 2;

void tell_change(const UploadStatus &s) {
    if (s.unreachable)
        std::fprintf(stderr, "quillo-station: record: server unreachable since %s (%s); %s\n", s.since.c_str(),
                     s.error.c_str(), status_line(s).c_str());
    else
        std::fprintf(stderr, "quillo-station: record: server reachable again\n");
}

ServerRecordSetup setup_of(const Options &o, const std::string &uri, bool plainLines) {
    // An empty callback means silence: ServerRecord::open tests it before its own call.
    return {uri, o.spoolPath, o.station.empty() ? host_name() : o.station,
            plainLines ? std::function<void(const UploadStatus &)>(tell_change) : nullptr};
}

// What is left after waiting: one line, with the server masked.
bool report_left(ServerRecord &server, const Options &o) {
    const bool done = server.drain(std::chrono::seconds(o.uploadWait));
    const UploadStatus s = server.status();
    if (done && s.waiting == 0) return true;
    // The count was read after the wait, so it is what remains now. One row gives "1 row waits",
    // two give "2 rows wait".
    std::fprintf(stderr, "quillo-station: record: %s in the spool %s, not yet on %s%s%s\n",
                 (std::to_string(s.waiting) + (s.waiting == 1 ? " row waits" : " rows wait")).c_str(),
                 server.spool_path().c_str(), server.shown_uri().c_str(), s.error.empty() ? "" : ": ",
                 s.error.c_str());
    return false;
}

}  // namespace

bool open_record(const Options &o, bool plainLines, OpenRecord &out, std::string &error) {
    // No record is a success too, so a caller must test out.writer and not just the result.
    if (o.recordPath.empty()) return true;
    if (!pg::is_server_uri(o.recordPath)) {
        out.writer = Record::open(o.recordPath, error);
        return out.writer != nullptr;
    }
    auto server = ServerRecord::open(setup_of(o, o.recordPath, plainLines), error);
    if (!server) return false;
    // Taken before the move, which leaves `server` null. The pointer does not own the record and
    // is valid only while out.writer holds it.
    out.server = server.get();
    out.writer = std::move(server);
    return true;
}

void finish_uploads(ServerRecord &server, const Options &o) {
    if (!report_left(server, o))
        std::fprintf(stderr, "quillo-station: record: the next run sends them, or quillo-station --upload\n");
}

int upload_only(const Options &o) {
    std::string uri = o.recordPath, error;
    if (!uri.empty() && !pg::is_server_uri(uri)) {
        std::fprintf(stderr, "quillo-station: --upload sends a spool to a PostgreSQL server, not to %s\n", uri.c_str());
        return EXIT_BAD_INPUT;
    }
    if (uri.empty()) {
        // The server the spool was for, without its password: libpq finds that as it documents.
        const std::string path = o.spoolPath.empty() ? default_spool_path() : o.spoolPath;
        const auto spool = path.empty() ? nullptr : Spool::open(path, error);
        const auto held = spool ? spool->server(error) : std::nullopt;
        // Nothing held means the read failed and `error` says why; an empty string means that no
        // server was noted and `error` is still empty, which picks the message below.
        if (!held || held->empty()) {
            std::fprintf(stderr, "quillo-station: --upload: %s\n",
                         error.empty() ? ("the spool " + path + " names no server: give --record URI").c_str()
                                       : error.c_str());
            return EXIT_BAD_INPUT;
        }
        uri = *held;
    }
    auto server = ServerRecord::open(setup_of(o, uri, true), error);
    // An unreachable server does not end here: open succeeds with the rows waiting, and
    // report_left then gives exit code 1.
    if (!server) {
        std::fprintf(stderr, "quillo-station: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    if (!report_left(*server, o)) return EXIT_ROWS_WAIT;
    std::fprintf(stderr, "quillo-station: record: every row of the spool %s is on %s\n", server->spool_path().c_str(),
                 server->shown_uri().c_str());
    return 0;
}

}  // namespace station
