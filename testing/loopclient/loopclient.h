// A raw client of a server on 127.0.0.1, for tests that send what a
// browser never would, at the pace they like.
//
//   int fd = loopclient::Dial(port);          // -1 when nobody listens
//   loopclient::SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
//   bool closed = false;
//   std::string answer = loopclient::ReadToEnd(fd, std::chrono::seconds(20), &closed);
//   loopclient::Close(fd);
//
// Test support only, never linked into the program; POSIX sockets, or
// Winsock on Windows (started on the first Dial). A socket is an int on
// both: Winsock's handles are small numbers too.
//
// May use: base.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace qv::loopclient {

// A connected socket to 127.0.0.1:`port`, or -1.
int Dial(int port);

// Whether every byte went out before the peer closed the connection.
bool SendAll(int fd, std::string_view bytes);

// What the peer sends until it closes the connection, or until `quiet`
// passes without a byte; `closed` (when given) tells which. Reading stops
// too once more than `cap` bytes have come (`closed` is then false), so
// that a peer that never stops costs no more than that.
std::string ReadToEnd(int fd, std::chrono::milliseconds quiet, bool* closed = nullptr,
                      size_t cap = std::numeric_limits<size_t>::max());

// One look at the socket without waiting: the number of bytes read into
// `buf` (at most `size`), 0 when the peer has closed the connection, -1
// when nothing has come (or the socket failed).
long RecvNow(int fd, char* buf, size_t size);

// Ends the sending half (the peer reads the end of the stream).
void ShutdownWrite(int fd);

// Closes the socket.
void Close(int fd);

}  // namespace qv::loopclient
