// The client's rules that need no site: construction, back-off, errors and
// the decision they lead to, and the addresses it sends to.
#include "companion/internal/client/client.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/format.h"
#include "companion/internal/client/test_transport.h"

namespace qv::client {
namespace {

using namespace std::chrono_literals;

TEST(ClientNewTest, RejectsBadBaseAddresses) {
  struct Row {
    const char* base;
    const char* err;
  } rows[] = {
      {"", "client: base URL is empty"},
      {"///", "client: base URL: parse \"\": missing scheme and host"},
      {"api.example", "client: base URL: parse \"api.example\": missing scheme and host"},
      {"https://", "client: base URL: parse \"https:\": missing scheme and host"},
      {"http://:80/", "client: base URL: parse \"http://:80\": missing scheme and host"},
      {"http://[]/", "client: base URL: parse \"http://[]\": missing scheme and host"},
      {"http://h:8x", "client: base URL: parse \"http://h:8x\": invalid port \":8x\" after host"},
      {"http://a b",
       "client: base URL: parse \"http://a b\": invalid character \" \" in host name"},
  };
  // A transport is supplied so that the address is the only thing left to refuse.
  auto http = std::make_shared<CannedTransport>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base);
    auto c = Client::NewWithTransport(row.base, {.HTTP = http});
    // The row stops here on an unexpected success, because error() may be read only from a failed
    // result.
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().Message(), row.err);
  }
  EXPECT_EQ(Client::NewWithTransport("https://h", {}).error().Message(),
            "client: no HTTP transport");
  // With both the address and the transport missing, the address error wins, so the address is
  // checked first.
  EXPECT_EQ(Client::NewWithTransport("", {}).error().Message(), "client: base URL is empty");
}

TEST(ClientNewTest, FillsDefaultsAndCutsTrailingSlashes) {
  auto http = std::make_shared<CannedTransport>();
  // The host comes back in lower case, the port and path are kept, and both trailing slashes go,
  // so request paths starting with "/" can be appended directly.
  auto c = Client::NewWithTransport("https://API.example:8443/api//", {.HTTP = http});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->base().String(), "https://api.example:8443/api");
  // No Retry was given, so MaxAttempts is 0, which selects the whole default policy: 5 attempts, 1
  // s, 30 s.
  EXPECT_EQ(c->retry().MaxAttempts, 5);
  EXPECT_EQ(c->retry().Base, 1s);
  EXPECT_EQ(c->retry().Max, 30s);
  // A given attempt count keeps the given back-off, zeros included.
  auto d = Client::NewWithTransport("http://h", {.HTTP = http, .Retry = {2, 0s, 0s}});
  EXPECT_EQ(d->retry().MaxAttempts, 2);
  EXPECT_EQ(d->retry().Base, 0s);
  // The version is spelled out here, so this line has to change together with the program's
  // version.
  EXPECT_EQ(UserAgent(), "quorvane-companion/0.2.66");
}

// The cap applies before the fraction. Attempt 3 at 0.5 gives 1 s × 4 × 0.5 = 2 s; attempt 6 would
// be 32 s and is held at 30 s; attempt 6000 at 0.5 gives 15 s, so the huge power of two must not
// overflow. Attempts 0 and -4 count as the first.
TEST(RetryTest, DelayDoublesUpToTheCapTimesTheFraction) {
  Retry r{5, 1s, 30s};
  struct Row {
    int attempt;
    double fraction;
    base::Duration want;
  } rows[] = {
      {1, 0.5, 500ms}, {3, 0.5, 2s},  {3, 0.0, 0s},  {0, 1.0, 1s},
      {-4, 1.0, 1s},   {5, 1.0, 16s}, {6, 1.0, 30s}, {6000, 0.5, 15s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attempt);
    EXPECT_EQ(r.Delay(row.attempt, row.fraction), row.want);
  }
}

TEST(ErrorTest, TextRefusesAndClassification) {
  Error e{.Status = 400, .Message = "bad input", .RequestID = "r-1"};
  EXPECT_EQ(e.Text(), "api: 400 bad input (request r-1)");
  e.RequestID.clear();
  // Without a request id the bracketed part disappears, and the base::Error made from the refusal
  // carries the same text.
  EXPECT_EQ(e.ToError().Message(), "api: 400 bad input");
  EXPECT_EQ(e.Reason(), "bad input");

  e.Fields = {{"characters", "too many"}, {"outbox", ""}};
  EXPECT_TRUE(e.Refuses("characters"));
  EXPECT_FALSE(e.Refuses("outbox"));  // present but empty
  EXPECT_FALSE(e.Refuses("other"));
  // The field message is still there; only the status changed, and Refuses accepts nothing but
  // 400.
  e.Status = 409;
  EXPECT_FALSE(e.Refuses("characters"));

  // The joined row is what doRequest gives when the context ends during a wait: the cancellation
  // outweighs the retryable 503. The wrapped 403 shows that the refusal is found through the
  // chain.
  struct Row {
    base::Error err;
    bool retryable;
    bool unauthorized;
  } rows[] = {
      {base::Error(), false, false},
      {Error{.Status = 408}.ToError(), true, false},
      {Error{.Status = 429}.ToError(), true, false},
      {Error{.Status = 500}.ToError(), true, false},
      {Error{.Status = 503}.ToError(), true, false},
      {Error{.Status = 404}.ToError(), false, false},
      {Error{.Status = 401}.ToError(), false, true},
      {base::Errorf("drain: %w", Error{.Status = 403}.ToError()), false, true},
      // A page that is no envelope, or a redirect elsewhere, refuses nothing.
      {Error{.Status = 404, .NotTheAPI = true}.ToError(), true, false},
      {Error{.Status = 403, .NotTheAPI = true}.ToError(), true, false},
      {Error{.Status = 302, .NotTheAPI = true}.ToError(), true, false},
      {base::Error::New("GET /x: connection refused"), true, false},
      {base::Errorf("GET /x: %w", base::ErrCanceled), false, false},
      {base::Errorf("GET /x: %w", base::ErrDeadlineExceeded), false, false},
      {base::Error::Join({Error{.Status = 503}.ToError(), base::ErrCanceled}), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err.Message());
    EXPECT_EQ(Retryable(row.err), row.retryable);
    EXPECT_EQ(Unauthorized(row.err), row.unauthorized);
  }
}

