// Hostile and careless answers: proxies that echo the request, captive
// portals that answer 200 with a page, header values that would break the
// request's framing, pairing answers that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "companion/internal/client/client.h"
#include "companion/internal/client/test_transport.h"

namespace qv::client {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HostileTest : public ClientTest {};

// A proxy that echoes the request puts the Authorization header in its
// answer; the token must reach neither the error, nor the "retrying" log
// line, nor (through the error's text) a queue item's last error.
TEST_F(HostileTest, AnEchoedTokenNeverReachesAnErrorOrTheLog) {
  std::string echo = "GET /v1/addon/inbox HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n";
  struct Row {
    const char* name;
    HttpResponse answer;
  } rows[] = {
      {"502 page", {.Status = 502, .Headers = {}, .Body = echo}},
      {"token at the snippet's cut",
       {.Status = 500, .Headers = {}, .Body = std::string(2040, 'x') + token}},
      {"refusal envelope",
       {.Status = 503,
        .Headers = {},
        .Body = R"({"ok":false,"error":{"message":")" + token + R"(","fields":{"f":")" + token +
                R"("}},"request_id":")" + token + R"("})"}},
      {"success page", {.Status = 200, .Headers = {}, .Body = echo}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto http = std::make_shared<CannedTransport>();
    http->answer = row.answer;
    Client c = newClient(2, http);
    base::Error err = c.PutRaw(ctx, "r-1", 0, std::string(64, 'a'), "body").error();
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), Not(HasSubstr(token)));
    EXPECT_THAT(err.Message(), HasSubstr("[device"));  // perhaps cut with the snippet
    if (const Error* e = AsError(err)) {
      for (const auto& [k, v] : e->Fields) EXPECT_THAT(v, Not(HasSubstr(token)));
      EXPECT_THAT(e->RequestID, Not(HasSubstr(token)));
    }
    EXPECT_THAT(sink->Text(), HasSubstr("retrying"));
    EXPECT_THAT(sink->Text(), Not(HasSubstr(token)));
    EXPECT_THAT(sink->Text(), Not(HasSubstr(token.substr(0, 12))));
  }
}

TEST_F(HostileTest, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  auto http = std::make_shared<CannedTransport>();
  Client c = newClient(5, http);
  for (std::string sha :
       {std::string("abc\r\nX-Injected: 1"), std::string("abc\0def", 7), std::string("abc\x7f")}) {
    SCOPED_TRACE(sha);
    auto r = c.PutRaw(ctx, "r-1", 0, sha, "body");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrHeaderValue));
    EXPECT_EQ(r.error().Message(),
              "PUT /v1/reports/r-1/raw: header X-Raw-Sha256: a header value holds a control "
              "character");
    EXPECT_FALSE(Retryable(r.error()));
  }
  token = "qvd_abc\r\nX-Injected: 1";
  base::Error err = c.ReportAddons(ctx, {});
  EXPECT_TRUE(err.Is(ErrHeaderValue));
  EXPECT_THAT(err.Message(), Not(HasSubstr("X-Injected")));
  EXPECT_TRUE(http->seen.empty());
}

// A captive portal answers 200 with its own page: for a call that stores
// data that is no delivery, or the drain would delete the item.
TEST_F(HostileTest, ASuccessStatusWithAPageIsNoDeliveryOfStoredData) {
  auto http = std::make_shared<CannedTransport>();
  auto answer = [&](int status, std::string body) {
    http->answer = {.Status = status, .Headers = {{"Content-Type", "text/html"}}, .Body = body};
  };
  answer(200, "<html>Sign in to the hotel Wi-Fi</html>");
  Client c = newClient(1, http);
  auto r = c.PutRaw(ctx, "r-1", 0, std::string(64, 'a'), "body");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotTheAPI));
  EXPECT_EQ(r.error().Message(),
            "PUT /v1/reports/r-1/raw: the answer is not the API's: <html>Sign in to the hotel "
            "Wi-Fi</html>");
  EXPECT_TRUE(Retryable(r.error()));
  EXPECT_EQ(Decide(r.error()), Decision::kKeep);

  answer(200, "<html>portal</html>");
  EXPECT_TRUE(c.Complete(ctx, "r-1", {.FinalOffset = 1, .HealthJSON = "{}"}).Is(ErrNotTheAPI));
  answer(201, "not json");
  EXPECT_TRUE(c.PutLive(ctx, "r-1", 1, {}).Is(ErrNotTheAPI));

  // A 204 is the site's "stored"; a success with an empty or blank body
  // is no envelope and stores nothing.
  answer(204, "");
  EXPECT_FALSE(c.UpdateReport(ctx, "r-1", {}));
  for (auto [status, body] : {std::pair(200, ""), std::pair(201, " \r\n")}) {
    answer(status, body);
    base::Error err = c.UpdateReport(ctx, "r-1", {});
    EXPECT_TRUE(err.Is(ErrNotTheAPI));
    EXPECT_THAT(err.Message(), HasSubstr("the answer is not the API's: empty response"));
    EXPECT_EQ(Decide(err), Decision::kKeep);
  }
  EXPECT_EQ(http->seen.size(), 6u);
}

// The site has used the one-time code once it answered 2xx: a claim whose
// data cannot be read must not be sent again.
TEST_F(HostileTest, AClaimWhoseAnswerCannotBeDecodedIsNotSentAgain) {
  token.clear();
  auto http = std::make_shared<CannedTransport>();
  http->answer = {.Status = 200, .Headers = {}, .Body = R"({"ok":true,"data":{"token":7}})"};
  Client c = newClient(5, http);
  auto d = c.Claim(ctx, "CODE-1", "desk", "windows/amd64");
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(), HasSubstr("POST /v1/devices/claim: decode data: "));
  EXPECT_EQ(http->seen.size(), 1u);
  EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace qv::client
