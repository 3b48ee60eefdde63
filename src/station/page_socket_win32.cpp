// The page server's socket calls on Windows (see page_socket.h).
#include "page_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace station::page_socket {
namespace {

SOCKET socket_of(Handle socket) { return static_cast<SOCKET>(socket); }

Wait wait_for(Handle socket, short events, int timeout_ms) {
    WSAPOLLFD p{socket_of(socket), events, 0};
    const int n = WSAPoll(&p, 1, timeout_ms);
    if (n == 0) return Wait::TimedOut;
    if (n < 0 || (p.revents & POLLNVAL)) return Wait::Failed;
    return Wait::Ready;
}

void address_of(const sockaddr_storage &a, std::string &ip, int &port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

Wait wait_readable(Handle socket, int timeout_ms) { return wait_for(socket, POLLRDNORM, timeout_ms); }
Wait wait_writable(Handle socket, int timeout_ms) { return wait_for(socket, POLLWRNORM, timeout_ms); }

// The library's sockets block; a wait has said Ready, so one call moves what
// is there. A send that would block on a full buffer is bounded by the
// SO_SNDTIMEO that the library sets on every accepted socket.
long receive(Handle socket, char *data, std::size_t size) {
    const int n = recv(socket_of(socket), data, static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long send_some(Handle socket, const char *data, std::size_t size) {
    const int n = send(socket_of(socket), data, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return n;
}

void shut(Handle socket) { shutdown(socket_of(socket), SD_BOTH); }
void close_handle(Handle socket) { closesocket(socket_of(socket)); }

void listen_options(Handle socket) {
    const BOOL yes = TRUE;
    setsockopt(socket_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
}

void peer_address(Handle socket, std::string &ip, int &port) {
    sockaddr_storage a{};
    int len = sizeof a;
    ip.clear();
    port = 0;
    if (getpeername(socket_of(socket), reinterpret_cast<sockaddr *>(&a), &len) == 0) address_of(a, ip, port);
}

void local_address(Handle socket, std::string &ip, int &port) {
    sockaddr_storage a{};
    int len = sizeof a;
    ip.clear();
    port = 0;
    if (getsockname(socket_of(socket), reinterpret_cast<sockaddr *>(&a), &len) == 0) address_of(a, ip, port);
}

}  // namespace station::page_socket
