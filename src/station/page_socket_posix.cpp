// The page server's socket calls on POSIX (see page_socket.h).
#include "page_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace station::page_socket {
namespace {

int fd_of(Handle socket) { return static_cast<int>(socket); }

Wait wait_for(Handle socket, short events, int timeout_ms) {
    pollfd p{fd_of(socket), events, 0};
    int n = 0;
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);  // a signal shortens the wait; the caller's deadline decides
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

Wait wait_readable(Handle socket, int timeout_ms) { return wait_for(socket, POLLIN, timeout_ms); }
Wait wait_writable(Handle socket, int timeout_ms) { return wait_for(socket, POLLOUT, timeout_ms); }

long receive(Handle socket, char *data, std::size_t size) {
    ssize_t n = 0;
    do n = recv(fd_of(socket), data, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long send_some(Handle socket, const char *data, std::size_t size) {
    ssize_t n = 0;
    do n = send(fd_of(socket), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);  // a gone client is an error, not SIGPIPE
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return static_cast<long>(n);
}

void shut(Handle socket) { shutdown(fd_of(socket), SHUT_RDWR); }
void close_handle(Handle socket) { close(fd_of(socket)); }

// SO_REUSEADDR only: SO_REUSEPORT would let a second station on the same
// port share it unnoticed.
void listen_options(Handle socket) {
    const int yes = 1;
    setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void peer_address(Handle socket, std::string &ip, int &port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (getpeername(fd_of(socket), reinterpret_cast<sockaddr *>(&a), &len) == 0) address_of(a, ip, port);
}

void local_address(Handle socket, std::string &ip, int &port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (getsockname(fd_of(socket), reinterpret_cast<sockaddr *>(&a), &len) == 0) address_of(a, ip, port);
}

}  // namespace station::page_socket
