// The soak: see soak.h. What is checked at the end:
//   - the queue is empty and every report state is closed;
//   - a report the site accepted as complete holds every raw byte of its
//     range of the log, contiguous from 0 (the fake refuses gaps and checks
//     each chunk's SHA-256), its completion names that length, and it holds
//     exactly the fights that the engine cuts from those bytes;
//   - a report that is closed but not complete was abandoned, and the log
//     says so with a reason.
#include "testing/capturerig/soak.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "companion/internal/state/state.h"
#include "logs/engine/session/session.h"
#include "testing/capturerig/capturerig.h"
#include "testing/capturerig/internal/child.h"
#include "testing/fakesite/fakesite.h"
#include "testing/logwriter/logwriter.h"

namespace qv::capturerig {
namespace {

// A run of the child; null (and a problem noted) when it cannot start.
std::unique_ptr<Child> startChild(const SoakOptions& o, const Home& home, const std::string& site,
                                  int64_t epochReal, bool untilIdle, SoakResult* res) {
  std::vector<std::string> args = {home.Root(), site, std::to_string(epochReal),
                                   std::to_string(o.Speed)};
  if (untilIdle) args.push_back("until-idle");
  base::Result<std::unique_ptr<Child>> c = Child::Start(o.Child, args);
  if (!c) {
    res->Problems.push_back(c.error().Message());
    return nullptr;
  }
  return std::move(*c);
}

// The fights the engine cuts from a report's bytes, as the pipeline's
// session would.
int64_t referenceFights(const std::string& bytes, const state::Report& r) {
  session::Options o = session::ReportOptions(r.Key, r.StartedAt, r.Layout);
  o.KeepEvents = false;
  session::Session s = session::New(o);
  int64_t fights = 0;
  constexpr size_t kChunk = 1 << 20;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    auto out = s.Feed(std::string_view(bytes).substr(at, kChunk), static_cast<int64_t>(at));
    if (out) fights += static_cast<int64_t>(out->Closed.size());
  }
  if (auto out = s.Close()) fights += static_cast<int64_t>(out->Closed.size());
  return fights;
}

}  // namespace

std::string SoakResult::Text() const {
  std::ostringstream s;
  s << "kills survived " << KillsSurvived << ", raw bytes checked " << BytesChecked << ", reports "
    << Reports << ", abandoned " << Abandoned << ", fights " << Fights << ", faults injected "
    << FaultsInjected << ", raw requests " << RawRequests << " (sent again " << RawRepeats << "), "
    << Seconds << " s, home " << Home;
  for (const std::string& p : Problems) s << "\n  " << p;
  return s.str();
}

