// Server URIs as the station shows and keeps them (see pg_client.h): the
// password, in the user part or as a parameter, is never shown or stored.
#include <string_view>

#include "pg_client.h"

namespace station::pg {
namespace {

constexpr std::string_view SCHEMES[] = {"postgresql://", "postgres://"};

// Where the password of the user part lies: [begin, end), or nothing.
struct Span {
    std::size_t begin = std::string::npos, end = std::string::npos;
};

Span user_password(const std::string &uri) {
    const std::size_t start = uri.find("://");
    if (start == std::string::npos) return {};
    const std::size_t authority = start + 3;
    const std::size_t authEnd = std::min(uri.find('/', authority), uri.find('?', authority));
    const std::size_t at = uri.rfind('@', authEnd == std::string::npos ? uri.size() : authEnd);
    if (at == std::string::npos || at < authority) return {};
    const std::size_t colon = uri.find(':', authority);
    if (colon == std::string::npos || colon > at) return {};
    return {colon + 1, at};
}

// The value spans of "password=" parameters after the '?'.
std::vector<Span> password_parameters(const std::string &uri) {
    std::vector<Span> out;
    const std::size_t query = uri.find('?');
    if (query == std::string::npos) return out;
    for (std::size_t at = query + 1; at < uri.size();) {
        const std::size_t end = std::min(uri.find('&', at), uri.size());
        const std::string_view param(uri.data() + at, end - at);
        if (param.rfind("password=", 0) == 0) out.push_back({at + 9, end});
        at = end + 1;
    }
    return out;
}

// The URI with each password span replaced (from the end, so spans stay valid).
std::string replace_passwords(const std::string &uri, const std::string &with, bool dropParameter) {
    std::string out = uri;
    auto params = password_parameters(uri);
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
        if (dropParameter) {
            // "&password=x" goes with its '&'; after the '?' it takes the '&' that follows.
            std::size_t from = it->begin - 9, to = it->end;
            if (out[from - 1] == '&') --from;
            else if (to < out.size()) ++to;
            out.erase(from, to - from);
        } else {
            out.replace(it->begin, it->end - it->begin, with);
        }
    }
    const Span user = user_password(uri);
    if (user.begin != std::string::npos) {
        if (dropParameter) out.erase(user.begin - 1, user.end - user.begin + 1);
        else out.replace(user.begin, user.end - user.begin, with);
    }
    while (!out.empty() && (out.back() == '?' || out.back() == '&')) out.pop_back();
    return out;
}

}  // namespace

std::string masked_uri(const std::string &uri) { return replace_passwords(uri, "***", false); }

std::string uri_without_password(const std::string &uri) { return replace_passwords(uri, "", true); }

bool is_server_uri(const std::string &value) {
    for (const std::string_view scheme : SCHEMES)
        if (value.rfind(scheme, 0) == 0) return true;
    return false;
}

}  // namespace station::pg
