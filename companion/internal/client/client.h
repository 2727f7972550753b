// The site API client: the companion's only way to the site's API.
//
//   auto c = client::Client::New(cfg.api_base_url, {.token = deviceToken,
//                                                  .log = log,
//                                                  .userAgent = client::UserAgent()});
//   base::Error err = c->PutRaw(ctx, reportId, offset, sha, body).error();
//   switch (client::Decide(err)) {
//     case client::Decision::kSignOut: ... sign the device out ...
//     case client::Decision::kDrop: ... the site refused the item ...
//     default: ... keep it and try again later ...
//   }
//
// One `Client` is built per run and shared by every caller and thread: it
// is immutable after `New` and keeps no state between calls. Every call
// goes through `doRequest` (retries with back-off) or, for the heartbeat,
// `attempt` (one try). Answers carry the JSON envelope
//   {"ok": bool, "data": any, "error": {"message": text, "fields": {...}} | null,
//    "request_id": text}
// and a refusal becomes a `client::Error` inside the returned base::Error
// (find it with `AsError`). The records the calls send and return are
// in records.h.
//
// Redirects are followed by the client itself, only within the API's
// origin (scheme, host and port) and keeping the method and body, so the
// device token never leaves that origin; a redirect elsewhere ends the call
// as an `Error` with the redirect's status that is not the site's own
// (`NotTheAPI`), like any answer without the envelope.
//
// May use: base, platform/crypto, addon, character, fight, logging, summary.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "companion/internal/addon/exports.h"
#include "companion/internal/addon/inbox.h"
#include "companion/internal/client/records.h"
#include "companion/internal/client/transport.h"
#include "companion/internal/client/url.h"
#include "companion/internal/logging/logging.h"

namespace qv::client {

// "quorvane-companion/" and the program's version.
std::string UserAgent();

// The retry policy of one call.
struct Retry {
  int MaxAttempts = 0;    // attempts per call, the first included
  base::Duration Base{};  // the first back-off
  base::Duration Max{};   // the back-off's cap, and the longest wait of a call

  // min(Base × 2^(max(n,1)−1), Max) × fraction, truncated to nanoseconds.
  base::Duration Delay(int attempt, double fraction) const;
};

// A call that the site (or the client for it) refused. Carried inside a
// base::Error as its typed payload; `AsError` finds it through wrapping.
struct Error {
  int Status = 0;                             // the answer's HTTP status (401 when not paired)
  std::string Message;                        // the site's message, or a snippet of the answer
  std::map<std::string, std::string> Fields;  // field name -> message
  std::string RequestID;
  base::Duration RetryAfter{};  // from Retry-After; 0 when absent
  // The answer did not come from the site's API: no envelope (a proxy's or
  // a portal's page, an empty body) or a redirect to another origin. Such
  // an answer refuses nothing: it is retryable and never signs out.
  bool NotTheAPI = false;

  // "api: %d %s (request %s)", or "api: %d %s" without a request id.
  std::string Text() const;
  const std::string& Reason() const { return Message; }
  // Status 400 and a non-empty message for `field`.
  bool Refuses(std::string_view field) const;
  // Not the API's answer, or status 408, 429 or 500 and above.
  bool Retryable() const;

