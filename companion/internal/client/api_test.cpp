/*
 * Exercises device pairing and the report upload calls of Client against a fake site that records
 * requests and can be scripted to answer in a given way. PairingTest covers claiming a code, the
 * connect flow and revoking; ReportCallTest covers creating, updating, live data, completion,
 * heartbeats, raw chunks and fight bundles. The tests compare exact request bodies and paths as
 * well as results, and count requests to prove that bad input is stopped locally or that a call is
 * not repeated. Steps within a test often build on the site's earlier state, so their order
 * matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include "companion/internal/client/client.h"
#include "companion/internal/client/records.h"
#include "testing/clientsite/clientsite.h"

namespace qv::client {
namespace {

using clientsite::SiteTest;

using namespace std::chrono_literals;
using fakesite::Route;
using fakesite::Step;
using ::testing::ElementsAre;

class PairingTest : public SiteTest {};

TEST_F(PairingTest, ClaimChecksTheCodeAndTheTokenPrefix) {
  // The three tokens differ in their start: "qvd_abc" is accepted, "xyz_abc" has another prefix,
  // and "qvd" is shorter than the prefix, which must be refused without reading past its end.
  site.AddClaimCode("GOOD-1", {.DeviceID = "dev-7", .Token = "qvd_abc", .AccountLabel = "Ann"});
  site.AddClaimCode("BAD-1", {.Token = "xyz_abc"});
  site.AddClaimCode("SHORT", {.Token = "qvd"});
  // A call that needs a token would fail inside attempt with a local 401 before reaching the site,
  // so a successful claim also shows that the request is public.
  token.clear();  // pairing goes without a token
  Client c = newClient();

  auto d = c.Claim(ctx, "GOOD-1", "desk", "windows/amd64");
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->DeviceID, "dev-7");
  EXPECT_EQ(d->Token, "qvd_abc");
  EXPECT_EQ(d->AccountLabel, "Ann");
  fakesite::Recorded sent = site.Requests(Route::kClaim).back();
  EXPECT_EQ(sent.Body, R"({"code":"GOOD-1","name":"desk","platform":"windows/amd64"})");
  EXPECT_FALSE(sent.HasHeader("Authorization"));

  for (const char* code : {"BAD-1", "SHORT"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(c.Claim(ctx, code, "desk", "windows/amd64").error().Message(),
              "the API returned a token that is not a device token");
  }
  auto unknown = c.Claim(ctx, "NOPE", "desk", "windows/amd64");
  // Asserted first because the next line dereferences it. Refuses is true only for a 400 that
  // gives the field a message.
  ASSERT_NE(AsError(unknown.error()), nullptr);
  EXPECT_TRUE(AsError(unknown.error())->Refuses("code"));

  site.Script(Route::kClaim, {{.Body = R"({"ok":true,"data":{"token":5}})"}});
  auto typed = newClient(1).Claim(ctx, "GOOD-1", "desk", "windows/amd64");
  // rfind with position 0 is a prefix test: the start of the message is fixed, while the decoder's
  // wording after it is left open.
  EXPECT_EQ(typed.error().Message().rfind("POST /v1/devices/claim: decode data: json: field", 0),
            0u)
      << typed.error().Message();

  // The count taken here shows that the empty code is refused before anything is sent.
  size_t before = site.Requests().size();
  EXPECT_EQ(c.Claim(ctx, "", "desk", "windows/amd64").error().Message(),
            "the pairing code is empty");
  EXPECT_EQ(site.Requests().size(), before);
}

TEST_F(PairingTest, ConnectFixesTheIntervalAndNeedsIdCodeAndLink) {
  Client c = newClient();
  struct Row {
    fakesite::Server::ConnectAnswer answer;
    int64_t interval;  // 0: fails
  } rows[] = {
      {{.Interval = 5}, 5},
      {{.Interval = 0}, 2},
      {{.Interval = -3}, 2},
      {{.URL = "", .Interval = 5}, 5},  // the fake fills the link
  };
  for (const Row& row : rows) {
    site.SetConnectAnswer(row.answer);
    auto got = c.Connect(ctx, "desk", "windows/amd64");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // A positive interval is kept as given (5 stays 5), while 0 and -3 both become 2, so a caller
    // that waits this long between polls cannot spin.
    EXPECT_EQ(got->Interval, row.interval);
    EXPECT_EQ(got->UserCode, "WXYZ-2345");
    EXPECT_EQ(got->ExpiresIn, 600);
    EXPECT_FALSE(got->URL.empty());
  }
  EXPECT_EQ(site.Requests(Route::kConnect).back().Body,
            R"({"name":"desk","platform":"windows/amd64"})");

  // Each answer is a success envelope with something missing: an empty link, no connect_id, and no
  // data at all. All three must end in the same error rather than a half-filled result.
  for (Step step :
       {Step{.Body = R"({"ok":true,"data":{"connect_id":"c","user_code":"u","url":""}})"},
        Step{.Body = R"({"ok":true,"data":{"user_code":"u","url":"x"}})"},
        Step{.Body = R"({"ok":true})"}}) {
    SCOPED_TRACE(*step.Body);
    site.Script(Route::kConnect, {step});
    EXPECT_EQ(c.Connect(ctx, "desk", "windows/amd64").error().Message(),
              "the API answered a connect without an id, a code and a link");
  }
}

TEST_F(PairingTest, ConnectStatusAnswers) {
  Client c = newClient();
  site.SetConnectStatus("c-pending", "pending");
  // A status word the site may send but the other rows do not use must come back as it is, not as
  // an error.
  site.SetConnectStatus("c-odd", "paused");
  site.Approve("c-ok", {.DeviceID = "dev-2", .Token = "qvd_tok", .AccountLabel = "Bo"});
  site.Approve("c-bad", {.Token = "nope"});
  site.Expire("c-old");
  // The rows run in order and share the site's state: the first "c-ok" row takes the token, which
  // is why the same id answers "used" in the next one.
  struct Row {
    const char* id;
    const char* status;
    const char* token;
    const char* err;
  } rows[] = {
      {"c-pending", "pending", "", ""},
      {"c-odd", "paused", "", ""},
      {"c-ok", "approved", "qvd_tok", ""},
      {"c-ok", "used", "", ""},      // delivered once, then 410
      {"c-old", "expired", "", ""},  // 404
      {"c-never", "expired", "", ""},
      {"c-bad", "", "", "the API returned a token that is not a device token"},
      {"", "", "", "the connect id is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    auto got = c.ConnectStatus(ctx, row.id);
    // An empty err string marks a row that must succeed, so only its first character is tested.
    if (*row.err) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), row.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Status, row.status);
    EXPECT_EQ(got->Token, row.token);
  }
  // Eight rows make seven requests. The exact count also shows that the 404 and 410 answers were
  // not retried.
  EXPECT_EQ(site.Requests(Route::kConnectStatus).size(), 7u);  // not for the empty id
}

TEST_F(PairingTest, ConnectStatusPassesOtherRefusalsOn) {
  // 404 and 410 are turned into the statuses "expired" and "used", but a 403 must stay an error so
  // that the caller can see the refusal.
  site.Script(Route::kConnectStatus, {{.Status = 403}});
  auto got = newClient().ConnectStatus(ctx, "c-1");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Unauthorized(got.error()));
}

TEST_F(PairingTest, RevokeSelfTreats401AsDone) {
  Client c = newClient();
  // A base::Error is true when it holds a failure, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(c.RevokeSelf(ctx));
  EXPECT_EQ(site.Requests(Route::kRevoke).back().Method, "DELETE");
  EXPECT_FALSE(c.RevokeSelf(ctx));  // the site no longer knows the token: 401
  EXPECT_EQ(site.Requests(Route::kRevoke).size(), 2u);

  token.clear();  // nothing stored: nothing sent
  EXPECT_FALSE(c.RevokeSelf(ctx));
  EXPECT_EQ(site.Requests(Route::kRevoke).size(), 2u);

  token = "qvd_x";
  // Only the 401 counts as already revoked; another refusal, here a 400, must reach the caller.
  site.Script(Route::kRevoke, {{.Status = 400}});
  EXPECT_EQ(AsError(c.RevokeSelf(ctx))->Status, 400);
}

class ReportCallTest : public SiteTest {
 protected:
  // Creates a bare report and returns its id. A failure is recorded but does not stop the test,
  // which then goes on with an empty id.
  std::string created(Client& c) {
    auto r = c.CreateReport(ctx, "", "public", "", std::nullopt);
    EXPECT_TRUE(r.has_value());
    return r ? r->ID : "";
  }
};

TEST_F(ReportCallTest, CreateReportLeavesOutEmptyFields) {
  Client c = newClient();
  auto bare = c.CreateReport(ctx, "", "unlisted", "", std::nullopt);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->ID, "r-1");
  EXPECT_EQ(bare->CreatedAt.RFC3339(), "2026-12-19T05:00:00Z");
  // The empty title, the empty zone and the absent character leave no keys behind, not even empty
  // strings or nulls.
  EXPECT_EQ(site.GetReport("r-1")->CreateBody, R"({"visibility":"unlisted"})");

  auto full = c.CreateReport(ctx, "Tuesday raid", "guild", "Nerub-ar Palace",
                             Character{"eu", "normal", "Aria"});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(site.GetReport(full->ID)->CreateBody,
            R"({"title":"Tuesday raid","visibility":"guild","zone":"Nerub-ar Palace",)"
            R"("logging_character":{"region":"eu","ruleset":"normal","name":"Aria"}})");

  // The status says the report was created, but without an id no later call could address it, so
  // this has to be an error.
  site.Script(Route::kCreateReport, {{.Status = 201, .Body = R"({"ok":true,"data":{}})"}});
  EXPECT_EQ(c.CreateReport(ctx, "", "public", "", std::nullopt).error().Message(),
            "POST /v1/reports: the response carried no report id");
}

TEST_F(ReportCallTest, UpdateLiveAndCompleteBodies) {
  Client c = newClient();
  std::string id = created(c);
  // An update without a character still goes out, as the empty object checked below.
  ASSERT_FALSE(c.UpdateReport(ctx, id, {}));
  ASSERT_FALSE(c.UpdateReport(ctx, id, {Character{"us", "hardcore", "Bo"}}));
  summary::Summary live;
  live.EngineVersion = "0.6.5";
  live.DurationMS = 1500;
  // The 3 is the key under which the site files this live record, read back below as Live[3]. The
  // half second given as 500000000 nanoseconds is written as ".5", without trailing zeros.
  ASSERT_FALSE(c.PutLive(ctx, id, 3,
                         {.Summary = live,
                          .ElapsedMS = 1500,
                          .UpdatedAt = base::Time::FromCivil(2026, 12, 19, 5, 1, 2, 500000000)}));
  // HealthJSON is already JSON and must be embedded as an object, not quoted as a string.
  ASSERT_FALSE(c.Complete(
      ctx, id, {.FinalOffset = 9000, .EngineVersion = "0.6.5", .HealthJSON = R"({"lines":12})"}));
  fakesite::Report rep = *site.GetReport(id);
  EXPECT_THAT(
      rep.Updates,
      ElementsAre("{}",
                  R"({"logging_character":{"region":"us","ruleset":"hardcore","name":"Bo"}})"));
  // The summary goes as the engine writes it.
  EXPECT_EQ(rep.Live[3], R"({"summary":)" + summary::ToJSON(live) +
                             R"(,"elapsed_ms":1500,"updated_at":"2026-12-19T05:01:02.5Z"})");
  EXPECT_EQ(*rep.Completion,
            R"({"final_offset":9000,"engine_version":"0.6.5","health":{"lines":12}})");
  // A queued completion goes byte for byte, its keys in their own order.
  const std::string queued =
      R"({"final_offset":9000,"engine_version":"0.6.5","health":{"lines":12,"layout":"x"}})";
  // The explicit string_view selects the overload that takes a finished body, as opposed to the
  // one that builds it from fields.
  ASSERT_FALSE(c.Complete(ctx, id, std::string_view(queued)));
  EXPECT_EQ(site.Requests(Route::kComplete).back().Body, queued);

  // Records that are not JSON are refused before anything is sent.
  size_t before = site.Requests().size();
  EXPECT_EQ(c.Complete(ctx, id, {.HealthJSON = "{"}).Message(),
            "completion: the health record is not JSON");
  EXPECT_EQ(c.Complete(ctx, id, std::string_view("{\"final_offset\":")).Message(),
            "completion: the body is not JSON");
  EXPECT_EQ(site.Requests().size(), before);
}

TEST_F(ReportCallTest, HeartbeatMakesExactlyOneAttempt) {
  Client c = newClient();
  std::string id = created(c);
  ASSERT_FALSE(c.Heartbeat(ctx, id));
  EXPECT_EQ(site.GetReport(id)->Heartbeats, 1);
  // A heartbeat has no body, and so no Content-Type either.
  EXPECT_TRUE(site.Requests(Route::kHeartbeat)[0].Body.empty());
  EXPECT_FALSE(site.Requests(Route::kHeartbeat)[0].HasHeader("Content-Type"));

  // Two failures are queued although one should be used: a retry would meet the second 503 and
  // raise the request count to 3, instead of the 2 made up of the earlier success and this single
  // try.
  site.Script(Route::kHeartbeat, {{.Status = 503}, {.Status = 503}});
  base::Error err = c.Heartbeat(ctx, id);
  EXPECT_EQ(AsError(err)->Status, 503);
  EXPECT_EQ(site.Requests(Route::kHeartbeat).size(), 2u);
  // doRequest logs a "retrying" warning and then sleeps before another try, so no waits and no log
  // lines confirm that it never got there.
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(sink->Lines().empty());
}

TEST_F(ReportCallTest, IdsStayOnePathSegment) {
  Client c = newClient();
  // Left unescaped, the slash would split the path into another segment and the question mark
  // would start the query.
  site.SetNextReportID("a/b c?d");
  std::string id = created(c);
  ASSERT_EQ(id, "a/b c?d");
  ASSERT_FALSE(c.Heartbeat(ctx, id));
  EXPECT_EQ(site.Requests(Route::kHeartbeat)[0].Path, "/v1/reports/a%2Fb%20c%3Fd/heartbeat");
  // The heartbeat was counted on the report with the original id, so the site decodes the escaped
  // segment back to the same text.
  EXPECT_EQ(site.GetReport(id)->Heartbeats, 1);
}

TEST_F(ReportCallTest, RawChunksCarryOffsetHashAndZstdBody) {
  Client c = newClient();
  std::string id = created(c);
  // The first chunk is exactly 4194304 bytes (4 MiB), which makes that number the offset of the
  // second.
  std::string first(4194304, 'x');
  std::string second = "12:00:00.000  SPELL_DAMAGE,...\n";
  for (auto [offset, raw] : {std::pair<int64_t, std::string*>{0, &first}, {4194304, &second}}) {
    auto body = CompressRaw(*raw);
    ASSERT_TRUE(body.has_value());
    // Offset and hash describe the uncompressed bytes; only the body is compressed.
    auto held = c.PutRaw(ctx, id, offset, SHA256(*raw), *body);
    ASSERT_TRUE(held.has_value()) << held.error().Message();
    EXPECT_FALSE(*held);  // stored now: 201
  }
  fakesite::Recorded sent = site.Requests(Route::kRaw).back();
  EXPECT_EQ(sent.Query, "offset=4194304");
  EXPECT_EQ(sent.Header("X-Raw-SHA256"), SHA256(second));
  EXPECT_EQ(sent.Header("Content-Type"), "application/zstd");
  // The zstd frame header must state the uncompressed size. If it were absent, this function would
  // return a special value that cannot equal the chunk's length.
  EXPECT_EQ(ZSTD_getFrameContentSize(sent.Body.data(), sent.Body.size()), second.size());
  EXPECT_EQ(site.GetReport(id)->Raw, first + second);

  // A repeat is already held (200); a gap or a wrong hash is refused.
  auto again = c.PutRaw(ctx, id, 4194304, SHA256(second), *CompressRaw(second));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
  // 5 << 20 is 5242880, well past the 4194335 bytes stored so far, so accepting it would leave a
  // hole in the log.
  auto gap = c.PutRaw(ctx, id, 5 << 20, SHA256(second), *CompressRaw(second));
  EXPECT_EQ(AsError(gap.error())->Status, 409);
  // The offset is the correct next one here, so the hash is the only thing the site can object to.
  auto wrong = c.PutRaw(ctx, id, 4194304 + second.size(), SHA256("other"), *CompressRaw(second));
  EXPECT_TRUE(AsError(wrong.error())->Refuses("sha256"));
}

TEST_F(ReportCallTest, FightBundlesArriveWholeAndRepeatsAreHeld) {
  Client c = newClient();
  std::string id = created(c);
  // The events are all zero bytes, which shows that the body is handled by length and not as a C
  // string. Metrics is left empty on purpose.
  FightBundle b{.Summary = R"({"name":"Trash"})",
                .Events = std::string(3000, '\0'),
                .Range = {.StartOffset = 0, .EndOffset = 5, .SHA256 = SHA256("12345")}};
  // Encoded once and sent twice, so the repeat is byte for byte the same upload.
  auto enc = b.Encode();
  ASSERT_TRUE(enc.has_value());
  auto first = c.PutFight(ctx, id, 4, enc->ContentType, enc->Body);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_FALSE(*first);
  auto again = c.PutFight(ctx, id, 4, enc->ContentType, enc->Body);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);

  fakesite::Report::Fight f = site.GetReport(id)->Fights.at(4);
  // The line feed comes from Encode, which adds one after each JSON part but not after the events.
  EXPECT_EQ(f.Parts["summary"], "{\"name\":\"Trash\"}\n");
  EXPECT_EQ(f.Parts["events"], std::string(3000, '\0'));
  // No metrics still means a part holding an empty array; the part itself is not left out.
  EXPECT_EQ(f.Parts["metrics"], "[]\n");
  EXPECT_EQ(f.EventsFilename, "events.parquet");
  EXPECT_EQ(f.EventsContentType, "application/octet-stream");
  EXPECT_EQ(site.Requests(Route::kFight)[0].Path, "/v1/reports/" + id + "/fights/4");
}

}  // namespace
}  // namespace qv::client
