// The addon updater's test fixture: a loopback feed with `addon/` and
// `data/` families, releases built and signed at test time, game installs
// in a temporary folder, a fake process list and a settable clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/json.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "testing/platformfakes/fake_process.h"
#include "testing/releasefix/releasefix.h"
#include "testing/testkit/testkit.h"

namespace qv::addonupdater {

class AddonFixture : public ::testing::Test {
 protected:
  // A release zip of the family whose main .toc says `tocVersion`.
  static std::string zipOf(const Family& f, const std::string& tocVersion) {
    testing::ZipBuilder z;
    for (const std::string& folder : f.Folders) {
      z.File(folder + "/" + folder + ".toc", "## Version: " + tocVersion + "\n");
      z.File(folder + "/" + folder + ".lua", "-- " + folder + " " + tocVersion + "\n");
    }
    return z.Bytes();
  }
  // Publishes a signed release (tag = prefix + version) on the feed.
  void publish(const Family& f, const std::string& version, std::string tocVersion = "",
               const std::string* sigOverride = nullptr) {
    if (tocVersion.empty()) tocVersion = version;
    std::string zip = zipOf(f, tocVersion);
    std::string name = f.Main() + "-" + version + ".zip";
    server.Release(
        "/dl", f.Key, f.TagPrefix + version,
        {{.Name = name, .Body = zip},
         {.Name = name + ".minisig", .Body = sigOverride ? *sigOverride : key.Sign(zip)}});
  }
  std::string zipPath(const Family& f, const std::string& version) const {
    return "/dl/" + f.Key + "/" + f.Main() + "-" + version + ".zip";
  }
  // An install folder holding the given addon folders at these versions.
  std::string makeInstall(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& folders) {
    std::string install = dir / name;
    std::filesystem::create_directories(install + "/Interface/AddOns");
    for (const auto& [folder, version] : folders)
      testing::WriteFile(install + "/Interface/AddOns/" + folder + "/" + folder + ".toc",
                         "## Version: " + version + "\n");
    installs.push_back(install);
    return install;
  }
  std::string versionIn(const std::string& install, const std::string& folder) const {
    TocVersion v = ReadVersion(AddonsDir(install), folder);
    return v.Found ? v.Version : "<none>";
  }
  std::unique_ptr<Updater> make(std::string publicKey = "-") {
    return New({.Dir = dir / "update/addons",
                .FeedBase = server.URL() + "/dl",
                .Log = logging::Logger(sink),
                .PublicKey = publicKey == "-" ? key.PublicKey() : publicKey,
                .Installs = [this] { return installs; },
                .Enabled = [this] { return enabled; },
                .Processes = procs.Lister(),
                .Now = [this] { return now; }});
  }
  void tick(Updater& up) { up.Tick(ctx, now); }
  // `text` as it stands inside a JSON string of the log or the records
  // (Windows paths' backslashes are escaped there).
  static std::string inJson(const std::string& text) {
    std::string out;
    base::AppendJsonString(&out, text);
    return out.substr(1, out.size() - 2);
  }
  int count(const std::string& text) const {
    int n = 0;
    std::string all = sink->Text();
    for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
  bool staged(const Family& f) const {
    return std::filesystem::exists(dir / ("update/addons/" + f.Key + ".json"));
  }

  testing::FeedServer server;
  testing::TempDir dir;
  testing::Signer key;
  testing::FakeProcesses procs;
  std::vector<std::string> installs;
  bool enabled = true;
  base::Time now = base::Time::FromCivil(2026, 12, 19, 10, 0, 0, 0);
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  base::Context ctx;
};

}  // namespace qv::addonupdater
