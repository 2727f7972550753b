/*
 * Runs the two addon calls against a fake site, first on Client directly and then through
 * AddonAPI. A test sets or scripts the site's answer, makes the call, and checks the decoded
 * result or the error; some also read back the request the site recorded. The failure cases matter
 * most, because the sync acts on the difference between an empty answer, an answer that is not the
 * API's, a refusal and no answer at all.
 */
#include <gtest/gtest.h>

#include "companion/internal/client/addon_api.h"
#include "companion/internal/client/client.h"
#include "testing/clientsite/clientsite.h"

namespace qv::client {
namespace {

using clientsite::SiteTest;

using fakesite::Route;
using fakesite::Step;

class AddonCallTest : public SiteTest {};

// The second entry leaves Ruleset and Region unset, so the body is built from one full and one
// sparse export.
const std::vector<addon::Export> kTwo = {
    {.Name = "Aria", .Ruleset = "Stonecrest", .Region = "eu", .Export = "c1"},
    {.Name = "Bran", .Export = "c2"}};

TEST_F(AddonCallTest, PostExportsSendsTheBodyAndReadsTheAnswer) {
  site.SetExportsAnswer(
      R"({"stored":2,"outbox":{"status":"ok","raid_answer":[{"character":"A","raid_id":1,)"
      R"("answered_at":2,"status":"accepted"}]}})");
  addon::Outbox box{.Body = R"({"format":1})"};
  Client c = newClient();
  auto r = c.PostAddonExports(ctx, kTwo, &box);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stored, 2);
  ASSERT_TRUE(r->Outbox.has_value());
  EXPECT_EQ(r->Outbox->RaidAnswer.at(0).Status, "accepted");
  fakesite::Recorded sent = site.Requests(Route::kAddonExports).back();
  // The expected body comes from ExportsBody itself, so this pins that the client sends that body
  // unaltered, not what its format is.
  EXPECT_EQ(sent.Body, *addon::ExportsBody(kTwo, &box));
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer " + token);

  // A 204 has no envelope to decode, yet it counts as success and gives the default result.
  site.Script(Route::kAddonExports, {{.Status = 204}});
  auto empty = c.PostAddonExports(ctx, kTwo, nullptr);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(*empty, addon::ExportsResult{});
}

TEST_F(AddonCallTest, NoExportsSendsNothing) {
  // The outbox is filled on purpose: the empty export list must win over it and stop the call
  // before any request.
  addon::Outbox box{.Body = R"({"format":1})"};
  auto r = newClient().PostAddonExports(ctx, {}, &box);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, addon::ExportsResult{});
  EXPECT_TRUE(site.Requests().empty());
}

TEST_F(AddonCallTest, InboxAnswers) {
  Client c = newClient(1);
  // 1e400 is valid JSON but lies beyond the range of a double, which ends near 1.8e308.
  site.SetInboxAnswer(
      R"({"format":2,"messages":[{"type":"guild","rank":"r"},{"type":"upgrade","delta":1e400}]})");
  auto in = c.AddonInbox(ctx);
  ASSERT_TRUE(in) << in.error().Message();
  EXPECT_EQ(in->Format, 2);
  ASSERT_EQ(in->Messages.size(), 1u);
  ASSERT_EQ(in->Skipped.size(), 1u);  // the out-of-range number spoils only its message
  // Positions count from 1, so the second message is 2.
  EXPECT_EQ(in->Skipped[0].Position, 2);

  site.Script(Route::kAddonInbox, {{.Status = 204}});
  auto none = c.AddonInbox(ctx);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->Messages.empty());

  // An envelope without data is still the API's own answer and reads as an empty inbox, unlike a
  // page that is no envelope at all.
  site.Script(Route::kAddonInbox, {{.Body = R"({"ok":true})", .ContentType = "application/json"}});
  auto noData = c.AddonInbox(ctx);
  ASSERT_TRUE(noData) << noData.error().Message();
  EXPECT_TRUE(noData->Messages.empty());

  site.Script(Route::kAddonInbox, {{.Body = R"({"ok":true,"data":{"messages":5}})",
                                    .ContentType = "application/json"}});
  auto bad = c.AddonInbox(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "GET /v1/addon/inbox: decode data: json: field \"messages\": want array, got number");
  // Retryable only classifies the failure. doRequest makes a separate check for undecodable data
  // before it would send the call again.
  EXPECT_TRUE(Retryable(bad.error()));
}

