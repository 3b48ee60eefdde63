// --http [ADDR:]PORT and --http-token FILE, as the page server takes them.
#pragma once

#include <string>

#include "page_server.h"

namespace station {

// The address and port of `listen` ("8080", "0.0.0.0:8080", "[::1]:8080";
// 127.0.0.1 when no address is given) and the token of `tokenFile` (its
// first line; "" for none). An address that is not a loopback one is
// refused without a token. False with `error` set (one sentence).
bool page_setup_of(const std::string &listen, const std::string &tokenFile, PageServerSetup &setup,
                   std::string &error);

bool is_loopback_host(const std::string &host);

}  // namespace station
