// The addon updater's own files over any bytes: the staged release's
// `addon.json`, its zip (signed, so that the apply pass unpacks it) and
// `installed.json`, read when the updater starts and when it applies what
// is staged. Properties: whatever they hold, the updater writes only in
// its folder and the install's AddOns folder, puts nothing there but the
// family's folders, and leaves an `installed.json` that reads back.
//
// Input: a text for addon.json, a text for installed.json, then the zip.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/jsonread.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/client/transport.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"
#include "testing/releasefix/releasefix.h"

namespace fs = std::filesystem;

namespace {

// The feed cannot be reached: only what is staged is worked on.
class NoFeed : public qv::client::Transport {
 public:
  qv::base::Result<qv::client::HttpResponse> RoundTrip(const qv::base::Context&,
                                                       const qv::client::HttpRequest&,
                                                       size_t) override {
    return qv::base::Fail(qv::base::Error::New("no network in the fuzz target"));
  }
};

const qv::testing::Signer& signer() {
  static const qv::testing::Signer s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const std::string stagedJSON(in.Text());
  const std::string installedJSON(in.Text());
  const std::string zip(in.Rest());

  const fs::path box = qv::fuzz::FreshDir("staging");
  const fs::path dir = box / "updates";
  const fs::path install = box / "_forever_";
  const fs::path addons = install / "Interface" / "AddOns";
  fs::create_directories(dir);
  fs::create_directories(addons / "Quorvane");
  qv::fuzz::WriteFile(addons / "Quorvane" / "Quorvane.toc", "## Version: 1.0.0\n");
  qv::fuzz::WriteFile(dir / "addon.json", stagedJSON);
  qv::fuzz::WriteFile(dir / "addon.zip", zip);
  qv::fuzz::WriteFile(dir / "addon.zip.minisig", signer().Sign(zip));
  qv::fuzz::WriteFile(dir / "installed.json", installedJSON);

  const qv::base::Time now = qv::base::Time::FromUnix(1766000000);
  qv::base::Time clock = now;
  auto up = qv::addonupdater::New(
      {.Dir = dir.string(),
       .FeedBase = "https://feed.example/releases",
       .HTTP = std::make_shared<NoFeed>(),
       .PublicKey = signer().PublicKey(),
       .Installs = [&] { return std::vector<std::string>{install.string()}; },
       .Processes = [] { return qv::base::Result<std::vector<qv::addonupdater::Proc>>(); },
       .Now = [&] { return clock; }});
  (void)up->View(install.string(), now);
  for (int i = 0; i < 2; ++i) {
    if (up->Due(clock)) up->Tick(qv::base::Context(), clock);
    clock = clock.Add(std::chrono::minutes(2));
  }
  (void)up->View(install.string(), now);

  for (const std::string& name : qv::fuzz::Names(box)) {
    qv::fuzz::Check(name == "updates" || name == "_forever_",
                    "nothing is written beside the folders");
  }
  for (const std::string& name : qv::fuzz::Names(addons)) {
    qv::fuzz::Check(name == "Quorvane" || name == "QuorvaneInbox" ||
                        name.starts_with("Quorvane.") || name.starts_with("QuorvaneInbox."),
                    "only the family's folders are written into AddOns");
    qv::fuzz::Check(!fs::is_symlink(fs::symlink_status(addons / name)),
                    "no link is put into AddOns");
  }
  const std::string after = qv::fuzz::ReadFile(dir / "installed.json");
  if (after != installedJSON) {
    auto doc = qv::base::jsonread::Parse(after);
    qv::fuzz::Check(doc.has_value() && doc->is_object(), "installed.json is written readable");
  }
  return 0;
}
