// The live page itself: HTML, CSS and a little plain JavaScript, all in the
// program; nothing is fetched from elsewhere.
#pragma once

#include <string>

namespace station {

// What the page may load: itself, and its own server's /events.
inline constexpr const char *PAGE_CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "img-src data:; base-uri 'none'; form-action 'none'";

// The page, with the state at the time of the request (/status.json's text)
// in it, so that it shows every device as soon as it loads; /events keeps it
// current from then on.
std::string page_html(const std::string &statusJson);

}  // namespace station
