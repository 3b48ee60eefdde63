// The live page fed from the station's event stream (see page_feed.h).
#include "page_feed.h"

#include <cJSON.h>

#include <cstdio>

#include "page_setup.h"
#include "page_state.h"
#include "pg_client.h"

namespace station {
namespace {

// A failed print gives an empty string; the text cJSON allocates is freed on return, even if
// copying it throws.
std::string line_of(const JsonItem &e) {
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(e.get()), cJSON_free);
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

PageFeed::PageFeed(std::unique_ptr<PageServer> server) : server_(std::move(server)) {}

std::unique_ptr<PageFeed> PageFeed::start(const Options &options, std::string &error) {
    PageServerSetup setup;
    if (!page_setup_of(options.http, options.httpTokenFile, setup, error)) return nullptr;
    std::unique_ptr<PageServer> server = PageServer::start(setup, error);
    if (!server) return nullptr;
    const bool v6 = setup.host.find(':') != std::string::npos;
    std::fprintf(stderr, "quillo-station: the page is at http://%s%s%s:%d/\n", v6 ? "[" : "", setup.host.c_str(),
                 v6 ? "]" : "", server->port());
    // An SQLite record is written as each device ends: nothing waits. A
    // server record's state comes with each redraw (show_record).
    if (!options.recordPath.empty() && !pg::is_server_uri(options.recordPath)) {
        JsonItem record(cJSON_CreateObject());
        cJSON_AddStringToObject(record.get(), "path", options.recordPath.c_str());
        cJSON_AddNumberToObject(record.get(), "rows_waiting", 0);
        server->set_record(line_of(record));
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<PageFeed>(new PageFeed(std::move(server)));
}

void PageFeed::show_record(const std::string &shownUri, const UploadStatus &status) {
    JsonItem record(cJSON_CreateObject());
    cJSON_AddStringToObject(record.get(), "path", shownUri.c_str());
    cJSON_AddNumberToObject(record.get(), "rows_waiting", static_cast<double>(status.waiting));
    if (status.unreachable) cJSON_AddStringToObject(record.get(), "unreachable_since", status.since.c_str());
    std::string json = line_of(record);
    // Called with each redraw, so the serialized text is compared with the last one sent: the
    // clients get a record message only when the path, the count or the outage changes.
    if (json == shownRecord_) return;
    shownRecord_ = json;
    server_->set_record(json);
}

void PageFeed::attach(StationEvents &events) {
    // The reader keeps this bare pointer, not ownership: no event may reach it once the PageFeed
    // and its server are destroyed.
    PageServer *server = server_.get();
    events.add_reader([server](const std::string &line) { server->publish(line); });
}

}  // namespace station
