/*
 * Runs a Device against a fake site, with real settings and a token store kept in a temporary
 * folder. The fixture wires the parts as their owner would: the site client asks the token cache
 * for its token, and the device reports back through callbacks that record opened links and count
 * pairings. The tests then follow a token through its life: saved by a pasted code or a browser
 * sign-in, dropped by unpairing, or refused by the site. They check the cache, the settings label
 * and the device's view after each step.
 */
#include "companion/internal/device/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks.h"
#include "companion/internal/config/config.h"
#include "companion/internal/fault/fault.h"
#include "companion/internal/state/state.h"
#include "testing/clientsite/clientsite.h"
#include "testing/testkit/testkit.h"

namespace qv::device {
namespace {

using namespace std::chrono_literals;

// A device over the fake site, a settings file and its token store in a
// temporary folder, and a recorder of what it hands back to its owner.
class DeviceTest : public clientsite::SiteTest {
 protected:
  // Built in order of dependence: the settings back the token store, the cache wraps that store,
  // the client reads the cache, and the device uses all of them. A base::Error is true when it
  // holds a failure, so ASSERT_FALSE on one means success.
  void SetUp() override {
    auto made = qv::testing::MakeTestDir("qv-device-");
    ASSERT_TRUE(made.has_value());
    dir = *made;
    std::filesystem::create_directories(dir + "/state");
    ASSERT_FALSE(config::Save(dir + "/config.json", config::Default()));
    settings = std::make_shared<config::Store>(dir + "/config.json", config::Default());
    tokens = std::make_shared<TokenCache>(std::make_shared<secret::ConfigFile>(settings),
                                          logging::Logger(sink));
    client::Options o = clientOptions(1, nullptr);
    // The lambda holds the cache and not a token, so a token saved or forgotten later takes effect
    // without building a new client.
    o.Token = [t = tokens] { return t->Token(); };
    auto c = client::Client::New(site.URL(), o);
    ASSERT_TRUE(c.has_value());
    siteClient = std::make_unique<client::Client>(std::move(*c));
    dev = std::make_unique<Device>(Options{
        .Tokens = tokens,
        .Settings = settings,
        .Client = siteClient.get(),
        .StateDir = dir + "/state",
        .Log = logging::Logger(sink),
        .Now = [] { return base::Time::FromUnix(1'800'000'000, 0); },
        .Open =
            [this](const std::string& link) {
              opened.push_back(link);
              return base::Error();
            },
        .DeviceName = [] { return std::string("test-pc"); },
        .ConnectInterval = 10ms,
        .Paired = [this] { ++paired; },
        .Go = [this](std::function<void()> task) { return tasks.Go(std::move(task)); },
        .Context = tasks.Context(),
    });
  }
  void TearDown() override {
    // Polls must have stopped before the folder goes, because a finishing sign-in writes the token
    // and the label into the settings there.
    tasks.Stop();
    qv::testing::RemoveTestDir(dir);
  }

  // A refusal of the site with `status`.
  static base::Error refusal(int status) {
    return client::Error{.Status = status, .Message = "no"}.ToError();
  }

  std::string dir;
  std::shared_ptr<config::Store> settings;
  std::shared_ptr<TokenCache> tokens;
  std::unique_ptr<client::Client> siteClient;
  std::vector<std::string> opened;
  // Atomic because Paired can be called from a sign-in's poll task while the test's own thread
  // reads the count.
  std::atomic<int> paired{0};
  base::TaskGroup tasks;
  // Declared last, so it is destroyed first, while the client it points to still exists.
  std::unique_ptr<Device> dev;
};

TEST_F(DeviceTest, PairSavesTheTokenAndLabelAndUnpairForgetsThem) {
  site.AddClaimCode("GOOD-1", {.DeviceID = "dev-7", .Token = "qvd_abc", .AccountLabel = "Ann"});
  // Two spaces trim to an empty code, which fails before the site is asked; "NOPE" is sent and
  // turned down.
  EXPECT_EQ(fault::CodeOf(dev->Pair(ctx, "  "), ""), "empty_code");
  EXPECT_EQ(fault::CodeOf(dev->Pair(ctx, "NOPE"), ""), "bad_code");
  EXPECT_EQ(paired.load(), 0);

  // The space and the newline are trimmed, so the site is asked for "GOOD-1".
  ASSERT_FALSE(dev->Pair(ctx, " GOOD-1\n"));
  EXPECT_EQ(tokens->Token(), "qvd_abc");
  EXPECT_EQ(settings->Settings().AccountLabel, "Ann");
  EXPECT_EQ(paired.load(), 1);
  EXPECT_EQ(fault::CodeOf(dev->StartConnect(ctx), ""), "already_connected");

  // The client now sends "qvd_abc", so the fake site is given the same token before the device
  // asks to be revoked.
  site.SetToken("qvd_abc");
  auto [revoked, err] = dev->Unpair(ctx);
  EXPECT_TRUE(revoked);
  EXPECT_FALSE(err);
  EXPECT_EQ(tokens->Token(), "");
  EXPECT_EQ(settings->Settings().AccountLabel, "");
}

TEST_F(DeviceTest, ABrowserSignInEndsPairedAndALateCancelChangesNothing) {
  site.SetConnectAnswer({.ConnectID = "c-1"});
  ASSERT_FALSE(dev->StartConnect(ctx));
  // The view is already waiting when StartConnect returns, so this needs no wait. Only the id was
  // set above; the user code is the fake site's own default.
  ConnectView v = dev->View();
  EXPECT_EQ(v.State, SignIn::kWaiting);
  EXPECT_EQ(v.UserCode, "WXYZ-2345");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(dev->Active());

  site.Approve("c-1", {.DeviceID = "dev-9", .Token = "qvd_browser", .AccountLabel = "Bo"});
  // The approval is picked up by the poll task, which runs every 10 ms, so the end has to be
  // waited for.
  ASSERT_TRUE(qv::testing::WaitFor([&] { return !dev->Active(); }, 5000ms));
  EXPECT_EQ(dev->View().State, SignIn::kIdle);
  EXPECT_EQ(tokens->Token(), "qvd_browser");
  EXPECT_EQ(paired.load(), 1);
  EXPECT_EQ(fault::CodeOf(dev->ReopenConnect(), ""), "no_connect");
}

TEST_F(DeviceTest, OnlyARefusalOfTheTokenInUseSignsOut) {
  ASSERT_FALSE(tokens->Store().SetToken("qvd_old"));
  struct Row {
    const char* name;
    base::Error err;
    std::string tokInUse;
    bool handled;
  };
  const Row ignored[] = {
      {"no failure", base::Error(), "qvd_old", false},
      {"a server error", refusal(500), "qvd_old", false},
      {"a plain error", base::Error::New("offline"), "qvd_old", false},
      {"no token in use", refusal(401), "", false},
      {"another token", refusal(401), "qvd_other", true},  // already replaced: nothing to do
  };
  // The rows share one device, which works because none of them may change its state: the token
  // stays "qvd_old" and no sign-out appears, even in the row that returns true.
  for (const Row& r : ignored) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(dev->SignOutIfRefused(r.err, r.tokInUse), r.handled);
    EXPECT_EQ(tokens->Token(), "qvd_old");
    EXPECT_FALSE(dev->SignedOut());
  }

  // A token left by an earlier install (no label, no reports) is dropped
  // as on a first run, without a sign-out.
  EXPECT_TRUE(dev->SignOutIfRefused(refusal(403), "qvd_old"));
  EXPECT_EQ(tokens->Token(), "");
  EXPECT_FALSE(dev->SignedOut());

  // A device that had been connected is signed out until it pairs again.
  ASSERT_FALSE(settings->Update([](config::Config& c) { c.AccountLabel = "Ann"; }));
  ASSERT_FALSE(tokens->Store().SetToken("qvd_new"));
  // The check above cached the empty token. Without this, "" would differ from "qvd_new", and the
  // refusal would be passed over as one of a replaced token, with no sign-out to find below.
  tokens->Forget();
  EXPECT_TRUE(dev->SignOutIfRefused(refusal(401), "qvd_new"));
  ASSERT_TRUE(dev->SignedOut());
  EXPECT_EQ(dev->SignedOut()->Reason, "revoked");
  EXPECT_EQ(dev->SignedOut()->AccountLabel, "Ann");
  EXPECT_EQ(tokens->Token(), "");
}

}  // namespace
}  // namespace qv::device
