// The service over its real parts: a data folder, a game install whose log
// grows, and the fake site. Capture, upload and the status snapshot must
// meet end to end; the addon exchange and the service share one cache.
#include "companion/cmd/quorvane-companion/parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "companion/internal/addon/savedvars.h"
#include "companion/internal/addon/sync.h"
#include "companion/internal/app/app.h"
#include "companion/internal/app/fault.h"
#include "companion/internal/client/addon_api.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/secret/secret.h"
#include "companion/platform/fileid/pathname.h"
#include "testing/addonfix/addonfix.h"
#include "testing/fakesite/fakesite.h"
#include "testing/logwriter/logwriter.h"

namespace qv::cmd {
namespace {

using app::App;
using app::Options;

namespace fs = std::filesystem;

void append(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(RealParts, CaptureUploadsAReportWithItsFightsToTheSite) {
  addonfix::TempDir tmp;
  fakesite::Server site;
  paths::Dirs dirs = paths::DirsFor(tmp.path() + "/home");
  for (const std::string& d : {dirs.Home, dirs.Queue, dirs.State, dirs.Logs, dirs.Update}) {
    fs::create_directories(d);
  }
  // A game install of the served flavor with an empty combat log.
  std::string install = tmp.path() + "/game/_forever_";
  fs::create_directories(install + "/WTF/Account/ACC/SavedVariables");
  fs::create_directories(install + "/Logs");
  std::string logPath = install + "/Logs/WoWCombatLog.txt";
  append(logPath, "");

  config::Config cfg = config::Default();
  cfg.APIBaseURL = site.URL();
  cfg.WoWPaths = {install};
  ASSERT_FALSE(config::Save(dirs.ConfigFile(), cfg));
  auto settings = config::Store::Open(dirs.ConfigFile());
  ASSERT_TRUE(settings);
  auto store = std::make_shared<secret::ConfigFile>(*settings);
  ASSERT_FALSE(store->SetToken(site.token()));
  auto sink = std::make_shared<logging::MemorySink>();

  Options o{.Dirs = dirs, .Settings = *settings, .Secret = store, .Log = logging::Logger(sink)};
  o.Parts = RealParts();
  o.Detect = [] { return std::vector<wow::Install>(); };  // only the stored folder
  o.Updater.FeedBase = site.URL() + "/dl";  // no release there, whatever the build's key
  // The test's own clock, which the steps' times follow (reports too).
  base::Time t0 = base::NowLocal();
  o.Now = [t0] { return t0; };
  auto made = App::New(std::move(o));
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  App& svc = **made;
  ASSERT_EQ(svc.watchingForTest(), platform::JoinPath(install, "Logs"));

  base::Context ctx = base::Context::Background();
  svc.Step(ctx, t0);  // the watcher starts at the log's end

  std::string log = logwriter::RaidNight({.Seed = 3, .Bytes = 300'000});
  log.resize(log.rfind('\n') + 1);
  append(logPath, log);
  for (int i = 1; i <= 3; ++i) svc.Step(ctx, t0.Add(std::chrono::seconds(i)));
  EXPECT_TRUE(svc.Snapshot().Pipeline.Logging);
  // Fifteen quiet minutes complete the report; the same step sends it all.
  svc.Step(ctx, t0.Add(std::chrono::minutes(20)));

  std::optional<fakesite::Report> r = site.GetReport("r-1");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Fights.empty());
  EXPECT_EQ(r->Raw, log);
  EXPECT_TRUE(r->Completion.has_value());

  app::Snapshot s = svc.Snapshot();
  EXPECT_TRUE(s.Paired);
  EXPECT_FALSE(s.Pipeline.Logging);
  EXPECT_EQ(s.Pipeline.Queued, 0);
  ASSERT_EQ(s.Reports.size(), 1u);
  EXPECT_EQ(s.Reports[0].ReportID, "r-1");
  EXPECT_EQ(s.Reports[0].Fights, static_cast<int64_t>(r->Fights.size()));
  // No part complained on the way (the addon exchange included).
  for (const std::string& line : sink->Lines()) {
    EXPECT_EQ(line.find("\"level\":\"WARN\""), std::string::npos) << line;
    EXPECT_EQ(line.find("\"level\":\"ERROR\""), std::string::npos) << line;
  }
  // The addon updater's fixed errors reach the service as themselves: no
  // key, or no release on the feed, is a failed download.
  EXPECT_EQ(app::CodeOf(svc.InstallAddon(ctx, install), ""), "addon_download");

  EXPECT_FALSE(svc.Close());
}

TEST(RealParts, SyncUploadsThroughTheClientAndSharesTheCache) {
  addonfix::TempDir dir;
  std::string path = dir.Account("ACC1");
  addonfix::WriteFile(path, addonfix::SavedFile({addonfix::Character("Aria", "One")}));
  addonfix::SetModTime(path, base::Now().Add(-std::chrono::hours(1)));

  fakesite::Server site;
  site.SetExportsAnswer(R"({"stored":1})");
  site.SetInboxAnswer(R"({"format":2,"messages":[{"type":"guild","rank":"r"}]})");
  auto c = client::Client::New(site.URL(), {.Token = [&] { return site.token(); }});
  ASSERT_TRUE(c);

  app::Parts parts = RealParts();
  std::shared_ptr<addon::ExportSource> cache = parts.NewCache();
  const base::Time now = base::Now();
  std::shared_ptr<addon::Exchange> sync = parts.NewSync(
      {.Paths = [&] { return std::vector<std::string>{path}; },
       .API = std::make_shared<client::AddonAPI>(std::make_shared<const client::Client>(*c)),
       .Now = [now] { return now; }});
  ASSERT_FALSE(sync->Poll(base::Context(), now));
  ASSERT_EQ(site.ExportsBodies().size(), 1u);
  EXPECT_NE(site.ExportsBodies()[0].find("\"name\":\"Aria\""), std::string::npos);
  EXPECT_EQ(sync->Status().SentCount, 1);
  EXPECT_NE(addonfix::ReadFile(addon::InboxPath(path)).find("[\"rank\"] = \"r\","),
            std::string::npos);
  // The service reads the same parsed file the sync read: the very entry.
  auto first = cache->Exports(path);
  ASSERT_TRUE(first);
  auto again = cache->Exports(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  ASSERT_FALSE((*first)->empty());
  EXPECT_EQ((*first)->front().Name, "Aria");

  auto checked = sync->CheckNow(base::Context(), now);
  ASSERT_TRUE(checked) << checked.error().Message();
  EXPECT_TRUE(sync->Status().Checked.At.Equal(now));
}

}  // namespace
}  // namespace qv::cmd