// The one rule the drain and every later caller apply to a failed upload.
TEST(DecideTest, SignOutDropOrKeep) {
  // Decide is not simply the reverse of Retryable: a cancelled or expired call is not retryable,
  // yet its item is kept, since the site refused nothing. A NotTheAPI answer is likewise kept
  // whatever its status, even 401.
  struct Row {
    base::Error err;
    Decision want;
  } rows[] = {
      {Error{.Status = 401}.ToError(), Decision::kSignOut},
      {Error{.Status = 403}.ToError(), Decision::kSignOut},
      {base::Errorf("upload: %w", Error{.Status = 401}.ToError()), Decision::kSignOut},
      {Error{.Status = 400}.ToError(), Decision::kDrop},
      {Error{.Status = 404}.ToError(), Decision::kDrop},
      {Error{.Status = 409}.ToError(), Decision::kDrop},
      {Error{.Status = 413}.ToError(), Decision::kDrop},
      {Error{.Status = 422}.ToError(), Decision::kDrop},
      {Error{.Status = 200, .Message = "nope"}.ToError(), Decision::kDrop},  // ok false
      {Error{.Status = 302, .Message = "redirect refused", .NotTheAPI = true}.ToError(),
       Decision::kKeep},
      {Error{.Status = 404, .Message = "<html>proxy</html>", .NotTheAPI = true}.ToError(),
       Decision::kKeep},
      {Error{.Status = 401, .Message = "<html>proxy</html>", .NotTheAPI = true}.ToError(),
       Decision::kKeep},
      {Error{.Status = 408}.ToError(), Decision::kKeep},
      {Error{.Status = 429}.ToError(), Decision::kKeep},
      {Error{.Status = 500}.ToError(), Decision::kKeep},
      {Error{.Status = 503}.ToError(), Decision::kKeep},
      {base::Errorf("PUT /x: %w", base::ErrCanceled), Decision::kKeep},
      {base::Errorf("PUT /x: %w", base::ErrDeadlineExceeded), Decision::kKeep},
      {base::Error::Join({Error{.Status = 503}.ToError(), base::ErrCanceled}), Decision::kKeep},
      {base::Error::New("PUT /x: connection refused"), Decision::kKeep},
      {base::Error::New("PUT /x: decode data: field \"x\" is not a text"), Decision::kKeep},
      {base::Error(), Decision::kKeep},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err.Message());
    // Comparing the names makes a failure print words such as "keep" and "drop" instead of raw
    // enum values.
    EXPECT_EQ(DecisionName(Decide(row.err)), DecisionName(row.want));
  }
}

// The request path goes after the base path, and the base's own query is kept. Query keys come out
// sorted, "a" before "z", while the values of one key keep their order; a space becomes "+" and
// "&" becomes "%26".
TEST(RequestTest, AddressesFollowTheBasePathAndQueryRules) {
  base::Context ctx;
  struct Row {
    const char* base;
    Request req;
    const char* url;
  } rows[] = {
      {"https://h/api/",
       {.Method = "GET", .Path = "/v1/addon/inbox"},
       "https://h/api/v1/addon/inbox"},
      {"https://h/api?k=1", {.Method = "GET", .Path = "/v1/x"}, "https://h/api/v1/x?k=1"},
      {"https://h/api?k=1",
       {.Method = "GET", .Path = "/v1/x", .Query = {{"z", {"2"}}, {"a", {"x y", "&"}}}},
       "https://h/api/v1/x?a=x+y&a=%26&z=2"},
  };
  // The rows are not const because the loop adds a header to each request.
  for (Row& row : rows) {
    SCOPED_TRACE(row.base);
    // A new transport for each row keeps `seen` limited to that row's request.
    auto http = std::make_shared<CannedTransport>();
    // The token must not be empty, or the authorised call would end as a 401 with nothing sent.
    auto c = Client::NewWithTransport(row.base, {.HTTP = http, .Token = [] { return "t"; }});
    ASSERT_TRUE(c.has_value());
    row.req.Header = {{"x-raw-sha256", "abc"}};
    ASSERT_FALSE(c->doRequest(ctx, row.req).Err);
    // Exactly one request also shows that the call was not retried.
    ASSERT_EQ(http->seen.size(), 1u);
    EXPECT_EQ(http->seen[0].URL, row.url);
    // The caller's header name is sent in canonical case and comes first, followed by the client's
    // own. There is no User-Agent because the option was left empty.
    EXPECT_EQ(http->seen[0].Headers, (Headers{{"X-Raw-Sha256", "abc"},
                                              {"Accept", "application/json"},
                                              {"Authorization", "Bearer t"}}));
  }
}

}  // namespace
}  // namespace qv::client
