// An HTTP/1.1 server on the loopback interface for one handler, built to
// hold when a local process that is no friend of ours connects to it.
//
//   auto srv = localhttp::Server::Open({});          // 127.0.0.1, a free port
//   if (!srv) return srv.error();                    // "Address already in use"
//   if (base::Error err = (*srv)->Serve(handle)) ...  use((*srv)->Port());
//
// What a client can cost it, whatever it sends:
// - The request line and headers take at most `MaxHead` bytes; past that
//   the client gets 414 or 431 and the connection is closed.
// - The request line and headers must arrive within `HeadTimeout` of the
//   moment the connection began to wait for them (its accepting, or the end
//   of the answer before on a kept-alive connection), however the bytes
//   trickle in; then the connection is closed. Nothing else has a time
//   limit: a handler may run as long as its work takes. On Windows, where
//   the polling thread never learns of a connection closed for time or
//   room while its client stays quiet, a connection on which no byte moves
//   for a second is closed too (except while its handler runs).
// - At most `MaxConnections` connections are open at once. When one more
//   arrives, the connection that has waited longest without a complete
//   request (reading its head or body, or idle between requests) is
//   closed to make room, so that slow or idle clients never keep a new
//   request out; a connection whose handler runs or whose answer is being
//   sent is never closed for room, nor for a second one whose whole head
//   waits to be read. With none to close, the new one is.
// - A request body is kept up to `MaxBody` bytes; the rest is read and
//   dropped, and the connection closes after the answer.
// - Range and conditional headers mean nothing here: the answer is always
//   the handler's whole answer. HEAD answers carry the headers alone.
//
// Threads: one polling thread serves every connection's bytes; one more
// accepts connections and closes the ones past their time; each complete
// request runs its handler on a thread of its own at once, so no request
// waits behind another (at most one per connection).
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
  std::string Body;      // at most Options::MaxBody bytes of it
  bool BodyCut = false;  // the client sent more than that

  // The first header of that name (ASCII case ignored); "" when none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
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

struct Options {
  size_t MaxHead = 8192;
  std::chrono::milliseconds HeadTimeout{5000};
  size_t MaxConnections = 128;
  size_t MaxBody = 65536;
};

class Server {
 public:
  // Listens on 127.0.0.1 at a port the system picks; connections wait
  // until `Serve`. Errors: the system's words.
  static base::Result<std::unique_ptr<Server>> Open(Options opts);

  // Serves the connections with `handler` until `Close`. Errors: "start
  // the HTTP server". REQUIRES: called once.
  base::Error Serve(Handler handler);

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
