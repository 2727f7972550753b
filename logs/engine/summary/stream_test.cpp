// The accumulator behind a real chain of engine stages: a generated raid
// night lexed, decoded, observed by the registry and cut by the segmenter,
// one accumulator per fight, as the session drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/fight/segmenter.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/summary/accumulator.h"
#include "testing/logwriter/logwriter.h"

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

// Drives accumulators the way a session would: each decoded event goes to the registry, then to
// the segmenter, whose answer decides whether a fight is closed, opened or continued. Stream keeps
// one accumulator at most, made when a fight opens and dropped when it closes, and collects each
// finished fight with its summary JSON. The test then parses those texts and compares them with
// the fights and with the generator's own count.
struct Closed {
  Fight fight;
  std::string json;
};

class Stream {
 public:
  Stream() : reg_({.ClassBySpec = &units::SpecClass()}) {}

  // The order matters. An event that ends its own fight is added before close, which takes the
  // final snapshot and drops the accumulator. An event that closes one fight and opens the next
  // belongs to the new one, so it is added only after close and open have run.
  void Take(const Event& ev) {
    reg_.Observe(ev);
    fight::FeedResult r = seg_.Feed(ev);
    bool closedHere = r.Closed && r.Assigned && !r.Opened;
    if (closedHere && acc_) acc_->Add(ev);  // an ENCOUNTER_END closing its fight
    if (r.Closed) close(*r.Closed);
    if (r.Opened) open(*seg_.Current());
    if (r.Assigned && !closedHere && acc_) {
      acc_->Add(ev);
      if (++sinceLive_ == 5000) live();
    }
  }

  void End(int64_t nextLine, int64_t nextOffset) {
    if (std::optional<Fight> f = seg_.Flush(nextLine, nextOffset)) close(*f);
  }

  std::vector<Closed> closed;
  int liveSnapshots = 0;

 private:
  void open(const Fight& f) {
    Options opt = DefaultOptions();
    opt.Registry = &reg_;
    opt.SpecNames = &units::SpecName();
    // An encounter without a mechanics table leaves the option at its default.
    if (std::optional<mechanics::Table> t = mechanics::Load(f.EncounterID))
      opt.Mechanics = std::make_shared<const mechanics::Table>(std::move(*t));
    acc_.emplace(Accumulator::New(opt));
    acc_->Start(f.Start);
    sinceLive_ = 0;
  }

  // A live snapshot changes nothing the fight goes on with, and says the
  // same thing twice.
  void live() {
    sinceLive_ = 0;
    std::optional<Fight> f = seg_.Open();
    ASSERT_TRUE(f.has_value());
    std::string a = ToJSON(acc_->Snapshot("0.6.5", *f));
    EXPECT_EQ(ToJSON(acc_->Snapshot("0.6.5", *f)), a);
    EXPECT_TRUE(nlohmann::json::accept(a)) << a;
    liveSnapshots++;
  }

  // Taking the snapshot twice shows that reading a summary leaves the accumulator unchanged, even
  // at the end.
  void close(const Fight& f) {
    if (!acc_) return;  // a fight discarded as too short opened none
    std::string a = ToJSON(acc_->Snapshot("0.6.5", f));
    EXPECT_EQ(ToJSON(acc_->Snapshot("0.6.5", f)), a);
    closed.push_back({f, a});
    acc_.reset();
  }

  Registry reg_;
  fight::Segmenter seg_;
  std::optional<Accumulator> acc_;
  int sinceLive_ = 0;
};

TEST(Stream, RaidNightSummariesReadBackAndRepeat) {
  logwriter::RaidOptions ro;
  ro.Seed = 11;
  ro.Bytes = 6 << 20;
  logwriter::RaidStats stats;
  std::string log = logwriter::RaidNight(ro, &stats);

  event::Decoder dec = event::NewDecoder(layout::RetailV22(), ro.Start);
  lexer::Lexer lx;
  Stream s;
  int64_t lastLine = 0;
  auto take = [&](const lexer::Line& line) {
    Event ev = dec.Decode(line);
    lastLine = ev.Line;
    s.Take(ev);
    return base::Error();
  };
  ASSERT_TRUE(lx.Feed(log, 0, take).ok());
  ASSERT_TRUE(lx.Flush(take).ok());
  // Has to follow the lexer's Flush, which may still pass lines to `take` and so move lastLine and
  // the open fight.
  s.End(lastLine + 1, lx.NextOffset());

  ASSERT_GE(stats.Encounters, 1);
  ASSERT_FALSE(s.closed.empty());
  // Fails if no fight reached 5000 added events, since the checks in live() would then never have
  // run.
  EXPECT_GT(s.liveSnapshots, 0);
  int encounters = 0;
  for (const Closed& c : s.closed) {
    SCOPED_TRACE(c.fight.Index);
    nlohmann::json j = nlohmann::json::parse(c.json);
    EXPECT_EQ(j["fight_index"], c.fight.Index);
    EXPECT_EQ(j["duration_ms"], c.fight.Duration() / 1ms);
    if (c.fight.IsEncounter()) {
      encounters++;
      EXPECT_EQ(j["encounter_name"], c.fight.Name);
      EXPECT_EQ(j["encounter_id"], c.fight.EncounterID);
    } else {
      EXPECT_FALSE(j.contains("encounter_name"));
    }
  }
  EXPECT_EQ(encounters, stats.Encounters);
}

}  // namespace
}  // namespace qv::summary
