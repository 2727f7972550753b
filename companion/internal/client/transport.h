// The HTTP transport under the site client: one request, one answer.
//
//   std::shared_ptr<client::Transport> http = client::NewCurlTransport();
//   base::Result<client::HttpResponse> res =
//       http->RoundTrip(ctx, {.method = "GET", .url = "https://x/v1/a"}, 8 << 20);
//   if (res) ... res->status, res->Header("Retry-After"), res->body ...
//
// A transport sends exactly the headers it is given (no default Expect,
// Content-Type or Accept of its own), never follows redirects (the client
// decides that, see client.h) and reads at most `maxBody` bytes of an
// answer: the rest is not read and the answer counts as complete. Tests
// swap in their own transport; the program uses libcurl. The interface is
// the client's core (qv_client_core); the libcurl transport is in
// qv_client, which the program links.
//
// May use: base, addon, character, fight, logging, summary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace qv::client {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;
  std::string URL;
  client::Headers Headers;
  // No value: the request has no body.
  std::optional<std::string> Body;
};

struct HttpResponse {
  int Status = 0;
  client::Headers Headers;
  // At most the transport's `maxBody` bytes of the answer's body.
  std::string Body;
  // Set when the answer's head arrived but its body could not be read
  // whole (the connection broke, the time limit ran out, the context
  // ended); `Body` then holds what arrived.
  base::Error BodyErr;

  // The first value of the header `name` (compared without case); empty
  // when absent.
  std::string Header(std::string_view name) const;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `req` and reads its answer. Errors (no answer at all): the
  // network's, the time limit's (wrapping base::ErrDeadlineExceeded) or the
  // context's (wrapping ctx.Err()). Safe to call from several threads.
  virtual base::Result<HttpResponse> RoundTrip(const base::Context& ctx, const HttpRequest& req,
                                               size_t maxBody) = 0;
};

// The whole-request limit of the program's transport: connection, request,
// answer and body.
inline constexpr base::Duration kRequestTimeout = std::chrono::seconds(120);

// A libcurl transport (http and https only): a fresh handle per request, no
// signals, the context checked while the transfer runs, every try limited
// to `timeout` in all.
std::shared_ptr<Transport> NewCurlTransport(base::Duration timeout = kRequestTimeout);

}  // namespace qv::client
