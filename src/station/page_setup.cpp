// --http and --http-token (see page_setup.h).
#include "page_setup.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "file_ptr.h"

namespace station {
namespace {

bool parse_port(const std::string &text, int &port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

bool split_listen(const std::string &listen, std::string &host, std::string &port) {
    if (!listen.empty() && listen.front() == '[') {  // [IPv6]:PORT
        const auto close = listen.find("]:");
        if (close == std::string::npos) return false;
        host = listen.substr(1, close - 1);
        port = listen.substr(close + 2);
        return !host.empty();
    }
    const auto colon = listen.find(':');
    if (colon == std::string::npos) {
        port = listen;
        return true;
    }
    if (listen.find(':', colon + 1) != std::string::npos) return false;  // a bare IPv6 address wants brackets
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
    return !host.empty();
}

// The first line of the file, without its line end and surrounding blanks.
bool read_token(const std::string &path, std::string &token, std::string &error) {
    const FilePtr file = open_file(path.c_str(), "rb");
    if (!file) {
        error = "cannot read the token file " + path;
        return false;
    }
    char line[1024] = "";
    if (!std::fgets(line, sizeof line, file.get())) line[0] = '\0';
    token = line;
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);
    if (token.empty()) {
        error = "the token file " + path + " holds no token on its first line";
        return false;
    }
    return true;
}

}  // namespace

bool is_loopback_host(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool page_setup_of(const std::string &listen, const std::string &tokenFile, PageServerSetup &setup,
                   std::string &error) {
    std::string host = "127.0.0.1", port;
    if (!split_listen(listen, host, port) || !parse_port(port, setup.port)) {
        error = "--http takes [ADDR:]PORT (e.g. 8080, 0.0.0.0:8080, [::1]:8080), not \"" + listen + "\"";
        return false;
    }
    setup.host = host;
    setup.token.clear();
    if (!tokenFile.empty() && !read_token(tokenFile, setup.token, error)) return false;
    if (setup.token.empty() && !is_loopback_host(host)) {
        error = "--http on " + host + ", which is not a loopback address, needs --http-token FILE";
        return false;
    }
    return true;
}

}  // namespace station
