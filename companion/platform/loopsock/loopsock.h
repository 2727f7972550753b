// Listening and accepted TCP sockets on the loopback interface, for a
// server that hands each accepted socket to an HTTP library.
//
//   auto l = platform::ListenLoopback();         // 127.0.0.1, a free port
//   if (platform::WaitReadable(l->Handle, 100ms)) {
//     platform::Accepted a = platform::Accept(l->Handle);  // non-blocking
//
// The listener and accepted sockets are non-blocking (`Accept` with no
// connection waiting returns at once) and not inherited by child processes.
// Handles are the system's socket handles (a descriptor on Linux, a SOCKET
// on Windows), held in a `SocketHandle`; the caller closes them.
//
// May use: base.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace qv::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

struct Listener {
  SocketHandle Handle = kNoSocket;
  int Port = 0;
};

// Listens on 127.0.0.1 at a port the system picks. Errors: the system's
// words.
base::Result<Listener> ListenLoopback();

// Whether the socket is readable (a connection waits, for a listener)
// within `timeout`.
bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout);

struct Accepted {
  SocketHandle Handle = kNoSocket;  // kNoSocket when none was taken
  bool OutOfHandles = false;        // the process or system has none free
  unsigned char Peer[128] = {};     // the peer's address (a sockaddr)
  unsigned PeerLen = 0;
};
Accepted Accept(SocketHandle listener);

// Up to `n` bytes that wait to be read, left in place; 0 when none.
size_t Peek(SocketHandle s, char* buf, size_t n);

// Ends both directions; the owner still closes the handle.
void ShutDown(SocketHandle s);
// Whether a socket that ShutDown ended turns readable at once, so that a
// library polling it reads its end. On Linux it does; on Windows it stays
// quiet until its peer sends or closes.
bool ShutDownWakesReaders();
void CloseSocket(SocketHandle s);

}  // namespace qv::platform
