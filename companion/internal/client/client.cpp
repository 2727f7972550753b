// The request path of every site call:
//   attempt = build (address, headers, token) -> send -> [same-origin
//             redirects] -> decode the envelope
//   doRequest = attempt, then back-off and retry while the failure is
//             retryable, at most Retry.MaxAttempts tries
#include "companion/internal/client/client.h"

#include <cmath>
#include <random>

#include "base/format.h"
#include "base/json.h"
#include "base/numbers.h"
#include "companion/internal/client/decode.h"
#include "companion/internal/client/internal/request.h"

#ifndef QV_APP_VERSION
#error "QV_APP_VERSION must be defined by the build"
#endif

namespace qv::client {

// Compared by identity through Is: attempt wraps it with the header's name, and Retryable finds it
// in the chain and refuses a retry, since the same header would fail again.
const base::Error ErrHeaderValue = base::Error::New("a header value holds a control character");

namespace {

using namespace std::chrono_literals;

// Counts redirects followed, not requests: one attempt can make 11 round trips, and a redirect in
// the eleventh answer ends it.
constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "content-type" -> "Content-Type".
std::string canonicalHeader(std::string_view name) {
  std::string out(name);
  // True at the start and after each hyphen, so "x-raw-SHA256" becomes "X-Raw-Sha256".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void setHeader(Headers* h, std::string name, std::string value) {
  // Names are compared exactly, so they must be in canonical form already; otherwise "accept" and
  // "Accept" would both be sent.
  std::erase_if(*h, [&](const auto& kv) { return kv.first == name; });
  h->emplace_back(std::move(name), std::move(value));
}

// Whether a header value would break the request's framing: CR, LF or
// any other control character (tab aside) must never reach the wire,
// where it would start a header line of its own.
bool badHeaderValue(std::string_view v) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and get mistaken for
  // control characters.
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

double uniformFraction() {
  // One generator per thread, seeded on first use, so concurrent calls need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

std::string UserAgent() { return std::string("quorvane-companion/") + QV_APP_VERSION; }

// Doubles Base for each attempt, caps it at Max and scales it by fraction. With 1s and 30s,
// attempt 4 at fraction 0.5 waits 8s * 0.5 = 4s, and attempt 6 would be 32s but is capped at 30s
// first. The random fraction keeps many clients from retrying in step.
base::Duration Retry::Delay(int attempt, double fraction) const {
  int n = attempt < 1 ? 1 : attempt;
  double backoff = static_cast<double>(Base.count()) * std::pow(2.0, n - 1);
  double cap = static_cast<double>(Max.count());
  double wait = std::min(backoff, cap) * fraction;
  int64_t ns = 0;
  // A product that does not fit an int64 becomes no wait at all, rather than an undefined
  // conversion.
  if (!base::DoubleToInt(wait, &ns)) ns = 0;
  return base::Duration(ns);
}

std::string Error::Text() const {
  if (!RequestID.empty())
    return base::Sprintf("api: %d %s (request %s)", Status, Message, RequestID);
  return base::Sprintf("api: %d %s", Status, Message);
}

bool Error::Refuses(std::string_view field) const {
  if (Status != 400) return false;
  auto it = Fields.find(std::string(field));
  return it != Fields.end() && !it->second.empty();
}

bool Error::Retryable() const {
  // NotTheAPI counts whatever the status is: a proxy's page sent with a 200 says nothing about the
  // call, so trying again is reasonable.
  return NotTheAPI || Status == 408 || Status == 429 || Status >= 500;
}

bool Retryable(const base::Error& err) {
  if (!err) return false;
  if (err.Is(ErrHeaderValue)) return false;
  // Must come before the AsError check: after an interrupted back-off doRequest joins the last
  // failure with the cancellation, and a 503 in that chain would otherwise make it look retryable.
  if (err.Is(base::ErrCanceled) || err.Is(base::ErrDeadlineExceeded)) return false;
  if (const Error* e = AsError(err)) return e->Retryable();
  // No client::Error in the chain means the transport failed, which may pass.
  return true;
}

bool Unauthorized(const base::Error& err) {
  const Error* e = AsError(err);
  // A 401 or 403 from something other than the API, such as a proxy, must not sign the device out.
  return e != nullptr && !e->NotTheAPI && (e->Status == 401 || e->Status == 403);
}

Decision Decide(const base::Error& err) {
  if (!err) return Decision::kKeep;
  if (Unauthorized(err)) return Decision::kSignOut;
  // A call cut short says nothing about the item, whatever came before.
  if (err.Is(base::ErrCanceled) || err.Is(base::ErrDeadlineExceeded)) return Decision::kKeep;
  // Only a final refusal by the site drops the item, for example a 400 or 404. A 503, a 429 or a
  // transport failure keeps it for later.
  if (const Error* e = AsError(err); e && !e->Retryable()) return Decision::kDrop;
  return Decision::kKeep;
}

std::string_view DecisionName(Decision d) {
  switch (d) {
    case Decision::kKeep:
      return "keep";
    case Decision::kDrop:
      return "drop";
    case Decision::kSignOut:
      return "sign out";
    default:
      return "keep";
  }
}

base::Result<Client> Client::NewWithTransport(std::string_view baseUrl, Options o) {
  if (baseUrl.empty()) return base::Fail(base::Error::New("client: base URL is empty"));
  while (baseUrl.ends_with('/')) baseUrl.remove_suffix(1);
  auto parsed = ParseUrl(baseUrl);
  if (!parsed) return base::Fail(base::Errorf("client: base URL: %w", parsed.error()));
  if (!o.HTTP) return base::Fail(base::Error::New("client: no HTTP transport"));
  Client c;
  c.base_ = std::move(*parsed);
  c.http_ = std::move(o.HTTP);
  // Without a token source each call that is not public fails with the local "not paired" error.
  c.token_ = o.Token ? std::move(o.Token) : [] { return std::string(); };
  // MaxAttempts 0 means that no policy was given and replaces all three values, so a Base or Max
  // set without it is ignored.
  c.retry_ = o.Retry.MaxAttempts == 0 ? Retry{5, 1s, 30s} : o.Retry;
  c.log_ = o.Log.With({{"component", "client"}});
  c.sleep_ = o.Sleep ? std::move(o.Sleep)
                     : [](const base::Context& ctx, base::Duration d) { return ctx.Wait(d); };
  c.frac_ = o.Frac ? std::move(o.Frac) : uniformFraction;
  c.ua_ = std::move(o.UserAgent);
  return c;
}

Outcome Client::doRequest(const base::Context& ctx, const Request& req) const {
  Outcome out;
  for (int n = 1;; n++) {
    out = attempt(ctx, req);
    if (!out.Err) return out;
    // n counts from 1, so 5 attempts have at most 4 waits between them.
    if (!Retryable(out.Err) || n >= retry_.MaxAttempts) return out;
    // The site took a success answer's call: sending it again could use a
    // one-time code twice or create a second report.
    if (undecodableData(out.Err)) return out;
    base::Duration wait = retry_.Delay(n, frac_());
    // RetryAfter can only lengthen the wait. With a 30s cap and a computed wait of 2s, a
    // RetryAfter of 10s waits 10s, and one of 60s goes back to the caller at once.
    if (const Error* e = AsError(out.Err); e && e->RetryAfter > wait) {
      // A wait beyond the policy's cap is the caller's to honour: blocking
      // here would freeze whoever called (the main loop among them).
      if (e->RetryAfter > retry_.Max) return out;
      wait = e->RetryAfter;
    }
    log_.Warn("retrying", {{"method", req.Method},
                           {"path", req.Path},
                           {"attempt", n},
                           {"in", wait},
                           {"err", out.Err}});
    if (base::Error slept = sleep_(ctx, wait)) {
      // Both errors are kept: the cancellation stops further retries, and the site's failure still
      // says what went wrong before it.
      out.Err = base::Error::Join({out.Err, slept});
      return out;
    }
  }
}

Outcome Client::attempt(const base::Context& ctx, const Request& req) const {
  Url url = base_;
  url.Path += req.Path;
  if (!req.Query.empty()) url.Query = QueryEncode(req.Query);

  HttpRequest h{.Method = req.Method, .URL = url.String(), .Headers = {}, .Body = req.Body};
  // The view is copied only when no owned body is set, and the copy lives in h, so it is there for
  // each redirect hop.
  if (!h.Body && req.BodyView) h.Body.emplace(*req.BodyView);
  if (!req.ContentType.empty()) setHeader(&h.Headers, "Content-Type", req.ContentType);
  // Headers of the request come after Content-Type and can replace it, but before Accept,
  // User-Agent and Authorization, which therefore override them.
  for (const auto& [k, v] : req.Header) setHeader(&h.Headers, canonicalHeader(k), v);
  setHeader(&h.Headers, "Accept", "application/json");
  if (!ua_.empty()) setHeader(&h.Headers, "User-Agent", ua_);
  std::string token;
  if (!req.IsPublic) {
    // Asked for on each attempt, so a retry uses the token as it is by then.
    token = token_();
    // Built as a 401 so that Unauthorized and Decide treat it like the site's own, though nothing
    // was sent; the outcome's status stays 0.
    if (token.empty())
      return {0, Error{.Status = 401, .Message = "this device is not paired"}.ToError()};
    setHeader(&h.Headers, "Authorization", "Bearer " + token);
  }
  for (const auto& [name, value] : h.Headers) {
    if (badHeaderValue(name) || badHeaderValue(value)) {
      // Names only: the value may be the token.
      return {0, base::Error::Wrap(base::Sprintf("%s %s: header %s: %s", req.Method, req.Path,
                                                 scrubToken(name, token), ErrHeaderValue.Message()),
                                   ErrHeaderValue)};
    }
  }

  for (int hops = 0;; hops++) {
    auto res = http_->RoundTrip(ctx, h, kMaxAnswer);
    if (!res) {
      // The message is scrubbed of the token, while the original error stays wrapped so that Is
      // can still find a cancellation or deadline.
      return {0, base::Error::Wrap(base::Sprintf("%s %s: %s", req.Method, req.Path,
                                                 scrubToken(res.error().Message(), token)),
                                   res.error())};
    }
    std::string location = res->Header("Location");
    // A redirect status without a Location cannot be followed and is decoded like any other
    // answer.
    if (!isRedirect(res->Status) || location.empty()) {
      return {res->Status, decodeAnswer(req, *res, token)};
    }
    auto next = ResolveUrl(url, location);
    // Each hop is compared with the configured base, not with the previous hop, because the
    // Authorization header stays in h and would go along to wherever the redirect leads.
    if (!next || next->Origin() != base_.Origin()) {
      std::string where = next ? next->Origin() : location;
      return {res->Status, Error{.Status = res->Status,
                                 .Message = "redirect to another origin refused: " + where,
                                 .NotTheAPI = true}
                               .ToError()};
    }
    if (hops == kMaxRedirects) {
      return {res->Status, base::Errorf("%s %s: stopped after %d redirects", req.Method, req.Path,
                                        kMaxRedirects)};
    }
    url = std::move(*next);
    h.URL = url.String();
  }
}

base::Error Client::ReportAddons(const base::Context& ctx,
                                 const std::vector<InstalledAddon>& addons) const {
  base::JsonWriter w;
  // An empty list is sent too, as {"addons":[]}; one addon gives
  // {"addons":[{"folder":"A","version":"1.2"}]}.
  w.BeginObject().Key("addons").BeginArray();
  for (const InstalledAddon& a : addons) {
    w.BeginObject().Key("folder").String(a.Folder).Key("version").String(a.Version).EndObject();
  }
  w.EndArray().EndObject();
  Request req{.Method = "PUT",
              .Path = "/v1/devices/self/addons",
              .Body = w.Take(),
              .ContentType = "application/json"};
  return doRequest(ctx, req).Err;
}

}  // namespace qv::client
