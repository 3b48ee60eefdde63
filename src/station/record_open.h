// The station's record as its options choose it: none, an SQLite file, or a
// PostgreSQL server behind a spool; what the end of a run and --upload say
// of the server's rows.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "record_writer.h"
#include "server_record.h"

namespace station {

struct OpenRecord {
    std::unique_ptr<RecordWriter> writer;  // null: no record
    ServerRecord *server = nullptr;        // the writer, when it is a server record
};

// Null writer and `error` set when the record cannot be used. `plainLines`:
// the server's changes (unreachable, reachable again) are told on standard error.
bool open_record(const Options &options, bool plainLines, OpenRecord &out, std::string &error);

// At the end of a run: waits at most --upload-wait for the server and says
// how many rows are left in the spool.
void finish_uploads(ServerRecord &server, const Options &options);

// quillo-station --upload: the spool's rows to the server; 0 when none waits.
int upload_only(const Options &options);

}  // namespace station
