/*
 * Runs one sync against a fake site: a saved file goes up through the real client, the site's
 * answer is written to the inbox file, and both sides are shown to share one cache.
 */
#include "companion/internal/addonparts/addonparts.h"

#include <gtest/gtest.h>

#include "testing/addonfix/addonfix.h"
#include "testing/fakesite/fakesite.h"

namespace qv::addonparts {
namespace {

TEST(AddonParts, SyncUploadsThroughTheClientAndSharesTheCache) {
  addonfix::TempDir dir;
  std::string path = dir.Account("ACC1");
  addonfix::WriteFile(path, addonfix::SavedFile({addonfix::Character("Aria", "One")}));
  // Inbox writes wait until the folder has been unchanged for 3 s; a file dated now would leave
  // the inbox missing after the single Poll below.
  addonfix::SetModTime(path, base::Now().Add(-std::chrono::hours(1)));

  fakesite::Server site;
  site.SetExportsAnswer(R"({"stored":1})");
  site.SetInboxAnswer(R"({"format":2,"messages":[{"type":"guild","rank":"r"}]})");
  auto c = client::Client::New(site.URL(), {.Token = [&] { return site.token(); }});
  ASSERT_TRUE(c);

  std::shared_ptr<app::ExportCache> cache = NewCache();
  ASSERT_NE(CacheOf(cache), nullptr);
  // One fixed time serves both as argument and as clock, so Checked.At can be compared exactly.
  const base::Time now = base::Now();
  std::unique_ptr<app::AddonSync> sync =
      NewSync({.Paths = [&] { return std::vector<std::string>{path}; },
               .API = std::make_shared<const client::Client>(*c),
               .Cache = cache,
               .Now = [now] { return now; }});
  ASSERT_FALSE(sync->Poll(base::Context(), now));
  ASSERT_EQ(site.ExportsBodies().size(), 1u);
  EXPECT_NE(site.ExportsBodies()[0].find("\"name\":\"Aria\""), std::string::npos);
  EXPECT_EQ(sync->Status().SentCount, 1);
  EXPECT_NE(addonfix::ReadFile(addon::InboxPath(path)).find("[\"rank\"] = \"r\","),
            std::string::npos);
  // The service reads the same parsed file the sync read.
  auto viaService = cache->Exports(path);
  ASSERT_TRUE(viaService);
  // Compares shared pointers, so equal contents parsed twice would fail.
  EXPECT_EQ(*viaService, *CacheOf(cache)->Exports(path));

  // A check fetches at once, even though Poll fetched at this same time.
  auto checked = sync->CheckNow(base::Context(), now);
  ASSERT_TRUE(checked) << checked.error().Message();
  EXPECT_TRUE(sync->Status().Checked.At.Equal(now));
}

}  // namespace
}  // namespace qv::addonparts