// A proxy's page in place of the site's answer must not pass for an empty
// inbox: that would overwrite every account's inbox file with nothing.
TEST_F(AddonCallTest, InboxAnswerThatIsNotTheEnvelopeIsAFailure) {
  Client c = newClient(1);
  site.Script(Route::kAddonInbox, {{.Body = "<html>captive portal</html>"}});
  auto in = c.AddonInbox(ctx);
  ASSERT_FALSE(in);
  EXPECT_TRUE(in.error().Is(ErrNotTheAPI));
  EXPECT_EQ(in.error().Message(),
            "GET /v1/addon/inbox: the answer is not the API's: <html>captive portal</html>");
  EXPECT_TRUE(Retryable(in.error()));
}

// The same page in place of the answer to an upload must not pass for the
// site having stored it (the outbox would be marked as answered).
TEST_F(AddonCallTest, ExportsAnswerThatIsNotTheEnvelopeIsAFailure) {
  site.Script(Route::kAddonExports, {{.Body = "<html>captive portal</html>"}});
  auto r = newClient(1).PostAddonExports(ctx, kTwo, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotTheAPI));
  EXPECT_TRUE(Retryable(r.error()));
}

TEST_F(AddonCallTest, RefusalsCarryReasonAndFields) {
  auto site2 = std::make_shared<AddonAPI>(std::make_shared<const Client>(newClient(1)));
  // Two fields are named, but only one has a message, which is the condition for counting as
  // refused.
  site.Script(Route::kAddonExports, {{.Status = 400,
                                      .Message = "no such characters",
                                      .Fields = {{"characters", "unknown"}, {"outbox", ""}}}});
  auto r = site2->PostAddonExports(ctx, kTwo, nullptr);
  ASSERT_FALSE(r);
  const addon::SiteRefusal* refusal = r.error().As<addon::SiteRefusal>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Reason, "no such characters");
  EXPECT_TRUE(refusal->Refuses("characters"));
  EXPECT_FALSE(refusal->Refuses("outbox"));  // no message for it
  ASSERT_NE(AsError(r.error()), nullptr);    // the client's error stays reachable
  EXPECT_EQ(AsError(r.error())->Status, 400);
  // The wrapper adds a type to the chain without changing the text a user or log would see.
  EXPECT_EQ(r.error().Message(), AsError(r.error())->Text());

  // A server failure that names the outbox does not refuse it: the sync
  // keeps it to send again.
  for (int status : {500, 503}) {
    SCOPED_TRACE(status);
    site.Script(Route::kAddonExports, {{.Status = status, .Fields = {{"outbox", "not now"}}}});
    auto failed = site2->PostAddonExports(ctx, kTwo, nullptr);
    ASSERT_FALSE(failed);
    const addon::SiteRefusal* none = failed.error().As<addon::SiteRefusal>();
    // Either outcome is accepted: no refusal attached, or one that does not list the outbox.
    // withRefusal gives the second, since it copies fields for a 400 only.
    EXPECT_TRUE(none == nullptr || !none->Refuses("outbox"));
  }

  // With the site down there is no client::Error to convert, so the error passes through
  // withRefusal unchanged and the sync can tell "unreachable" from "refused".
  site.Down();
  auto down = site2->AddonInbox(ctx);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().As<addon::SiteRefusal>(), nullptr);
  auto unsent = site2->PostAddonExports(ctx, kTwo, nullptr);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().As<addon::SiteRefusal>(), nullptr);
}

}  // namespace
}  // namespace qv::client