  base::Error ToError() const { return base::Error::Typed(*this, Text()); }
};

// The `client::Error` in `err`'s chain, or null; valid while `err` lives.
inline const Error* AsError(const base::Error& err) { return err.As<Error>(); }

// False for no error and for a cancelled or expired context (the request
// time limit included); an `Error`'s own `Retryable`; true for every other
// failure (no answer, unreadable answer, undecodable data).
bool Retryable(const base::Error& err);

// The error is, or wraps, an `Error` with status 401 or 403 that is the
// site's own (or the client's "this device is not paired").
bool Unauthorized(const base::Error& err);

// What a failed call means for the item it carried (a queued upload).
enum class Decision {
  kKeep,     // keep it for a later try
  kDrop,     // the site refused it: drop it
  kSignOut,  // the site no longer knows the device: sign out
};

// The one rule every caller applies to a failed call: kSignOut for the
// site's own `Error` with status 401 or 403; kDrop for any other of the
// site's own `Error`s whose status is not 408, 429 or 500 and above (a 200
// with `ok` false included); kKeep for everything else: a cancelled call,
// a time-out, a transport failure, an answer that is not the API's (a
// page of any status, an empty success to a storing call, a redirect to
// another origin), 408, 429, 5xx (and no error).
Decision Decide(const base::Error& err);

// "keep", "drop", "sign out".
std::string_view DecisionName(Decision d);

// Waits `d` or until `ctx` ends (then returns ctx's error).
using SleepFunc = std::function<base::Error(const base::Context& ctx, base::Duration d)>;
using TokenFunc = std::function<std::string()>;
using FracFunc = std::function<double()>;
// One call and its outcome, as `doRequest` and `attempt` take and give
// them: internal to the client (internal/request.h).
struct Request;
struct Outcome;

// "the answer is not the API's": a success status whose body is not the
// envelope (an empty or blank one included; a 204 is the site's "stored"),
// on a call that stores data. Retryable; the item is kept.
extern const base::Error ErrNotTheAPI;

// "a header value holds a control character": nothing was sent. Not
// retryable.
extern const base::Error ErrHeaderValue;

// Bytes of an answer that are read; the rest is not.
inline constexpr size_t kMaxAnswer = 8 << 20;
// Bytes of a non-envelope answer kept in an `Error`'s message.
inline constexpr size_t kSnippet = 2048;

struct Options {
  std::shared_ptr<Transport> HTTP;  // default (New): libcurl, 120 s per request
  TokenFunc Token;                  // default: always empty (not paired)
  client::Retry Retry;              // MaxAttempts 0: 5 attempts, 1 s, 30 s
  logging::Logger Log;              // default: discards; "component" is bound here
  SleepFunc Sleep;                  // default: base::Context::Wait
  FracFunc Frac;                    // default: uniform in [0, 1)
  std::string UserAgent;            // used unchanged; empty: no User-Agent
};

class Client {
 public:
  // Errors: "client: base URL is empty", "client: base URL: %w". Without
  // `options.HTTP` the client sends through NewCurlTransport(), which is
  // not in the client's core (qv_client_core) but in qv_client.
  static base::Result<Client> New(std::string_view baseUrl, Options options = {});
  // New without a default transport, all that the client's core holds of
  // it. Errors: New's, then "client: no HTTP transport" when
  // `options.HTTP` is not set.
  static base::Result<Client> NewWithTransport(std::string_view baseUrl, Options options);

  const Retry& retry() const { return retry_; }
  const Url& base() const { return base_; }

  // One call with retries: up to MaxAttempts tries; a failure that is not
  // retryable, or the last one, is returned unwrapped with its status. An
  // answer with a success status whose data cannot be decoded is never sent
  // again: the site has acted on it (a pairing code is used up, a report
  // created).
  // Between tries it waits Delay(n, frac()) or the refusal's RetryAfter when
  // longer, logging WARN "retrying". A RetryAfter beyond `Max` is not
  // waited for inside the call: the call ends with that refusal, and the
  // caller may come back after RetryAfter. A context that ends during a
  // wait gives the last failure joined with the context's error.
  Outcome doRequest(const base::Context& ctx, const Request& req) const;

  // One try, no retries, no log. Errors: "%s %s: %w" (method, path, cause)
  // when no answer came; "%s %s: read body: %w"; "%s %s: decode data: %w";
  // "%s %s: the answer is not the API's: <snippet>" (ErrNotTheAPI); an
  // `Error` for a refusal, or status 401 "this device is not paired"
  // (nothing sent) when the token is empty on an authorised call; "%s %s:
  // header %s: a header value holds a control character" (ErrHeaderValue,
  // nothing sent). No text built from an answer ever holds the device
  // token: an answer that echoes the request has it replaced by
  // "[device token]".
  Outcome attempt(const base::Context& ctx, const Request& req) const;

  // PUT /v1/devices/self/addons {"addons": [{"folder","version"}...]};
  // the answer's data is ignored. Errors of doRequest, unchanged.
  base::Error ReportAddons(const base::Context& ctx,
                           const std::vector<InstalledAddon>& addons) const;

  // --- Pairing (sent without the device token) ---

