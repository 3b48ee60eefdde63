// The live page of --http: its server, serving, and fed every line of the
// station's event stream (see station_events.h), the same lines --events
// writes.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "page_server.h"
#include "station_events.h"
#include "uploader.h"

namespace station {

class PageFeed {
public:
    // The server of --http, serving; null with `error` set. Says on standard
    // error where the page is.
    static std::unique_ptr<PageFeed> start(const Options &options, std::string &error);

    // The page reads the station's event stream from now on.
    void attach(StationEvents &events);
    // A server record's state, as the page shows it (the URI masked).
    void show_record(const std::string &shownUri, const UploadStatus &status);

    PageServer &server() { return *server_; }

private:
    explicit PageFeed(std::unique_ptr<PageServer> server);

    std::unique_ptr<PageServer> server_;
    std::string shownRecord_;  // what the page was last given
};

}  // namespace station
