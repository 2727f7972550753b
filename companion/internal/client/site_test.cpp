// The client against the fake site, over the network through libcurl:
// answers, retries, requests and redirects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "companion/internal/client/client.h"
#include "testing/clientsite/clientsite.h"

namespace qv::client {
namespace {

using clientsite::SiteTest;

using namespace std::chrono_literals;
using fakesite::Route;
using fakesite::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// With a flag, the request gets a decoder that accepts any data and records that it ran. The flag
// is never reset here, so the caller must start it at false and keep it alive through the call.
Request inbox(bool* decoded = nullptr) {
  Request r{.Method = "GET", .Path = "/v1/addon/inbox"};
  if (decoded) {
    r.Out = [decoded](const nlohmann::json&) {
      *decoded = true;
      return base::Error();
    };
  }
  return r;
}

class AnswerTest : public SiteTest {};

// Each row scripts one answer and checks how it is read. An envelope needs a boolean ok, and an
// error object when ok is false; its verdict then outweighs the status, as the 500 with ok true
// shows. Otherwise the status decides: a 2xx succeeds without decoding, and other statuses fail
// with the trimmed body as message. The last row's body of 8,392,704 bytes is cut at 8 MiB, so it
// no longer parses, but its 200 still makes it a success.
TEST_F(AnswerTest, DecodesEnvelopesAndNonEnvelopeAnswers) {
  // Longer than the 2048 bytes an error message quotes, so the row expects 2048 letters and an
  // ellipsis. The row with exactly 2048 bytes shows that the limit itself is not cut.
  std::string long3000(3000, 'a');
  struct Row {
    const char* name;
    Step step;
    int status;
    std::string err;  // empty: success
    // Whether the decoder ran. It separates a success that delivered data from one that had none,
    // such as the 204.
    bool decoded;
  } rows[] = {
      {"envelope ok", {}, 200, "", true},
      {"200 not JSON", {.Body = "<html>fine</html>"}, 200, "", false},
      {"204", {.Status = 204, .Body = ""}, 204, "", false},
      {"200 ok false with error",
       {.Status = 200, .Body = R"({"ok":false,"error":{"message":"nope"},"request_id":"r-9"})"},
       200,
       "api: 200 nope (request r-9)",
       false},
      {"ok true on a 500", {.Status = 500, .Body = R"({"ok":true,"data":{}})"}, 500, "", true},
      {"ok false without error is no envelope",
       {.Status = 400, .Body = R"({"ok":false,"error":null})"},
       400,
       R"(api: 400 {"ok":false,"error":null})",
       false},
      {"wrong key type is no envelope",
       {.Status = 400, .Body = R"({"ok":"yes","error":{"message":"x"}})"},
       400,
       R"(api: 400 {"ok":"yes","error":{"message":"x"}})",
       false},
      {"html 503",
       {.Status = 503, .Body = "\n  <html>down</html>\n"},
       503,
       "api: 503 <html>down</html>",
       false},
      {"blank body", {.Status = 502, .Body = " \r\n\t "}, 502, "api: 502 empty response", false},
      {"long body cut",
       {.Status = 500, .Body = long3000},
       500,
       "api: 500 " + std::string(2048, 'a') + "\u2026",
       false},
      {"exactly 2048 bytes",
       {.Status = 500, .Body = std::string(2048, 'b')},
       500,
       "api: 500 " + std::string(2048, 'b'),
       false},
      {"over 8 MiB is cut and no longer an envelope",
       {.Oversized = (8 << 20) + 4096},
       200,
       "",
       false},
  };
  // One try per call, so a scripted 500 or 503 is the final outcome instead of being retried into
  // the next answer.
  Client c = newClient(1);
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    site.Script(Route::kAddonInbox, {row.step});
    bool decoded = false;
    Outcome o = c.doRequest(ctx, inbox(&decoded));
    EXPECT_EQ(o.Status, row.status);
    EXPECT_EQ(o.Err.Message(), row.err);
    EXPECT_EQ(decoded, row.decoded);
  }
}

// A structured refusal keeps its parts apart: Message holds the site's text alone, while the
// status and request id, which the full error text includes, have their own fields. Retry-After is
// read on a 400 too, not just on a 429.
TEST_F(AnswerTest, RefusalCarriesFieldsRequestIdAndRetryAfter) {
  site.Script(Route::kAddonInbox,
              {{.Status = 400, .RetryAfter = "9", .Fields = {{"characters", "too many"}}}});
  Outcome o = newClient(1).doRequest(ctx, inbox());
  const Error* e = AsError(o.Err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 400);
  EXPECT_EQ(e->Message, "scripted failure");
  EXPECT_EQ(e->RequestID, "req-1");
  EXPECT_EQ(e->RetryAfter, 9s);
  EXPECT_TRUE(e->Refuses("characters"));
}

// Only a whole number of seconds with an optional plus sign gives a wait. A negative number, a
// unit, a fraction, an HTTP date, an empty value and a number too large for 64 bits all come out
// as zero instead of failing the call.
TEST_F(AnswerTest, RetryAfterForms) {
  struct Row {
    const char* value;
    base::Duration want;
  } rows[] = {
      {"120", 120s},
      {"0", 0s},
      {"+5", 5s},
      {"-3", 0s},
      {"5s", 0s},
      {"1.5", 0s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0s},
      {"", 0s},
      {"99999999999999999999", 0s},
  };
  Client c = newClient(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // With a single try the 429 comes straight back, so the parsed value can be read from the
    // error rather than from a wait.
    site.Script(Route::kAddonInbox, {{.Status = 429, .RetryAfter = row.value}});
    Outcome o = c.doRequest(ctx, inbox());
    ASSERT_NE(AsError(o.Err), nullptr);
    EXPECT_EQ(AsError(o.Err)->RetryAfter, row.want);
  }
}

// Nothing is scripted, so the site answers with success and the failure comes from the decoder
// alone. Its text gets the method, the path and "decode data" in front.
TEST_F(AnswerTest, DataThatDoesNotDecodeIsARetryableError) {
  Request r = inbox();
  r.Out = [](const nlohmann::json&) { return base::Error::New("field \"x\" is not a text"); };
  Outcome o = newClient(1).doRequest(ctx, r);
  EXPECT_EQ(o.Err.Message(), "GET /v1/addon/inbox: decode data: field \"x\" is not a text");
  EXPECT_TRUE(Retryable(o.Err));
}

class RetryCallTest : public SiteTest {};

// Two failures are scripted and the third try meets the site's normal answer. The waits double
// from 500ms to 1s; exact values can be expected because the jitter is fixed at 0.5, which halves
// steps of 1s and 2s.
TEST_F(RetryCallTest, BacksOffAndLogsBetweenTries) {
  site.Script(Route::kAddonInbox, {{.Status = 503}, {.Status = 500}});
  Outcome o = newClient().doRequest(ctx, inbox());
  EXPECT_FALSE(o.Err);
  EXPECT_EQ(o.Status, 200);
  EXPECT_THAT(waits, ElementsAre(500ms, 1s));
  std::vector<std::string> lines = sink->Lines();
  // One line per wait, so the successful third try adds none. The size is asserted first because
  // the lines are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  // The attempt number is that of the try that just failed, and "in" is the wait before the next
  // one.
  EXPECT_THAT(lines[0],
              HasSubstr(R"("level":"WARN","msg":"retrying","component":"client",)"
                        R"("method":"GET","path":"/v1/addon/inbox","attempt":1,)"
                        R"x("in":"500ms","err":"api: 503 scripted failure (request req-1)"})x"));
  EXPECT_THAT(lines[1], HasSubstr(R"("attempt":2,"in":"1s")"));
}

// Five tries have four waits between them, since none follows the last. The final error comes back
// as it is, with no note about the number of tries.
TEST_F(RetryCallTest, GivesUpAfterMaxAttemptsWithTheLastErrorUnwrapped) {
  site.Script(Route::kAddonInbox, std::vector<Step>(5, {.Status = 503, .Body = "down"}));
  Outcome o = newClient().doRequest(ctx, inbox());
  EXPECT_EQ(o.Status, 503);
  EXPECT_EQ(o.Err.Message(), "api: 503 down");
  EXPECT_EQ(site.Requests(Route::kAddonInbox).size(), 5u);
  EXPECT_THAT(waits, ElementsAre(500ms, 1s, 2s, 4s));
}

TEST_F(RetryCallTest, RefusalsThatAreNotRetryableEndTheCall) {
  // The 503 should stay unused. If the 400 were retried, the call would reach it and both the
  // status and the request count would differ.
  site.Script(Route::kAddonInbox, {{.Status = 400}, {.Status = 503}});
  Outcome o = newClient().doRequest(ctx, inbox());
  EXPECT_EQ(o.Status, 400);
  EXPECT_EQ(site.Requests(Route::kAddonInbox).size(), 1u);
  EXPECT_TRUE(waits.empty());
}

// The site asks for 20s where the back-off would give 500ms, and the longer one is waited exactly,
// without jitter.
TEST_F(RetryCallTest, RetryAfterLongerThanTheBackOffIsWaited) {
  site.Script(Route::kAddonInbox, {{.Status = 429, .RetryAfter = "20"}});
  EXPECT_FALSE(newClient().doRequest(ctx, inbox()).Err);
  EXPECT_THAT(waits, ElementsAre(20s));
}

// 120s is more than the 30s cap on a wait, so the call ends after one request although four tries
// are left. The error stays retryable and carries the 120s, which lets the caller schedule the
// next call itself.
TEST_F(RetryCallTest, RetryAfterBeyondTheCapEndsTheCallForTheCallerToHonour) {
  site.Script(Route::kAddonInbox, {{.Status = 429, .RetryAfter = "120"}});
  Outcome o = newClient().doRequest(ctx, inbox());
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(site.Requests(Route::kAddonInbox).size(), 1u);
  ASSERT_NE(AsError(o.Err), nullptr);
  EXPECT_EQ(AsError(o.Err)->RetryAfter, 120s);
  EXPECT_TRUE(Retryable(o.Err));
}

// With no answer at all the status stays 0 and the error holds curl's text. Three tries give two
// waits.
TEST_F(RetryCallTest, ASiteThatIsDownIsRetriedAsANetworkFailure) {
  site.Down();
  Outcome o = newClient(3).doRequest(ctx, inbox());
  EXPECT_EQ(o.Status, 0);
  EXPECT_THAT(o.Err.Message(), HasSubstr("GET /v1/addon/inbox: curl: "));
  EXPECT_TRUE(Retryable(o.Err));
  EXPECT_EQ(waits.size(), 2u);
  // Shows that the failures came from the site being down: the same request succeeds once it is
  // back.
  site.Up();
  EXPECT_FALSE(newClient(1).doRequest(ctx, inbox()).Err);
}

TEST_F(RetryCallTest, ContextEndingDuringTheWaitJoinsBothErrors) {
  site.Script(Route::kAddonInbox, {{.Status = 503}});
  auto [run, cancel] = base::Context::WithCancel(ctx);
  // Built by hand because this test needs its own Sleep; the fixture's only records the wait and
  // could not end the context at that point.
  auto c =
      Client::New(site.URL(), {.Token = [this] { return token; },
                               .Sleep =
                                   [cancel = cancel](const base::Context& cx, base::Duration d) {
                                     // Cancelling before Wait means the context has already ended
                                     // when the wait begins, so the test hits this moment every
                                     // time and does not really sleep.
                                     cancel();
                                     return cx.Wait(d);
                                   }});
  Outcome o = c->doRequest(run, inbox());
  // The two errors are joined by a newline and both can still be found: Is sees the cancellation
  // and AsError the 503. The cancellation wins for Retryable, although a 503 alone would be
  // retried.
  EXPECT_EQ(o.Err.Message(), "api: 503 scripted failure (request req-1)\ncontext canceled");
  EXPECT_TRUE(o.Err.Is(base::ErrCanceled));
  ASSERT_NE(AsError(o.Err), nullptr);
  EXPECT_EQ(AsError(o.Err)->Status, 503);
  EXPECT_FALSE(Retryable(o.Err));
}

// The site would hang for 30s, so only the cancellation after 100ms can end the try this early.
TEST_F(RetryCallTest, CancellingEndsARunningTry) {
  site.Script(Route::kAddonInbox, {{.Hang = 30s}});
  auto [run, cancel] = base::Context::WithCancel(ctx);
  // doRequest blocks this thread, so the cancellation has to come from another one.
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  Outcome o = newClient().doRequest(run, inbox());
  // Must come before the thread object is destroyed: a std::thread that is still joinable then
  // ends the program.
  t.join();
  EXPECT_EQ(o.Err.Message(), "GET /v1/addon/inbox: context canceled");
  EXPECT_TRUE(o.Err.Is(base::ErrCanceled));
  // The one recorded request shows that the try had reached the site before it was cancelled, and
  // that no second one followed.
  EXPECT_EQ(site.Requests(Route::kAddonInbox).size(), 1u);
}

// The transport's 200ms limit runs out long before the 30s hang. Unlike other network failures
// this one ends the call, so just one of the five tries is used.
TEST_F(RetryCallTest, TheRequestTimeLimitIsNotRetried) {
  site.Script(Route::kAddonInbox, {{.Hang = 30s}});
  Outcome o = newClient(5, NewCurlTransport(200ms)).doRequest(ctx, inbox());
  EXPECT_EQ(o.Err.Message(),
            "GET /v1/addon/inbox: request time limit of 200ms exceeded: context deadline exceeded");
  EXPECT_FALSE(Retryable(o.Err));
  EXPECT_EQ(site.Requests(Route::kAddonInbox).size(), 1u);
}

// In both rows the head of the answer arrives and the body does not. Running into the time limit
// is final, while a broken connection may be tried again.
TEST_F(RetryCallTest, BodiesThatCannotBeReadWhole) {
  struct Row {
    const char* name;
    std::shared_ptr<Transport> http;
    // A stall of 30s outlasts the 300ms limit, so the limit strikes first. After 1ms the site
    // gives up long before any limit, and the client sees a broken connection.
    std::chrono::milliseconds stall;
    const char* err;
    bool retryable;
  } rows[] = {
      {"time limit while reading", NewCurlTransport(300ms), 30s,
       "GET /v1/addon/inbox: read body: request time limit of 300ms exceeded: context deadline "
       "exceeded",
       false},
      {"connection broken", nullptr, 1ms, "GET /v1/addon/inbox: read body: curl: ", true},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    site.ClearRequests();
    site.Script(Route::kAddonInbox, {{.StallBody = row.stall}});
    Outcome o = newClient(1, row.http).doRequest(ctx, inbox());
    // The status comes from the head and is 200 despite the failure, so callers must look at Err
    // before they trust Status.
    EXPECT_EQ(o.Status, 200);
    // Only the start is compared, because the text after "curl: " is libcurl's own.
    EXPECT_THAT(o.Err.Message(), ::testing::StartsWith(row.err));
    EXPECT_EQ(Retryable(o.Err), row.retryable);
  }
}

class RequestTest : public SiteTest {};

TEST_F(RequestTest, NewSendsThroughLibcurlWhenGivenNoTransport) {
  auto c = Client::New(site.URL() + "/", {.Token = [this] { return token; }});
  ASSERT_TRUE(c.has_value());
  // The trailing slash given to New is dropped, so paths that begin with a slash can be appended
  // without doubling it.
  EXPECT_EQ(c->base().String(), site.URL());
  // An Error tests true when it holds a failure, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(c->ReportAddons(ctx, {}));
  EXPECT_EQ(site.AddonsBodies().size(), 1u);
  EXPECT_EQ(Client::New("").error().Message(), "client: base URL is empty");
}

// The client answers this 401 itself: the message has no request id and the site sees no request.
// It is treated like the site's own 401, unauthorized and not retried.
TEST_F(RequestTest, AnEmptyTokenSendsNothing) {
  token.clear();
  base::Error err = newClient().ReportAddons(ctx, {});
  EXPECT_EQ(err.Message(), "api: 401 this device is not paired");
  EXPECT_TRUE(Unauthorized(err));
  EXPECT_FALSE(Retryable(err));
  EXPECT_TRUE(site.Requests().empty());
  EXPECT_TRUE(waits.empty());
}

// Here the refusal comes from the site, so it carries a request id. One request out of the allowed
// tries shows that a 401 is not retried.
TEST_F(RequestTest, ATokenTheSiteDoesNotKnowIsUnauthorized) {
  token = "qvd_someone-else";
  base::Error err = newClient().ReportAddons(ctx, {});
  EXPECT_EQ(err.Message(), "api: 401 the device token is not valid (request req-1)");
  EXPECT_TRUE(Unauthorized(err));
  EXPECT_EQ(site.Requests().size(), 1u);
}

// Four threads make five calls each on the same client, which must give 20 recorded bodies. The
// failure count is atomic because all the threads add to it.
TEST_F(RequestTest, OneClientServesSeveralThreads) {
  Client c = newClient(1);
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        if (c.ReportAddons(ctx, {{"Quorvane", "1"}})) failures++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(site.AddonsBodies().size(), 20u);
}

// Calls one after another go over one connection while the site keeps it
// open; one that the site closed meanwhile is replaced without a failure,
// and one whose last answer may have left bytes behind is not used again.
TEST_F(RequestTest, CallsInTurnShareAConnectionTheSiteKeepsOpen) {
  // Requests by index: 0 and 1 before keep-alive, 2 to 4 while it is on, 5 and 6 after the
  // restart, 7 the scripted 204 and 8 the call after it. With one try per call, a dropped
  // connection has to be replaced without using up a retry.
  Client c = newClient(1);
  // A failed ASSERT leaves only this lambda, so the later calls still run and the indexes below
  // keep their meaning.
  auto call = [&] { ASSERT_FALSE(c.ReportAddons(ctx, {{"Quorvane", "1"}})); };
  call();
  call();  // the site closed the first one
  site.KeepAlive(1s);
  call();
  call();
  call();
  // The restart closes the connection that the client still holds, so the next call finds it dead
  // and has to open another.
  site.Down();
  site.Up();
  call();
  call();
  // An answer of a status without a body that sends one all the same: its
  // connection is not used again, so the bytes are never read as an answer.
  site.Script(Route::kAddons, {{.Status = 204}});
  call();
  call();
  std::vector<fakesite::Recorded> got = site.Requests();
  ASSERT_EQ(got.size(), 9u);
  // RemotePort is the client's end of the connection, so equal ports mean the same connection and
  // different ports a new one.
  EXPECT_NE(got[8].RemotePort, got[7].RemotePort);
  // A port of 0 would mean that nothing was recorded, and the equal-port checks below would then
  // prove nothing.
  EXPECT_NE(got[0].RemotePort, 0);
  EXPECT_NE(got[1].RemotePort, got[0].RemotePort);
  EXPECT_EQ(got[3].RemotePort, got[2].RemotePort);
  EXPECT_EQ(got[4].RemotePort, got[2].RemotePort);
  EXPECT_NE(got[5].RemotePort, got[2].RemotePort);
  EXPECT_EQ(got[6].RemotePort, got[5].RemotePort);
}

TEST_F(RequestTest, HeadersOfCallsWithAndWithoutBody) {
  Client c = newClient();
  ASSERT_FALSE(c.ReportAddons(ctx, {{"Quorvane", "1.4.0"}, {"QuorvaneData", "7"}}));
  ASSERT_FALSE(c.doRequest(ctx, inbox()).Err);
  std::vector<fakesite::Recorded> got = site.Requests();
  ASSERT_EQ(got.size(), 2u);

  const fakesite::Recorded& put = got[0];
  EXPECT_EQ(put.Method, "PUT");
  EXPECT_EQ(put.Body, R"({"addons":[{"folder":"Quorvane","version":"1.4.0"},)"
                      R"({"folder":"QuorvaneData","version":"7"}]})");
  EXPECT_EQ(put.Header("Content-Type"), "application/json");
  EXPECT_EQ(put.Header("Accept"), "application/json");
  // The version is spelled out here, so this line has to change together with the client's
  // version.
  EXPECT_EQ(put.Header("User-Agent"), "quorvane-companion/0.2.66");
  EXPECT_EQ(put.Header("Authorization"), "Bearer " + token);
  // libcurl can add "Expect: 100-continue" to an upload by itself; the transport must send only
  // the headers it was given.
  EXPECT_FALSE(put.HasHeader("Expect"));

  const fakesite::Recorded& get = got[1];
  // The GET has no body, so it must not name a content type either.
  EXPECT_FALSE(get.HasHeader("Content-Type"));
  EXPECT_EQ(get.Header("Accept"), "application/json");
  EXPECT_EQ(site.AddonsBodies().size(), 1u);
}

// An empty list is still sent, as an empty array, rather than skipped or written as null.
TEST_F(RequestTest, NoAddonsSendsAnEmptyList) {
  ASSERT_FALSE(newClient().ReportAddons(ctx, {}));
  EXPECT_THAT(site.AddonsBodies(), ElementsAre(R"({"addons":[]})"));
}

class RedirectTest : public SiteTest {};

// Many HTTP clients turn a 301, 302 or 303 into a GET without a body. Here all five statuses
// repeat the PUT with its body and token. Following a redirect does not count as a try, since one
// try is enough for both requests.
TEST_F(RedirectTest, SameOriginRedirectsKeepMethodBodyAndToken) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // The recorded requests are cleared for each status, so got[0] is the redirected request and
    // got[1] the one that followed it.
    site.ClearRequests();
    site.Script(Route::kAddons, {{.Status = status, .Redirect = "/v1/devices/self/addons"}});
    ASSERT_FALSE(newClient(1).ReportAddons(ctx, {{"Quorvane", "1"}}));
    std::vector<fakesite::Recorded> got = site.Requests(Route::kAddons);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Method, "PUT");
    EXPECT_EQ(got[1].Body, got[0].Body);
    EXPECT_EQ(got[1].Header("Authorization"), "Bearer " + token);
  }
}

