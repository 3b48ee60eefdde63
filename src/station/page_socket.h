// The few socket calls that the page server makes itself, around the HTTP
// library, so that every wait on a client has a deadline (page_socket_posix.cpp,
// page_socket_win32.cpp). A socket is the library's handle, widened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace station::page_socket {

using Handle = std::uintptr_t;

enum class Wait { Ready, TimedOut, Failed };

// Until the socket can be read (data, end or error count as readable) or
// written, at most `timeout_ms`.
Wait wait_readable(Handle socket, int timeout_ms);
Wait wait_writable(Handle socket, int timeout_ms);

// One recv() or send() without waiting (after a wait said Ready): the bytes
// moved, 0 at the peer's end (receive only), -1 on an error.
long receive(Handle socket, char *data, std::size_t size);
long send_some(Handle socket, const char *data, std::size_t size);

// Both directions shut: a thread waiting on the socket wakes at once.
void shut(Handle socket);
void close_handle(Handle socket);

// The listening socket's options: its address reusable at once after a
// restart, but never shared with another program that listens on it too.
void listen_options(Handle socket);

// The peer's or the local end's address and port; "" and 0 when unknown.
void peer_address(Handle socket, std::string &ip, int &port);
void local_address(Handle socket, std::string &ip, int &port);

}  // namespace station::page_socket