  // POST /v1/devices/claim. Errors: "the pairing code is empty" (nothing
  // sent); "the API returned a token that is not a device token"; the
  // call's own.
  base::Result<Device> Claim(const base::Context& ctx, std::string_view code, std::string_view name,
                             std::string_view platform) const;
  // POST /v1/devices/connect: starts a browser sign-in. An interval of 0 or
  // less becomes 2. Errors: "the API answered a connect without an id, a
  // code and a link"; the call's own.
  base::Result<client::Connect> Connect(const base::Context& ctx, std::string_view name,
                                        std::string_view platform) const;
  // GET /v1/devices/connect/<id>. A refusal 404 gives the status "expired",
  // 410 "used", with no error. Errors: "the connect id is empty" (nothing
  // sent); "the API returned a token that is not a device token" for an
  // "approved" answer; the call's own.
  base::Result<ConnectState> ConnectStatus(const base::Context& ctx,
                                           std::string_view connectId) const;

  // --- With the device token ---

  // DELETE /v1/devices/self. A 401 (the site no longer knows the token, or
  // none is stored and nothing was sent) counts as success.
  base::Error RevokeSelf(const base::Context& ctx) const;
  // POST /v1/reports. Errors: "POST /v1/reports: the response carried no
  // report id"; the call's own.
  base::Result<Report> CreateReport(const base::Context& ctx, std::string_view title,
                                    std::string_view visibility, std::string_view zone,
                                    const std::optional<Character>& loggingCharacter) const;
  // PATCH /v1/reports/<id>.
  base::Error UpdateReport(const base::Context& ctx, std::string_view reportId,
                           const client::UpdateReport& update) const;
  // PUT /v1/reports/<id>/fights/<index> with the encoded bundle
  // (FightBundle::Encode). Returns whether the site already held it
  // (status 200; 201 or any other success means stored now).
  base::Result<bool> PutFight(const base::Context& ctx, std::string_view reportId,
                              int64_t fightIndex, std::string_view contentType,
                              std::string_view body) const;
  // PUT /v1/reports/<id>/fights/<index>/live.
  base::Error PutLive(const base::Context& ctx, std::string_view reportId, int64_t fightIndex,
                      const Live& live) const;
  // POST /v1/reports/<id>/heartbeat: exactly one try (attempt).
  base::Error Heartbeat(const base::Context& ctx, std::string_view reportId) const;
  // PUT /v1/reports/<id>/raw?offset=<offset> with "X-Raw-SHA256" = `sha256`
  // (of the uncompressed bytes) and `zstdBody` (one Zstandard frame, see
  // CompressRaw) as "application/zstd". Returns whether the site already
  // held it (status 200).
  base::Result<bool> PutRaw(const base::Context& ctx, std::string_view reportId, int64_t offset,
                            std::string_view sha256, std::string_view zstdBody) const;
  // POST /v1/reports/<id>/complete with the record written as
  // {"final_offset","engine_version","health"}. Errors: "completion: the
  // health record is not JSON" (nothing sent); the call's own.
  base::Error Complete(const base::Context& ctx, std::string_view reportId,
                       const client::Complete& completion) const;
  // The same call with `body`, a completion as the pipeline queued it,
  // sent byte for byte. Errors: "completion: the body is not JSON"
  // (nothing sent); the call's own.
  base::Error Complete(const base::Context& ctx, std::string_view reportId,
                       std::string_view body) const;

  // --- The game addon's data (addon.cpp) ---

  // POST /v1/addon/exports with addon::ExportsBody(exports, outbox) as
  // "application/json" (a storing call). No exports: nothing is sent and
  // the result is empty, even with an outbox. A 204 or an answer without
  // data gives the empty result. Errors: ExportsBody's (before any
  // request); the call's own, unchanged (ErrNotTheAPI for a 2xx page).
  base::Result<addon::ExportsResult> PostAddonExports(const base::Context& ctx,
                                                      const std::vector<addon::Export>& exports,
                                                      const addon::Outbox* outbox) const;
  // GET /v1/addon/inbox, read by the inbox's own rules (single unreadable
  // messages land in its Skipped list). A 204 or an envelope without data
  // is the empty inbox. Errors: the call's own; "GET /v1/addon/inbox:
  // decode data: %w" for data that is not an inbox document; ErrNotTheAPI
  // for a 2xx answer that is not the envelope at all (retryable).
  base::Result<addon::Inbox> AddonInbox(const base::Context& ctx) const;

 private:
  Client() = default;

  Url base_;
  std::shared_ptr<Transport> http_;
  TokenFunc token_;
  Retry retry_;
  logging::Logger log_;
  SleepFunc sleep_;
  FracFunc frac_;
  std::string ua_;
};

}  // namespace qv::client
