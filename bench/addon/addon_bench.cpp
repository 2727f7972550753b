// Reading the addon's SavedVariables files: ParseLua over a generated
// 20 MB file shaped like a long raid history, then the cache's second pass
// over unchanged files (which should cost only their stat calls).
//
//   addon_bench [megabytes [files]]     default: 20 8
//
// Prints MB/s of the parse and the scan, and microseconds per file of the
// cached pass next to a bare stat of the same files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/internal/addon/lua.h"
#include "companion/internal/addon/savedvars.h"
#include "testing/addonfix/addonfix.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One raid night of the addon's history: a table of pulls, each with its
// players, numbers and texts, as the game writes it (tabs, "-- [n]").
std::string raidNight(int night) {
  std::string s =
      "\t\t{\n\t\t\t[\"zone\"] = \"Molten Core\",\n\t\t\t[\"night\"] = " + std::to_string(night) +
      ",\n\t\t\t[\"pulls\"] = {\n";
  for (int p = 1; p <= 12; ++p) {
    s += "\t\t\t\t{\n\t\t\t\t\t[\"boss\"] = \"Ragnaros\",\n\t\t\t\t\t[\"kill\"] = true,\n";
    s += "\t\t\t\t\t[\"duration\"] = 312.457,\n\t\t\t\t\t[\"players\"] = {\n";
    for (int i = 1; i <= 20; ++i) {
      s += "\t\t\t\t\t\t{ [\"name\"] = \"Player" + std::to_string(i) +
           "-Stonecrest\", [\"dps\"] = 1234.5678, [\"deaths\"] = 0, [\"note\"] = \"ok\\tfine\" }, "
           "-- [" +
           std::to_string(i) + "]\n";
    }
    s += "\t\t\t\t\t},\n\t\t\t\t}, -- [" + std::to_string(p) + "]\n";
  }
  s += "\t\t\t},\n\t\t}, -- [" + std::to_string(night) + "]\n";
  return s;
}

std::string historyFile(size_t bytes) {
  std::string s = "\nQuorvaneDB = {\n\t[\"characters\"] = {\n" +
                  qv::addonfix::Character("Aria", "Stonecrest", std::string(4000, 'A')) +
                  "\t},\n\t[\"history\"] = {\n";
  for (int night = 1; s.size() < bytes; ++night) s += raidNight(night);
  s += "\t},\n}\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double mb = argc > 1 ? std::atof(argv[1]) : 20;
  int files = argc > 2 ? std::atoi(argv[2]) : 8;
  std::string text = historyFile(static_cast<size_t>(mb * 1e6));
  double size = static_cast<double>(text.size()) / 1e6;

  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    auto g = qv::addon::ParseLua(text);
    double s = since(t);
    if (!g) {
      std::fprintf(stderr, "%s\n", g.error().Message().c_str());
      return 1;
    }
    best = std::min(best, s);
  }
  std::printf("ParseLua   %7.1f MB  best of 5 %8.3f s  %8.1f MB/s\n", size, best, size / best);

  qv::addonfix::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    paths.push_back(dir.Account("ACC" + std::to_string(i)));
    qv::addonfix::WriteFile(paths.back(), text);
  }
  qv::addon::Cache cache;
  auto t = Clock::now();
  for (const std::string& p : paths) {
    if (!cache.Saved(p)) return 1;
  }
  double first = since(t);
  std::printf("first scan %7.1f MB  %d files  %8.3f s  %8.1f MB/s\n", size * files, files, first,
              size * files / first);

  const int rounds = 1000;
  t = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const std::string& p : paths) {
      if (!cache.Saved(p)) return 1;
    }
  double cached = since(t) / (rounds * files);
  t = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const std::string& p : paths) {
      if (!qv::addon::StatFile(p)) return 1;
    }
  double stat = since(t) / (rounds * files);
  std::printf("cached     %8.2f us/file   bare stat %8.2f us/file\n", cached * 1e6, stat * 1e6);
  return 0;
}
