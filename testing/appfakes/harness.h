// The service's test fixture: a temporary data folder, the fake site, the
// fake credential store, fakes of every part and a clock the test moves.
//
// May use: app, config, fakesite, logging, picker, platform/fileid, platform/process,
// platformfakes, secret, testkit.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/picker/picker.h"
#include "companion/internal/secret/secret.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/process/process.h"
#include "testing/appfakes/appfakes.h"
#include "testing/fakesite/fakesite.h"
#include "testing/platformfakes/fake_credstore.h"
#include "testing/testkit/testkit.h"

namespace qv::app {

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's modification time.
inline void touch(const std::string& path, const base::Time& t) {
  EXPECT_FALSE(platform::SetModTime(path, t)) << path;
}

// A game install of the served flavor at <root>/<name>/_forever_, with a
// Config.wtf that turns advanced logging on or off.
inline std::string makeInstall(const std::string& root, const std::string& name,
                               std::optional<bool> advanced = true) {
  std::string dir = root + "/" + name + "/_forever_";
  std::filesystem::create_directories(dir + "/WTF/Account/ACC/SavedVariables");
  std::filesystem::create_directories(dir + "/Logs");
  if (advanced) {
    writeFile(dir + "/WTF/Config.wtf",
              std::string("SET advancedCombatLogging \"") + (*advanced ? "1" : "0") + "\"\n");
  }
  return dir;
}

class Harness {
 public:
  Harness() {
    auto made = testing::MakeTestDir("qv-app-");
    if (!made) throw std::runtime_error(made.error().Message());
    root = *made;
    dirs = paths::DirsFor(root + "/home");
    programs = root + "/bin";
    for (const std::string& d :
         {dirs.Home, dirs.Queue, dirs.State, dirs.Logs, dirs.Update, programs}) {
      std::filesystem::create_directories(d);
    }
    cfg = config::Default();
    cfg.APIBaseURL = site.URL();
    cfg.SiteBaseURL = "https://quorvane.com";
    creds = std::make_shared<testing::FakeCredentialStore>();
    store = std::make_shared<secret::Keyring>(creds);
    sink = std::make_shared<logging::MemorySink>();
    now = base::Time::FromCivil(2026, 12, 19, 12, 0, 0, 0, 60);
  }
  ~Harness() {
    svc.reset();
    std::filesystem::remove_all(root);
  }

  base::Time Now() {
    std::lock_guard l(clockMu);
    return now;
  }
  void SetNow(base::Time t) {
    std::lock_guard l(clockMu);
    now = t;
  }

  base::Duration idleUploadEvery{};  // Options::IdleUploadEvery

  Options options() {
    Options o{.Dirs = dirs,
              .Settings = std::make_shared<config::Store>(dirs.ConfigFile(), cfg),
              .Secret = store,
              .Log = logging::Logger(sink, {.Min = logging::Level::kDebug})};
    o.Now = [this] { return Now(); };
    o.Retry = client::Retry{.MaxAttempts = 1};
    o.Open = [this](const std::string& link) {
      std::lock_guard l(clockMu);
      opened.push_back(link);
      return openErr;
    };
    o.Detect = [this] {
      std::lock_guard l(clockMu);
      std::vector<wow::Install> out;
      for (const std::string& p : detected) out.push_back(wow::InstallAt(p));
      return out;
    };
    o.HostName = [] { return std::string("test-pc"); };
    if (pick) {
      o.PickFolder = [this] { return pick(); };
    } else {
      o.PickFolder = [dialog = picker::SystemDialog(platform::SearchIn(programs))] {
        return picker::Pick(dialog);
      };
    }
    o.Parts = fakes.Parts();
    o.IdleUploadEvery = idleUploadEvery;
    return o;
  }

  // Saves the settings file and builds the service.
  void Start() {
    ASSERT_FALSE(config::Save(dirs.ConfigFile(), cfg));
    auto made = App::New(options());
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    svc = std::move(*made);
  }

  void PairDirectly(const std::string& token = "qvd_fake-device-token") {
    site.SetToken(token);
    ASSERT_FALSE(store->SetToken(token));
  }

  std::vector<std::string> Logs() { return sink->Lines(); }
  int CountLogs(const std::string& msg) {
    int n = 0;
    for (const std::string& l : sink->Lines())
      n += l.find("\"msg\":\"" + msg + "\"") != std::string::npos;
    return n;
  }

  std::string root;
  paths::Dirs dirs;
  config::Config cfg;
  fakesite::Server site;
  std::shared_ptr<testing::FakeCredentialStore> creds;
  std::shared_ptr<secret::Keyring> store;
  std::shared_ptr<logging::MemorySink> sink;
  appfakes::Fakes fakes;
  std::mutex clockMu;
  base::Time now;
  std::vector<std::string> opened;
  base::Error openErr;
  std::vector<std::string> detected;
  // The folder dialog's answer; unset: the system's, its programs found
  // only in `programs` (on Linux stand-ins for zenity and kdialog that a
  // test writes there; none at first, so no dialog), never on the PATH.
  std::function<base::Result<std::string>()> pick;
  std::string programs;
  std::unique_ptr<App> svc;
};

// Waits up to 5 s for `pred`.
template <class F>
bool eventually(F pred) {
  return testing::WaitFor(pred, std::chrono::seconds(5));
}

}  // namespace qv::app
