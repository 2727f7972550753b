// An HTTP/1.1 server on the loopback interface for one handler, built to
// hold when a local process that is no friend of ours connects to it.
//
//   auto srv = localhttp::Server::Open({});          // 127.0.0.1, a free port
//   if (!srv) return srv.error();                    // "Address already in use"
//   if (base::Error err = (*srv)->Serve(handle, screen)) ...  use((*srv)->Port());
//
// Every connection carries one request: each answer closes its
// connection. What a client can cost it, whatever it sends:
// - A request's head (request line, headers and the blank line after them)
//   takes at most `MaxHead` bytes; past that the client gets 414 (the
//   request line alone is longer) or 431, and its connection is closed. A
//   head that is not well formed gets 400: a NUL in it or in its decoded
//   path, a Content-Length that is not digits or that is sent twice, a
//   folded or broken line.
// - The head must arrive within `HeadTimeout` of the connection's
//   accepting, however its bytes trickle in; then the connection is closed.
// - The screen, when given, sees each whole head before any byte of its
//   body is read and may answer it at once: the body is then never read.
// - A body must say its length: a Content-Length of at most `MaxBody`
//   bytes. A longer one gets 413 and one sent with a Transfer-Encoding 411,
//   at the head, without a byte of the body read.
// - The body must come whole within `BodyTimeout` of its head and, from a
//   second after the head on, at `MinBodyRate` bytes a second at least on
//   average since the head; else the client gets 408 and its connection
//   is closed. No request reaches its handler before its body is all
//   there: the handler itself has no time limit, and may run as long as
//   its work takes.
// - At most `MaxConnections` connections are kept at once (one answered
//   at the first look at its head, and closed then, takes no place). When
//   one more stays, the one that has waited longest for its request to
//   come whole (its head, or its body) is answered 503 and closed to make
//   room, so that slow or idle clients never keep a new request out; with
//   none waiting (every one is being answered), the new one gets the 503.
// - A client that says "Expect: 100-continue" is told to go on as soon as
//   its head has passed.
// - Range and conditional headers mean nothing here: the answer is always
//   the handler's whole answer. HEAD answers carry the headers alone.
// - A client that ends its sending side right after its request is
//   answered all the same.
//
// Threads: one thread, the gate, accepts connections and reads their heads
// (it waits on the sockets: an idle server wakes it for nothing), and
// another sends the answers it gives itself (it waits for them); with
// `AcceptThreads` above zero, that many threads of their own accept the
// connections and take the first look at each head, and hand the gate
// those that stay. One more, the HTTP
// library's, serves the connections whose heads passed; each complete
// request runs its handler on a thread of its own at once, so no request
// waits behind another.
//
// May use: base, platform/loopsock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qv::localhttp {

struct Request {
  std::string Method;  // as sent: "GET", "POST", ...
  std::string Path;    // percent-decoded, without the query
  // In the order sent; names as sent.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;  // as its Content-Length says: at most Options::MaxBody bytes

  // The first header of that name (ASCII case ignored); "" when none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // How many headers of that name were sent.
  size_t Count(std::string_view name) const;
};

struct Response {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // Replaces a header of that name (ASCII case ignored), else adds it.
  void SetHeader(std::string_view name, std::string_view value);
  // The body and its "Content-Type".
  void SetContent(std::string body, std::string_view contentType);
};

// Called on a thread of its own for each request, concurrently with the
// others; it fills the response, which is sent when it returns.
using Handler = std::function<void(const Request&, Response&)>;

// Called on an accepting thread with each whole head (the request without
// its body, Body empty) before the body is read, by several at once when
// there are several: returns false after filling `refusal` to answer the
// request with it at once, or true to let the request run. Must be quick:
// no other head is read meanwhile on that thread.
using Screen = std::function<bool(const Request& head, Response& refusal)>;

struct Options {
  size_t MaxHead = 8192;
  std::chrono::milliseconds HeadTimeout{5000};
  size_t MaxConnections = 128;
  // The whole request waits in its socket until its body is there: head
  // and body must fit in what a socket holds unread (64 KiB and more on
  // Linux and Windows), so keep MaxHead + MaxBody well under that.
  size_t MaxBody = 16384;
  std::chrono::milliseconds BodyTimeout{10000};
  size_t MinBodyRate = 1024;  // bytes a second
  // Threads of their own that accept new connections: 0, none (the gate
  // accepts); -1, the platform's choice (platform::AcceptThreads).
  int AcceptThreads = -1;
};

class Server {
 public:
  // Listens on 127.0.0.1 at a port the system picks; connections wait
  // until `Serve`. Errors: the system's words.
  static base::Result<std::unique_ptr<Server>> Open(Options opts);

  // Serves the connections with `handler`, each head through `screen`
  // first when one is given, until `Close`. Errors: "start the HTTP
  // server", the system's words. REQUIRES: called once.
  base::Error Serve(Handler handler, Screen screen = nullptr);

  ~Server();  // Close
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;

  // Stops accepting, waits for the handlers that run, then closes every
  // connection. Safe to call twice.
  void Close();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::localhttp