SoakResult RunSoak(const SoakOptions& o) {
  auto began = std::chrono::steady_clock::now();
  SoakResult res;
  Home home;
  home.keep = o.Keep;
  res.Home = home.Root();
  fakesite::Server site;
  site.RecordBodies(false);
  site.RandomFaults({.Seed = o.Seed, .Fraction = o.Faults});
  std::mt19937_64 rng(o.Seed);

  std::string log = logwriter::RaidNight({.Seed = o.Seed, .Bytes = o.Bytes, .OwnFirst = true});
  const std::string name = "WoWCombatLog.txt";
  home.Append(name, "");
  int64_t epochReal = base::Now().UnixNano();

  std::unique_ptr<Child> child = startChild(o, home, site.URL(), epochReal, false, &res);
  if (!child) return res;
  for (int i = 0; i < 3000 && !std::filesystem::exists(home.Root() + "/ready"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The game writes the log in segments, 40 quiet minutes apart.
  std::atomic<bool> appended{false};
  std::thread game([&] {
    size_t segment = log.size() / static_cast<size_t>(std::max(o.Segments, 1)) + 1;
    auto pause = std::chrono::duration<double>(40.0 * 60.0 / o.Speed);
    for (size_t seg = 0; seg < log.size(); seg += segment) {
      if (seg > 0) std::this_thread::sleep_for(pause);
      size_t end = std::min(log.size(), seg + segment);
      for (size_t at = seg; at < end; at += static_cast<size_t>(o.AppendBytes)) {
        home.Append(name,
                    std::string_view(log).substr(at, std::min<size_t>(o.AppendBytes, end - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    appended = true;
  });

  std::uniform_int_distribution<int> wait(100, 1500);
  for (int k = 0; k < o.Kills; k++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(rng)));
    child->Kill();
    std::optional<Ended> ended = child->Wait(std::chrono::seconds(60));
    if (!ended) {
      res.Problems.push_back("a killed child did not end within a minute");
    } else if (!ended->Killed) {
      res.Problems.push_back("a child ended by itself (" + ended->Text + ")");
    }
    res.KillsSurvived++;
    child = startChild(o, home, site.URL(), epochReal, false, &res);
    if (!child) break;
  }
  game.join();
  // Let the last report go quiet, then a last run that is not killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child.reset();  // killed and waited for
  child = startChild(o, home, site.URL(), epochReal, true, &res);
  std::optional<Ended> ended;
  if (child) ended = child->Wait(std::chrono::seconds(o.FinalSeconds));
  if (!ended || ended->Code != 0) {
    res.Problems.push_back("the last run did not finish: the queue or a report stayed open");
  }
  child.reset();

  // What came out.
  if (!Items(home.Queue()).empty()) res.Problems.push_back("the queue is not empty");
  std::string written = ReadFile(home.LogPath(name));
  std::string journal = ReadFile(home.Root() + "/logs/companion.log");
  base::Result<std::vector<state::Report>> states = state::List(home.State());
  if (!states) res.Problems.push_back("list the states: " + states.error().Message());
  for (const state::Report& r : states ? *states : std::vector<state::Report>{}) {
    if (!r.Closed) {
      res.Problems.push_back("report " + r.Key + " is still open");
      continue;
    }
    if (!r.Done) {
      res.Abandoned++;
      bool logged = false;
      std::istringstream lines(journal);
      for (std::string line; std::getline(lines, line);) {
        logged = logged || (line.find("\"a report was abandoned\"") != std::string::npos &&
                            line.find("\"report\":\"" + r.Key + "\"") != std::string::npos &&
                            line.find("\"reason\":") != std::string::npos);
      }
      if (!logged) res.Problems.push_back("report " + r.Key + " is neither complete nor abandoned");
      continue;
    }
    std::optional<fakesite::Report> got = site.GetReport(r.ReportID);
    if (!got) {
      res.Problems.push_back("the site has no report " + r.ReportID);
      continue;
    }
    res.Reports++;
    std::string want =
        written.substr(static_cast<size_t>(r.StartOffset), static_cast<size_t>(r.Offset));
    if (got->Raw != want) {
      res.Problems.push_back("report " + r.Key + ": the site holds " +
                             std::to_string(got->Raw.size()) + " raw bytes, the log " +
                             std::to_string(want.size()));
    }
    res.BytesChecked += static_cast<int64_t>(got->Raw.size());
    if (!got->Completion) {
      res.Problems.push_back("report " + r.Key + " is done without a completion");
    } else {
      auto j = nlohmann::json::parse(*got->Completion, nullptr, false);
      if (j.is_discarded() || j.value("final_offset", int64_t{-1}) != r.Offset) {
        res.Problems.push_back("report " + r.Key + ": the completion names another length");
      }
    }
    int64_t fights = referenceFights(want, r);
    res.Fights += static_cast<int64_t>(got->Fights.size());
    int64_t index = 1;
    bool contiguous = true;
    for (const auto& [i, f] : got->Fights) contiguous = contiguous && i == index++;
    if (static_cast<int64_t>(got->Fights.size()) != fights || !contiguous) {
      res.Problems.push_back("report " + r.Key + ": the site holds " +
                             std::to_string(got->Fights.size()) + " fights, the engine cuts " +
                             std::to_string(fights));
    }
    // What the page shows of it: each fight counted once, however often
    // it was queued or sent again.
    int64_t held = static_cast<int64_t>(got->Fights.size());
    if (r.Fights != held || r.Uploaded != held) {
      res.Problems.push_back("report " + r.Key + ": the state counts " + std::to_string(r.Fights) +
                             " fights and " + std::to_string(r.Uploaded) +
                             " uploaded, the site holds " + std::to_string(held));
    }
  }
  std::set<std::string> seen;
  for (const fakesite::Recorded& q : site.Requests(fakesite::Route::kRaw)) {
    res.RawRequests++;
    if (!seen.insert(q.Target).second) res.RawRepeats++;
  }
  res.FaultsInjected = site.FaultsInjected();
  res.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return res;
}

}  // namespace qv::capturerig