// An origin is scheme, host and port together. The three targets differ from the site in the port,
// in the scheme alone, and in host name and port through an address without a scheme, which takes
// over that of the request.
TEST_F(RedirectTest, ARedirectToAnotherOriginIsRefusedWithoutSendingTheToken) {
  fakesite::Server other;
  std::string sameHostOtherScheme =
      "https://127.0.0.1:" + std::to_string(site.port()) + "/v1/devices/self/addons";
  for (const std::string& to : {other.URL() + "/v1/devices/self/addons", sameHostOtherScheme,
                                "//localhost:" + std::to_string(other.port()) + "/x"}) {
    SCOPED_TRACE(to);
    site.Script(Route::kAddons, {{.Status = 302, .Redirect = to}});
    base::Error err = newClient(1).ReportAddons(ctx, {});
    ASSERT_NE(AsError(err), nullptr);
    EXPECT_EQ(AsError(err)->Status, 302);
    // Only the fixed start is checked, because the ports in these addresses change from run to
    // run.
    EXPECT_THAT(err.Message(), HasSubstr("api: 302 redirect to another origin refused: "));
    // Not the site's answer: tried again later, never taken as a refusal.
    EXPECT_TRUE(Retryable(err));
    EXPECT_EQ(Decide(err), Decision::kKeep);
  }
  // Checked after all three redirects: the other server got no request of any kind, and so no
  // token.
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace
}  // namespace qv::client
