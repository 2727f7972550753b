/*
 * Checks that a session saved as JSON and restored goes on as if it had never stopped. The tests
 * feed a log up to a cut, take State, Restore it and feed again from ReplayOffset; the fights
 * found must then equal those of an uninterrupted run. Offsets are counted from byte 0 of the log
 * throughout, so a replay can begin before the cut when a fight was open there. Other tests damage
 * a good state by hand and expect Restore to refuse it with a message, or check that layouts and
 * the replay offset survive the trip.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "logs/engine/session/fixture_test.h"
#include "logs/engine/session/layout_json.h"
#include "logs/engine/session/session.h"
#include "testing/logwriter/logwriter.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"
#include "testing/sessionrun/sessionrun.h"

namespace qv::session {
namespace {

using testlog::CompanionOptions;
using testlog::Log;

const std::string& raidNight() {
  // A function-local static, so the 3 MiB log is written on the first call and later calls share
  // it by const reference.
  static const std::string log = logwriter::RaidNight({.Seed = 5, .Bytes = 3 << 20});
  return log;
}

// The health JSON without the counters that restart at 0 after a restore.
std::string restartedHealth(Health h) {
  // A restored session counts these three from 0 again, while an uninterrupted one holds the
  // totals of the whole log. Both sides of a comparison have to go through this function, or they
  // differ in any log that has such events.
  h.DroppedLines = h.ClockJumps = h.YearRollovers = 0;
  return ToJSON(h);
}

// Feeds `log` in 1 MiB chunks from `from` into `s`, adding to `t`.
void feedRest(Session& s, std::string_view log, int64_t from, sessionrun::Transcript* t) {
  // `log` must begin at byte 0 of the stream, because `pos` serves both as index and as stream
  // offset. With `from` 0 and 3 MiB + 5 bytes, the pieces start at 0, 1, 2 and 3 MiB and the last
  // holds 5 bytes. A `from` at or past the end feeds nothing.
  for (int64_t pos = from; pos < static_cast<int64_t>(log.size()); pos += 1 << 20) {
    base::Result<Output> out = s.Feed(log.substr(pos, 1 << 20), pos);
    // ASSERT returns from this helper only; the calling test runs on with a shorter transcript,
    // already marked as failed.
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    t->Add(*out);
  }
}

// Runs the log with a save and restore at each of `cuts` in turn: fed up to
// the cut, saved, restored, fed again from the replay offset.
sessionrun::Transcript savedAt(std::string_view log, const std::vector<int64_t>& cuts,
                               std::vector<std::string>* states = nullptr) {
  sessionrun::Transcript t;
  Session s = New(CompanionOptions());
  int64_t fed = 0;
  for (int64_t cut : cuts) {
    // The prefix up to the cut, not a slice starting at `fed`, keeps the offsets those of the
    // stream. After a rewind `fed` lies before the previous cut, so this call also replays the
    // open fight's lines.
    feedRest(s, log.substr(0, cut), fed, &t);
    base::Result<std::string> state = s.State();
    EXPECT_TRUE(state.has_value()) << state.error().Message();
    // ASSERT needs a function returning void, so failures here are an EXPECT followed by an early
    // return. The caller then sees a partial transcript and fewer states than cuts.
    if (!state) return t;
    if (states != nullptr) states->push_back(*state);
    base::Result<Session> r = Restore(*state, CompanionOptions());
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    if (!r) return t;
    s = std::move(*r);
    // Asked right after Restore with the same bytes, so this takes the offset Restore kept for the
    // thread. The check below ties it to the position the restored session itself expects next.
    fed = *ReplayOffset(*state);
    EXPECT_EQ(fed, s.Offset());
  }
  feedRest(s, log, fed, &t);
  base::Result<Output> out = s.Close();
  EXPECT_TRUE(out.has_value());
  if (out) t.Add(*out);
  // Read after Close and only from the last session in the chain, so its line count is right only
  // if each restore carried the count on.
  t.Health = restartedHealth(s.Health());
  return t;
}

// The offset of the start of the line holding byte `at`.
int64_t lineStart(std::string_view log, size_t at) {
  // The search starts one byte before `at`, so a newline counts as part of the line it ends. In
  // "ab\ncd\n", byte 4 finds the newline at 2 and gives 3, and byte 2 finds none before it and
  // gives 0.
  size_t nl = log.rfind('\n', at == 0 ? 0 : at - 1);
  return nl == std::string_view::npos ? 0 : static_cast<int64_t>(nl + 1);
}

// Places the cut at each kind of spot a save can fall on and compares the resumed run with the
// whole one. The spots are derived from the first encounter in the generated log.
TEST(StateTest, SaveAnywhereGivesTheUninterruptedResult) {
  const std::string& log = raidNight();
  sessionrun::Transcript whole = sessionrun::Whole(log, CompanionOptions());
  // A second uninterrupted run, needed for the Health record itself: the live counters have to be
  // zeroed in the record before it becomes text.
  Session ref = New(CompanionOptions());
  ASSERT_TRUE(ref.Feed(log, 0).has_value());
  ASSERT_TRUE(ref.Close().has_value());
  const std::string wantHealth = restartedHealth(ref.Health());
  ASSERT_GT(whole.Fights.size(), 3u);

  const size_t start = log.find("ENCOUNTER_START");
  const size_t end = log.find("ENCOUNTER_END", start);
  // This covers a missing start as well, since a find that begins at npos also returns npos.
  ASSERT_NE(end, std::string::npos);
  // Just past the ENCOUNTER_END line. The row that uses it expects a rewind, because the fight is
  // still open in the trailing window and that line alone does not finish it.
  const int64_t afterEnd = static_cast<int64_t>(log.find('\n', end) + 1);
  // A line start, so a cut here leaves no bytes pending. The row at `mid + 17` does leave 17, yet
  // it too expects a null "pending": the rewind drops them, as they will be read again.
  const int64_t mid = lineStart(log, (start + end) / 2);
  // The end of the first line, before any fight. A cut 9 bytes further leaves those 9 bytes in the
  // lexer, and they travel in the state as base64.
  const int64_t secondLine = static_cast<int64_t>(log.find('\n') + 1);
  struct Row {
    const char* name;
    std::vector<int64_t> cuts;
    const char* stateHolds;  // a text the first saved state must contain
    bool rewound;            // the first state replays from before its cut
  } rows[] = {
      {"before any fight", {secondLine}, "\"pending\":null", false},
      {"half a line pending, no fight open", {secondLine + 9}, "\"pending\":\"", false},
      {"mid-encounter", {mid}, "\"pending\":null", true},
      {"mid-encounter, half a line pending", {mid + 17}, "\"pending\":null", true},
      {"in the trailing window", {afterEnd}, "\"ending\":true", true},
      {"several saves in a row",
       {secondLine + 3, mid, mid + 40, afterEnd, afterEnd + 1000,
        static_cast<int64_t>(log.size() / 2), static_cast<int64_t>(log.size() - 100)},
       "\"version\":\"0.6.5\"",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> states;
    sessionrun::Transcript t = savedAt(log, row.cuts, &states);
    EXPECT_EQ(t.FightText(), whole.FightText());
    EXPECT_EQ(t.Health, wantHealth);
    ASSERT_FALSE(states.empty());
    EXPECT_NE(states[0].find(row.stateHolds), std::string::npos) << states[0].substr(0, 300);
    // Without an open fight the replay offset is the cut itself, even with half a line pending,
    // because the pending bytes are in the state. Only a rewind puts it before the cut. For the
    // row with several saves this looks at the first one alone.
    EXPECT_EQ(*ReplayOffset(states[0]) < row.cuts[0], row.rewound);
    // Without a rewind every line is handed on exactly once.
    if (row.cuts.size() == 1 && !row.rewound) {
      // The row with several saves is left out by its cut count: its later cuts fall inside a
      // fight, so some lines are handed on twice.
      EXPECT_EQ(t.Events, whole.Events);
    }
  }
}

TEST(StateTest, StateOfAnOpenEncounterRewindsToItsFirstLine) {
  Log log;
  log.Header().Aura().Wait(1000).Start().Wait(500).Hit(testlog::kBoss);
  const int64_t fightStart = static_cast<int64_t>(log.Text().find("ENCOUNTER_START"));
  const int64_t startLine = lineStart(log.Text(), fightStart);
  Session s = New(CompanionOptions());
  // The unfinished timestamp leaves bytes pending at the save, so the null "pending" checked below
  // shows that the rewind cleared them.
  ASSERT_TRUE(s.Feed(log.Text() + "7/28/2024 20:0", 0).has_value());
  std::string state = *s.State();
  nlohmann::json j = nlohmann::json::parse(state);
  EXPECT_EQ(j["replay_offset"], startLine);
  EXPECT_EQ(j["lexer"]["offset"], startLine);
  EXPECT_EQ(j["lexer"]["number"], 2);
  EXPECT_TRUE(j["lexer"]["pending"].is_null());
  EXPECT_FALSE(j["fight"].contains("open"));
  EXPECT_EQ(j["health"]["lines"], 2);
  EXPECT_EQ(j["clock"], "2024-07-28T20:00:00-04:00");
  EXPECT_FALSE(j["lexer"].contains("skipping"));
  // The top-level keys in their order.
  EXPECT_EQ(
      state.find("{\"version\":\"0.6.5\",\"layout_name\":\"retail-v22\",\"layout\":{\"Name\""), 0u);
  const char* order[] = {
      "\"lexer\":",      "\"units\":",  "\"fight\":",       "\"clock\":",
      "\"clock_seen\":", "\"health\":", "\"header_seen\":", "\"replay_offset\":"};
  // The order is checked on the raw text, since nlohmann::json sorts object keys and `j` has lost
  // it. Each search starts where the previous key was found, so a key written too early is not
  // found.
  size_t at = 0;
  for (const char* k : order) {
    SCOPED_TRACE(k);
    size_t pos = state.find(k, at);
    ASSERT_NE(pos, std::string::npos);
    at = pos;
  }
}

// A header read again by the replay of a fight open at the save counts as
// it did the first time: in a stream that began without one it only marks
// the header seen (the fight goes on to its kill); after an earlier header
// it is a log restart that cuts the fight, either way.
TEST(StateTest, HeaderInsideAnOpenFightReplaysAsFirstRead) {
  Log noHeader;
  noHeader.Start().Wait(1000).Hit(testlog::kBoss).Wait(1000).Header().Wait(1000);
  noHeader.Hit(testlog::kBoss).Wait(1000).Hit(testlog::kBoss).Wait(1000).End();
  Log twoHeaders;
  twoHeaders.Header().Wait(1000).Start().Wait(1000).Hit(testlog::kBoss).Wait(1000).Header();
  twoHeaders.Wait(1000).Hit(testlog::kBoss).Wait(1000).End();
  struct Row {
    const char* name;
    std::string log;
    bool kill;  // the one fight of a whole feed ends in the kill
  } rows[] = {
      {"no header before the fight", noHeader.Text(), true},
      {"a header before the fight", twoHeaders.Text(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& log = row.log;
    sessionrun::Transcript whole = sessionrun::Whole(log, CompanionOptions());
    ASSERT_EQ(whole.Fights.size(), 1u) << whole.FightText();
    EXPECT_NE(whole.Fights[0].find(row.kill ? "\"kill\":true" : "\"kill\":false"),
              std::string::npos);
    // Searching from ENCOUNTER_START passes over the header that opens the second log and finds
    // the one inside the fight in both.
    const size_t header = log.find("COMBAT_LOG_VERSION", log.find("ENCOUNTER_START"));
    const int64_t afterHeader = static_cast<int64_t>(log.find('\n', header) + 1);
    // The cuts fall right after the inner header, 30 bytes into the line that follows it, and one
    // byte before the end. The last one holds back the final newline, so the ENCOUNTER_END line is
    // still pending when the state is taken.
    for (int64_t cut : {afterHeader, afterHeader + 30, static_cast<int64_t>(log.size()) - 1}) {
      SCOPED_TRACE(cut);
      sessionrun::Transcript t = savedAt(log, {cut});
      EXPECT_EQ(t.FightText(), whole.FightText());
    }
  }
}

// A save inside an over-long line that the lexer is already dropping still
// drops the rest of that line after the restore.
TEST(StateTest, SaveInsideADroppedLineKeepsDroppingIt) {
  const std::string head = Log().Header().Aura().Text();
  const std::string longLine = std::string(lexer::kLineLimit + 5000, 'x') + "\n";
  const std::string tail = Log().Wait(1000).Aura().Text();
  const std::string log = head + longLine + tail;
  Session s = New(CompanionOptions());
  // The cut is 100 bytes past the limit, which leaves 4900 x's and the newline for the restored
  // session. No fight is open here, so nothing rewinds; a rewind would have cleared the skipping
  // mark.
  const int64_t cut = static_cast<int64_t>(head.size() + lexer::kLineLimit + 100);
  ASSERT_TRUE(s.Feed(std::string_view(log).substr(0, cut), 0).has_value());
  std::string state = *s.State();
  EXPECT_NE(state.find("\"skipping\":true"), std::string::npos);
  base::Result<Session> r = Restore(state, CompanionOptions());
  ASSERT_TRUE(r.has_value());
  const int64_t from = *ReplayOffset(state);
  base::Result<Output> out = r->Feed(std::string_view(log).substr(from), from);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->Events.size(), 1u);
  EXPECT_EQ(out->Events[0].Name, "SPELL_AURA_APPLIED");
  EXPECT_EQ(out->Events[0].Line, 3);
  EXPECT_EQ(r->Health().Lines, 3);
}

TEST(StateTest, RefusedStates) {
  Session s = New(CompanionOptions());
  ASSERT_TRUE(s.Feed(Log().Header().Aura().Text(), 0).has_value());
  const std::string good = *s.State();
  // Changes the first occurrence in a copy of the good state. The EXPECT makes a row fail when its
  // text is no longer there, instead of quietly testing an unchanged state.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  // A state with most keys left out still parses, so the refusal comes from the choice of layout:
  // the name is unknown, the saved layout is null and the options bring none.
  const std::string unnamed =
      "{\"version\":\"0.6.5\",\"layout_name\":\"nope\",\"layout\":null,\"replay_offset\":7}";
  struct Row {
    const char* name;
    std::string state;
    std::string want;
  } rows[] = {
      {"another engine version", replace("{\"version\":\"0.6.5\"", "{\"version\":\"0.6.4\""),
       "session: state was written by engine \"0.6.4\", this is \"0.6.5\""},
      {"a layout that is not registered", unnamed,
       "session: state names layout \"nope\", which is not registered"},
      {"not JSON", "{\"version\":", "session: unmarshal state: "},
      {"a field of the wrong type", replace("\"clock_seen\":true", "\"clock_seen\":3"),
       "session: unmarshal state: state: clock_seen is not a boolean"},
      {"a bad pending text", replace("\"pending\":null", "\"pending\":\"*\""),
       "session: unmarshal state: lexer: pending: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Result<Session> r = Restore(row.state, CompanionOptions());
    ASSERT_FALSE(r.has_value());
    // Compares only the first `want.size()` characters, because some messages end in the detail of
    // the JSON or base64 reader.
    EXPECT_EQ(r.error().Message().substr(0, row.want.size()), row.want);
  }
  // The replay offset is read whatever the version.
  EXPECT_EQ(*ReplayOffset(replace("{\"version\":\"0.6.5\"", "{\"version\":\"0.6.4\"")),
            *ReplayOffset(good));
  // ReplayOffset parses but chooses no layout, so it answers for a state that Restore turns down.
  EXPECT_EQ(*ReplayOffset(unnamed), 7);
  base::Result<int64_t> bad = ReplayOffset("[]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "session: unmarshal state: state: not an object");
}

// Restore keeps the replay offset of the bytes it read for the ReplayOffset
// that follows it; bytes that differ anywhere are read on their own.
TEST(StateTest, ReplayOffsetAfterRestoreReadsTheBytesItIsGiven) {
  Session s = New(CompanionOptions());
  ASSERT_TRUE(s.Feed(Log().Header().Aura().Text(), 0).has_value());
  const std::string good = *s.State();
  const int64_t at = *ReplayOffset(good);
  const std::string key = "\"replay_offset\":" + std::to_string(at);
  ASSERT_NE(good.find(key), std::string::npos);
  auto withOffset = [&](int64_t v) {
    std::string t = good;
    t.replace(t.find(key), key.size(), "\"replay_offset\":" + std::to_string(v));
    return t;
  };
  // The first "0.6.5" is the top-level version; the engine version inside the health record stays.
  // Restore decides by the top-level one. The offset is moved by 9 so that an answer taken from
  // `good` would show.
  std::string oldVersion = withOffset(at + 9);
  oldVersion.replace(oldVersion.find("0.6.5"), 5, "0.6.4");

  ASSERT_TRUE(Restore(good, CompanionOptions()).has_value());
  // Different bytes neither use nor clear what Restore kept. The next call with `good` takes the
  // kept offset, and the one after it has to parse, so both paths must give the same number.
  EXPECT_EQ(*ReplayOffset(withOffset(at + 5)), at + 5);
  EXPECT_EQ(*ReplayOffset(good), at);
  EXPECT_EQ(*ReplayOffset(good), at);

  ASSERT_TRUE(Restore(good, CompanionOptions()).has_value());
  base::Result<int64_t> bad = ReplayOffset("[]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "session: unmarshal state: state: not an object");

  // A state of another engine is refused, but its replay offset is read.
  EXPECT_FALSE(Restore(oldVersion, CompanionOptions()).has_value());
  // Restore keeps the offset before it compares versions, so this answer is the kept one. Two
  // lines on, `good` has replaced it and the same bytes are parsed instead.
  EXPECT_EQ(*ReplayOffset(oldVersion), at + 9);
  ASSERT_TRUE(Restore(good, CompanionOptions()).has_value());
  EXPECT_EQ(*ReplayOffset(oldVersion), at + 9);
}

// States the engine never writes, with counts at the ends of the 64-bit
// range, numbers such as 1e300 for integers, or an open fight: refused as
// malformed, never restored into a session that would overflow later.
TEST(StateTest, HostileStatesAreRefused) {
  Session s = New(CompanionOptions());
  ASSERT_TRUE(s.Feed(Log().Header().Aura().Text(), 0).has_value());
  const nlohmann::json good = nlohmann::json::parse(*s.State());
  // The rows below point at unit 0. The json_pointer form of operator[] creates what is absent, so
  // with an empty list they would invent a unit instead of spoiling a saved one.
  ASSERT_FALSE(good["units"]["units"].empty());
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // State computes the lexer's line number as the open fight's start line minus 1, which would
  // overflow at this minimum.
  nlohmann::json openFight = {{"index", 1}, {"kind", "trash"}, {"start_line", min}};
  struct Row {
    const char* name;
    nlohmann::json::json_pointer at;
    nlohmann::json value;
  } rows[] = {
      {"health lines at the limit", "/health/lines"_json_pointer, max},
      {"an unknown event count at the limit",
       "/health/unknown_events"_json_pointer,
       {{"SPELL_NOPE", max}}},
      {"the lexer's line number at the limit", "/lexer/number"_json_pointer, max},
      {"a negative lexer offset", "/lexer/offset"_json_pointer, -1},
      {"a replay offset at its minimum", "/replay_offset"_json_pointer, min},
      {"the fight counter at the limit", "/fight/next"_json_pointer, max},
      {"a huge float for a fight counter", "/fight/next"_json_pointer, 1e300},
      {"a huge float for a zone id", "/fight/zone_id"_json_pointer, 1e300},
      {"a huge float for a unit's npc id", "/units/units/0/npc_id"_json_pointer, 1e300},
      {"a unit's flags beyond 32 bits", "/units/units/0/flags"_json_pointer, int64_t{1} << 40},
      {"an open fight starting at the minimum line", "/fight/open"_json_pointer, openFight},
      {"an open fight with a huge float index", "/fight/open"_json_pointer, {{"index", 1e300}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json bad = good;
    bad[row.at] = row.value;
    base::Result<Session> r = Restore(bad.dump(), CompanionOptions());
    ASSERT_FALSE(r.has_value());
    // This prefix shows that parsing refused the state, before a session was built; refusals for
    // version or layout read differently.
    EXPECT_TRUE(r.error().Message().starts_with("session: unmarshal state: "))
        << r.error().Message();
  }
  // The unchanged state survives the same parse and dump, which also reorders its keys, so each
  // refusal above is due to the one value replaced.
  ASSERT_TRUE(Restore(good.dump(), CompanionOptions()).has_value());
}

TEST(StateTest, LayoutChoiceOnRestore) {
  const std::string empty =
      "{\"version\":\"0.6.5\",\"layout_name\":\"\",\"layout\":null,\"replay_offset\":0}";
  Options withLayout = CompanionOptions();
  // The options' layout is the last resort, after the saved name and the saved layout. Both are
  // empty in this state, so the same bytes restore with these options and are refused with the
  // plain ones.
  withLayout.Layout = layout::RetailV16();
  base::Result<Session> r = Restore(empty, withLayout);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Health().Layout, "retail-v16");
  base::Result<Session> refused = Restore(empty, CompanionOptions());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "session: state names layout \"\", which is not registered");

  // A retail-v22 log whose header said advanced logging is off stays so.
  Log off;
  // Version 22 with `false` for advanced logging, at 20:00 and 240 minutes behind UTC.
  off.Raw(off.Writer().Header(base::Time::FromCivil(2024, 7, 28, 20, 0, 0, 0, -240), 22, false,
                              "11.0.2", 1));
  Session s = New(CompanionOptions());
  ASSERT_TRUE(s.Feed(off.Text(), 0).has_value());
  EXPECT_FALSE(s.Health().AdvancedLogging);
  std::string state = *s.State();
  // The name "retail-v22" alone would not tell that advanced logging was off. Restore reads this
  // field and asks for the built-in layout in that form.
  EXPECT_NE(state.find("\"Advanced\":0,"), std::string::npos);
  base::Result<Session> back = Restore(state, CompanionOptions());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Health().Layout, "retail-v22");
  EXPECT_FALSE(back->Health().AdvancedLogging);
  // Saving again at once gives the same bytes, so a restore followed by a save loses nothing.
  EXPECT_EQ(*back->State(), state);
}

// An inferred layout travels whole in the state; the restored session
// reads the rest of the log as the uninterrupted one does.
TEST(StateTest, InferredLayoutRoundTrip) {
  Log log;
  // 4200 lines without a header, so the layout has to be inferred. The cut at three quarters must
  // come after that has happened, since State gives an error while the layout is unsettled.
  for (int i = 0; i < 2100; ++i) log.Aura().Wait(10).Hit().Wait(10);
  const std::string& text = log.Text();
  const int64_t cut = lineStart(text, text.size() * 3 / 4);
  sessionrun::Transcript whole = sessionrun::Whole(text, CompanionOptions());

  Session s = New(CompanionOptions());
  sessionrun::Transcript t;
  feedRest(s, std::string_view(text).substr(0, cut), 0, &t);
  std::string state = *s.State();
  EXPECT_NE(state.find("\"layout_name\":\"inferred\""), std::string::npos);
  base::Result<Session> r = Restore(state, CompanionOptions());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Health().LayoutInferred);
  // Equal although the hits have a fight open at the cut: the saved state already stands before
  // that fight, and the restored session has not read it again yet.
  EXPECT_EQ(*r->State(), state);
  feedRest(*r, text, *ReplayOffset(state), &t);
  base::Result<Output> last = r->Close();
  ASSERT_TRUE(last.has_value());
  t.Add(*last);
  // Events of the replayed fight come twice; the fights come once.
  EXPECT_EQ(t.FightText(), whole.FightText());
}

TEST(StateTest, LayoutJSONRoundTrip) {
  std::vector<layout::Layout> lays = layout::Rows();
  lays.push_back(layout::Infer({}));
  layout::Layout odd = layout::RetailV16();
  // One override with two widths and one with an empty list, so that the round trip also covers an
  // entry that is present but holds nothing.
  odd.WidthOverrides.Mutable()["SPELL_ODD"] = {12, 14};
  odd.WidthOverrides.Mutable()["SPELL_NONE"] = {};
  lays.push_back(odd);
  for (const layout::Layout& lay : lays) {
    SCOPED_TRACE(lay.Name);
    base::JsonWriter w;
    internal::WriteLayout(w, lay);
    base::Result<layout::Layout> back = internal::ReadLayout(nlohmann::json::parse(w.str()));
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    base::JsonWriter again;
    internal::WriteLayout(again, *back);
    EXPECT_EQ(again.str(), w.str());
    // Equal texts would not reveal a table the writer leaves out, since both texts would lack it.
    // These three are therefore compared with the original layout directly.
    EXPECT_EQ(back->Prefixes, lay.Prefixes);
    EXPECT_EQ(back->Suffixes, lay.Suffixes);
    EXPECT_EQ(back->Combatant, lay.Combatant);
  }
}

// The real logs have headers of versions without a built-in layout, so
// their layouts are inferred and travel whole in the saved state.
TEST(StateTest, RealLogsSavedTwice) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    SCOPED_TRACE(path.filename().string());
    const std::string log = reallogs::Read(path);
    const int64_t size = static_cast<int64_t>(log.size());
    sessionrun::Transcript whole = sessionrun::Whole(log, CompanionOptions());
    std::vector<std::string> states;
    // Cuts at fixed fractions of the size, wherever they fall in a line or a fight. The count
    // check below catches a run that savedAt ended early.
    sessionrun::Transcript t = savedAt(log, {size / 3 + 11, 2 * size / 3}, &states);
    EXPECT_EQ(t.FightText(), whole.FightText());
    ASSERT_EQ(states.size(), 2u);
    EXPECT_NE(states[0].find("\"layout_name\":\"inferred\""), std::string::npos);
  }
}

TEST(StateTest, LiveCountersAreNotSaved) {
  Log log;
  // The second aura is stamped 2 seconds before the first, which the live session counts as one
  // clock jump. The saved record has 0 for it, while the line count of 3 is carried over.
  log.Header().Wait(5000).Aura().Wait(-2000).Aura();
  Session s = New(CompanionOptions());
  ASSERT_TRUE(s.Feed(log.Text(), 0).has_value());
  EXPECT_EQ(s.Health().ClockJumps, 1);
  std::string state = *s.State();
  nlohmann::json j = nlohmann::json::parse(state);
  EXPECT_EQ(j["health"]["clock_jumps"], 0);
  base::Result<Session> r = Restore(state, CompanionOptions());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Health().ClockJumps, 0);
  EXPECT_EQ(r->Health().Lines, 3);
}

}  // namespace
}  // namespace qv::session
