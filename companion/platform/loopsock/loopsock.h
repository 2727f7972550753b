// Listening and accepted TCP sockets on the loopback interface, for a
// server that looks at each request's head itself before it hands the
// socket to an HTTP library.
//
//   auto l = platform::ListenLoopback();               // 127.0.0.1, a free port
//   auto wake = platform::Waker::Open();               // ends a Poll from another thread
//   std::vector<platform::PollEntry> e = {{l->Handle}, {(*wake)->Handle()}};
//   platform::Poll(e, std::chrono::milliseconds(-1));  // until one of them is readable
//   platform::Accepted a = platform::Accept(l->Handle);   // non-blocking
//   platform::Peeked p = platform::Peek(a.Handle, buf, sizeof buf);  // left in place
//
// The listener and accepted sockets are non-blocking (`Accept` with no
// connection waiting returns at once) and not inherited by child processes.
// Handles are the system's socket handles (a descriptor on Linux, a SOCKET
// on Windows), held in a `SocketHandle`; the caller closes them.
//
// May use: base.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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

struct Accepted {
  SocketHandle Handle = kNoSocket;  // kNoSocket when none was taken
  bool OutOfHandles = false;        // the process or system has none free
  // The peer's address (a sockaddr), when the system gave it with the
  // connection (Linux); PeerLen 0 until PeerOf otherwise (Windows, where
  // asking is one more round trip to the Wine server).
  unsigned char Peer[128] = {};
  unsigned PeerLen = 0;
};
Accepted Accept(SocketHandle listener);

// Fills in `a`'s Peer when it is not there yet; false when the system
// cannot tell (the peer is gone).
bool PeerOf(Accepted& a);

// What waits to be read on a socket, looked at without waiting.
struct Peeked {
  size_t N = 0;         // bytes copied, left in place
  bool Closed = false;  // nothing waits and the peer has ended its side (or the socket failed)
};
// Copies up to `n` bytes that wait to be read into `buf`, leaving them.
Peeked Peek(SocketHandle s, char* buf, size_t n);

// How many bytes wait to be read, or -1 when the socket failed. Cheaper
// than a Peek where calls are dear (one round trip to the Wine server, not
// three): it tells whether bytes came since the last look.
long Unread(SocketHandle s);

// Reads and drops up to `n` bytes that wait (those a Peek saw); returns
// how many went. Stops at the first read that comes short: what waited
// then is gone, and nothing is read that came after.
size_t Discard(SocketHandle s, size_t n);

// Sends what the socket takes at once, without waiting; returns the bytes
// that went (0 on a failure).
size_t SendNow(SocketHandle s, std::string_view bytes);

void CloseSocket(SocketHandle s);

// How many threads of their own had best accept connections on a listener
// whose connections another thread then serves: none on Linux, where a
// call costs little; on Windows two, since under Wine each socket call is
// a round trip to the Wine server, and calls made from several threads
// overlap.
int AcceptThreads();

// One socket of a Poll: `Ready` tells, after the call, that it can be read
// (a connection waits on a listener, bytes or the peer's end on a
// connection), or written when `Write` is set, or has failed.
struct PollEntry {
  SocketHandle Handle = kNoSocket;
  bool Write = false;
  bool Ready = false;
};
// Waits until one of the sockets is ready or `timeout` passes (a negative
// timeout waits for ever); returns how many are ready.
int Poll(std::span<PollEntry> entries, std::chrono::milliseconds timeout);

// A handle that Poll sees readable once another thread calls Wake, until
// Drain. Closed when destroyed.
class Waker {
 public:
  // Errors: the system's words.
  static base::Result<std::unique_ptr<Waker>> Open();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  SocketHandle Handle() const { return handle_; }
  // Safe from any thread. The wakes before a Drain count as one: only the
  // first makes a call to the system, and waits, when the system refuses
  // it for a moment (Windows, under Wine), until it goes out.
  void Wake();
  // Takes back every Wake so far.
  void Drain();

 private:
  explicit Waker(SocketHandle h) : handle_(h) {}
  SocketHandle handle_;
  std::atomic<bool> woken_{false};  // woken since the last Drain
};

}  // namespace qv::platform
