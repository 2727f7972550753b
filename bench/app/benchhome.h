// The home that the service's benchmarks run in: a fresh folder under /tmp
// with the data folders and one game install (advanced logging on), and
// the service built there over fakes, with no installs detected.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "testing/appfakes/appfakes.h"

namespace qv::benchhome {

struct Home {
  std::string Root;     // the run's folder, removed by the benchmark at its end
  std::string Install;  // the game install, its WTF and Logs folders made
  paths::Dirs Dirs;
};

// `prefix` names the folder before its random part.
inline Home New(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  Home h;
  h.Root = ::mkdtemp(tmpl.data());
  h.Dirs = paths::DirsFor(h.Root + "/home");
  for (const std::string& d :
       {h.Dirs.Home, h.Dirs.Queue, h.Dirs.State, h.Dirs.Logs, h.Dirs.Update}) {
    std::filesystem::create_directories(d);
  }
  h.Install = h.Root + "/wow/_forever_";
  std::filesystem::create_directories(h.Install + "/WTF");
  std::filesystem::create_directories(h.Install + "/Logs");
  std::ofstream(h.Install + "/WTF/Config.wtf") << "SET advancedCombatLogging \"1\"\n";
  return h;
}

// The service over `fakes`, its settings naming the home's install (saved
// first); `adjust` changes the options before it is built. Null, with the
// reason on stderr, when it cannot be built.
inline std::unique_ptr<app::App> NewApp(const Home& h, appfakes::Fakes& fakes,
                                        const std::function<void(app::Options&)>& adjust = {}) {
  config::Config cfg = config::Default();
  cfg.WoWPaths = {h.Install};
  (void)config::Save(h.Dirs.ConfigFile(), cfg);
  app::Options o{.Dirs = h.Dirs,
                 .Settings = std::make_shared<config::Store>(h.Dirs.ConfigFile(), cfg)};
  o.Parts = fakes.Parts();
  o.Detect = [] { return std::vector<wow::Install>{}; };
  o.HostName = [] { return std::string("bench"); };
  if (adjust) adjust(o);
  base::Result<std::unique_ptr<app::App>> svc = app::App::New(std::move(o));
  if (!svc) {
    std::fprintf(stderr, "%s\n", svc.error().Message().c_str());
    return nullptr;
  }
  return std::move(*svc);
}

}  // namespace qv::benchhome
