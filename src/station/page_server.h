// The live page's HTTP server: `/` the page, `/events` the station's events
// as Server-Sent Events, `/status.json` the current state. Read-only. It runs
// on threads of its own and keeps what it shows from the events it is given
// (a PageState), so the station only publishes; publishing never waits on a
// client. The HTTP library is seen only by page_server.cpp.
#pragma once

#include <memory>
#include <string>

namespace station {

struct PageServerSetup {
    std::string host = "127.0.0.1";  // the address to listen on
    int port = 0;                    // 0: a free port, which port() then gives
    std::string token;               // empty: none asked for
};

class PageServer {
public:
    // Listening and serving, or null with `error` set (one sentence).
    static std::unique_ptr<PageServer> start(const PageServerSetup &setup, std::string &error);
    virtual ~PageServer() = default;  // stops serving: every client is let go

    // One event line (a JSON object): kept and sent to every /events client.
    virtual void publish(const std::string &event) = 0;
    // What the page says of the record (a JSON object); "" for none.
    virtual void set_record(const std::string &json) = 0;
    virtual int port() const = 0;
};

}  // namespace station
