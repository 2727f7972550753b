#include "logs/engine/session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "logs/engine/lexer/lexer.h"
#include "logs/engine/session/fixture_test.h"
#include "testing/logwriter/logwriter.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"
#include "testing/sessionrun/sessionrun.h"

namespace qv::session {
namespace {

using testlog::CompanionOptions;
using testlog::Log;

Output feed(Session& s, std::string_view text) {
  base::Result<Output> out = s.Feed(text, s.Offset());
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out ? std::move(*out) : Output();
}

Output close(Session& s) {
  base::Result<Output> out = s.Close();
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out ? std::move(*out) : Output();
}

// `n` lines of a log without a header.
std::string headerless(int n) {
  Log log;
  for (int i = 0; i < n; ++i) log.Aura().Wait(10);
  return log.Text();
}

const std::string& raidNight() {
  static const std::string log = logwriter::RaidNight({.Seed = 11, .Bytes = 3 << 20});
  return log;
}

TEST(SessionTest, RandomSplitsGiveTheSameOutputAsOneFeed) {
  const std::string& log = raidNight();
  const std::string whole = sessionrun::Whole(log, CompanionOptions()).Text();
  EXPECT_NE(whole.find("\"kind\":\"encounter\""), std::string::npos);
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    std::vector<sessionrun::Piece> pieces = sessionrun::RandomPieces(log.size(), seed);
    EXPECT_EQ(sessionrun::Pieces(log, CompanionOptions(), pieces).Text(), whole);
  }
}

// Without the list of decoded events, each call gives the same closed
// fights (their summaries and events) and nothing else.
TEST(SessionTest, WithoutTheEventListTheFightsAreTheSame) {
  const std::string& log = raidNight();
  Options listless = CompanionOptions();
  listless.ListEvents = false;
  const sessionrun::Transcript with = sessionrun::Whole(log, CompanionOptions());
  const sessionrun::Transcript without = sessionrun::Whole(log, listless);
  EXPECT_FALSE(with.Events.empty());
  EXPECT_TRUE(without.Events.empty());
  EXPECT_EQ(without.FightText(), with.FightText());
}

TEST(SessionTest, OverlappingFeedTakesOnlyNewBytes) {
  const std::string log = Log().Header().Aura().Aura().Aura().Text();
  Session s = New(CompanionOptions());
  const size_t cut = log.find('\n') + 5;  // inside the second line
  Output a = feed(s, std::string_view(log).substr(0, cut));
  EXPECT_EQ(a.Events.size(), 1u);
  EXPECT_EQ(a.Consumed, static_cast<int64_t>(cut));
  base::Result<Output> b = s.Feed(log, 0);  // repeats the first cut bytes
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Events.size(), 3u);
  EXPECT_EQ(b->Consumed, static_cast<int64_t>(log.size() - cut));
  base::Result<Output> again = s.Feed(log, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Events.size(), 0u);
  EXPECT_EQ(again->Consumed, 0);
}

TEST(SessionTest, ChunkPastTheEndIsRefusedAndChangesNothing) {
  const std::string log = Log().Header().Aura().Text();
  Session s = New(CompanionOptions());
  base::Result<Output> out = s.Feed(log, 10);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().Is(lexer::ErrPastEnd));
  EXPECT_EQ(s.Offset(), 0);
  EXPECT_EQ(feed(s, log).Events.size(), 2u);
}

TEST(SessionTest, HeaderSettlesTheLayoutAtOnce) {
  Session s = New(CompanionOptions());
  Output out = feed(s, Log().Header().Aura().Text());
  EXPECT_EQ(out.Events.size(), 2u);
  Health h = s.Health();
  EXPECT_EQ(h.Layout, "retail-v22");
  EXPECT_TRUE(h.AdvancedLogging);
  EXPECT_FALSE(h.MissingHeader);
  EXPECT_EQ(h.Lines, 2);
}

// While the lines wait for inference, State says what they wait with: a
// header no built-in layout serves is named, and version 9 (the classic
// clients' logs) is said to be not supported yet, not to be missing.
TEST(SessionTest, StateNamesTheHeaderTheLinesWaitWith) {
  const std::string prefix =
      "session: no layout has been settled yet, so there is nothing "
      "resumable: the stream's header names combat log version ";
  const std::string suffix =
      ", and fewer lines than inference needs have come. Feed more input or Close the session "
      "first";
  struct Row {
    std::string header;
    std::string message;
  } rows[] = {
      {"1/15 20:11:32.117  COMBAT_LOG_VERSION,9,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.13.6,"
       "PROJECT_ID,2\r\n",
       prefix + "9, which is not supported yet (classic logs need a layout of their own)" + suffix},
      {"10/24 18:44:25.983  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,10.0.2,"
       "PROJECT_ID,1\n",
       prefix + "20, which no built-in layout serves" + suffix},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header);
    Session s = New(CompanionOptions());
    EXPECT_TRUE(feed(s, headerless(3) + row.header + headerless(3)).Events.empty());
    base::Result<std::string> state = s.State();
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().Message(), row.message);
  }
}

TEST(SessionTest, InferenceAfter2000LinesWithoutHeader) {
  const std::string log = headerless(2000);
  const size_t last = log.rfind('\n', log.size() - 2) + 1;  // the 2000th line
  Session s = New(CompanionOptions());
  EXPECT_TRUE(feed(s, std::string_view(log).substr(0, last)).Events.empty());
  base::Result<std::string> state = s.State();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(),
            "session: no layout has been settled yet, so there is nothing resumable: the "
            "stream has presented no header and fewer than the lines inference needs. Feed "
            "more input or Close the session first");
  Output out = feed(s, std::string_view(log).substr(last));
  EXPECT_EQ(out.Events.size(), 2000u);
  EXPECT_EQ(out.Events.front().Line, 1);
  Health h = s.Health();
  EXPECT_TRUE(h.MissingHeader);
  EXPECT_EQ(h.Layout, "inferred");
  EXPECT_TRUE(h.LayoutInferred);
  EXPECT_EQ(h.Lines, 2000);
  EXPECT_TRUE(s.State().has_value());
}

// Long lines of many params without a header: the layout is inferred once
// the buffered lines hold 64 MiB, long before 2000 of them (each line of a
// hundred thousand params is held as its text and lexed one at a time).
TEST(SessionTest, InferenceOnceTheBufferedLinesHold64MiB) {
  std::string line = "7/28 20:00:00.000  SPELL_CAST_SUCCESS," + std::string(1'000'000 - 38, 'x');
  for (size_t i = 40; i < line.size(); i += 10) line[i] = ',';
  line += "\n";
  ASSERT_EQ(line.size(), 1'000'001u);
  const size_t needed = (kInferBytes + 999'999) / 1'000'000;  // 68 lines
  Session s = New(CompanionOptions());
  for (size_t i = 0; i + 1 < needed; i++) ASSERT_TRUE(feed(s, line).Events.empty());
  EXPECT_FALSE(s.State().has_value());
  Output out = feed(s, line);
  EXPECT_EQ(out.Events.size(), needed);
  EXPECT_EQ(out.Events.back().Line, static_cast<int64_t>(needed));
  EXPECT_TRUE(s.Health().LayoutInferred);
  EXPECT_TRUE(s.State().has_value());
}

// A session that keeps its lines until it is told their layout (it infers
// none), and one that has their layout from the start.
Session waitingForLayout() {
  Options opt = CompanionOptions();
  opt.Infer = false;
  return New(std::move(opt));
}

Session givenV16() {
  Options opt = CompanionOptions();
  opt.Layout = layout::RetailV16();
  return New(std::move(opt));
}

// Buffered lines are handed on as the lexer gave them, a line that keeps a
// carriage return included, and params whose quotes the lexer removed.
TEST(SessionTest, BufferedLinesAreHandedOnUnchanged) {
  const std::string log =
      "7/28 20:00:00.000  NOT_AN_EVENT,1,\"a, b\"\r\r\n"
      "junk without a stamp\r\n"
      "7/28 20:00:01.000  ALSO_UNKNOWN,\"quoted\",2\n"
      "7/28 20:00:02.000  SPELL_AURA_APPLIED,Player-1-0A,\"Aria \\\"the\\\" Bold\",0x511,0x0,"
      "Player-1-0A,\"Aria\"-Realm,0x511,0x0,1459,\"Arcane, Intellect\",64,BUFF\n";
  Session a = waitingForLayout();
  Session b = givenV16();
  Output fromBuffer = feed(a, log);
  Output more = close(a);
  fromBuffer.Events.insert(fromBuffer.Events.end(), more.Events.begin(), more.Events.end());
  Output direct = feed(b, log);
  ASSERT_EQ(fromBuffer.Events.size(), 4u);
  ASSERT_EQ(direct.Events.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fromBuffer.Events[i].Raw, direct.Events[i].Raw);
    EXPECT_EQ(fromBuffer.Events[i].Offset, direct.Events[i].Offset);
    EXPECT_EQ(fromBuffer.Events[i].Line, direct.Events[i].Line);
    EXPECT_EQ(fromBuffer.Events[i].Name, direct.Events[i].Name);
    EXPECT_EQ(fromBuffer.Events[i].Kind, direct.Events[i].Kind);
    EXPECT_EQ(fromBuffer.Events[i].Source, direct.Events[i].Source);
    EXPECT_EQ(fromBuffer.Events[i].Dest, direct.Events[i].Dest);
    EXPECT_EQ(fromBuffer.Events[i].Spell, direct.Events[i].Spell);
  }
  EXPECT_TRUE(fromBuffer.Events[0].Raw.view().ends_with("\r"));
  EXPECT_EQ(fromBuffer.Events[3].Kind, event::Kind::kAuraApplied);
  EXPECT_EQ(fromBuffer.Events[3].Source.Name, "Aria \"the\" Bold");
  EXPECT_EQ(fromBuffer.Events[3].Dest.Name, "Aria-Realm");
  EXPECT_EQ(fromBuffer.Events[3].Spell.Name, "Arcane, Intellect");
}

// Lines about 64 KiB long wait with their params placed in their text up
// to a length, and are lexed again past it; either way the buffered line
// reads as it does with a layout given, params that start near or past
// 64 KiB into the line included.
TEST(SessionTest, LongBufferedLinesAreHandedOnUnchanged) {
  const std::string head = "7/28 20:00:02.000  SPELL_AURA_APPLIED,Player-1-0A,\"";
  const std::string middle = "\",0x511,0x0,Player-1-0B,\"";
  const std::string tail = "\",0x511,0x0,1459,\"Arcane Intellect\",64,BUFF";
  // Where the destination's name starts in the line.
  const size_t line = 0xFFFE - tail.size() - 3;  // the longest line kept with its params
  for (const size_t at : {line, size_t{0xFFFF}, size_t{0x10000}, size_t{0x10100}}) {
    SCOPED_TRACE(at);
    const std::string name(at - head.size() - middle.size(), 'a');
    const std::string log = head + name + middle + "Bob" + tail + "\n";
    ASSERT_EQ(log.find("Bob"), at);
    Session a = waitingForLayout();
    Session b = givenV16();
    feed(a, log);
    Output fromBuffer = close(a);
    Output direct = feed(b, log);
    ASSERT_EQ(fromBuffer.Events.size(), 1u);
    ASSERT_EQ(direct.Events.size(), 1u);
    const event::Event& e = fromBuffer.Events[0];
    EXPECT_EQ(e.Kind, event::Kind::kAuraApplied);
    EXPECT_EQ(e.Source.Name, name);
    EXPECT_EQ(e.Dest.Name, "Bob");
    EXPECT_EQ(e.Spell.Name, "Arcane Intellect");
    EXPECT_EQ(e.AuraType, direct.Events[0].AuraType);
    EXPECT_EQ(e.Raw, direct.Events[0].Raw);
  }
}

TEST(SessionTest, HeaderOfUnknownVersionWhileInferring) {
  const std::string log = headerless(3) + Log().Header(9).Aura().Text();
  struct Row {
    bool infer;
    size_t events;  // by the feed, before Close
    std::string layout;
  } rows[] = {{false, 5, "retail-v16"}, {true, 0, "inferred"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.infer);
    Options opt = CompanionOptions();
    opt.Infer = row.infer;
    Session s = New(opt);
    Output out = feed(s, log);
    ASSERT_EQ(out.Events.size(), row.events);
    if (row.events > 0) {
      EXPECT_EQ(out.Events[3].Name, "COMBAT_LOG_VERSION");  // after the buffered lines
    }
    Output rest = close(s);
    EXPECT_EQ(out.Events.size() + rest.Events.size(), 5u);
    EXPECT_EQ(s.Health().Layout, row.layout);
    EXPECT_EQ(s.Health().MissingHeader, row.infer);
  }
}

TEST(SessionTest, CloseOfAnEmptySession) {
  Session s = New(CompanionOptions());
  Output out = close(s);
  EXPECT_TRUE(out.Events.empty());
  EXPECT_TRUE(out.Closed.empty());
  EXPECT_TRUE(s.Health().MissingHeader);
  EXPECT_EQ(s.Health().Layout, "inferred");
}

TEST(SessionTest, LaterHeadersRestartTheLog) {
  Log log;
  log.Header().Pull(5).Hit();
  const size_t first = log.Text().size();
  log.Header().Pull(5).Hit();
  const size_t second = log.Text().size();
  log.Header();
  Session s = New(CompanionOptions());
  Output a = feed(s, std::string_view(log.Text()).substr(0, first));
  EXPECT_TRUE(a.Closed.empty());
  EXPECT_GT(s.Units().Size(), 1u);
  Output b = feed(s, std::string_view(log.Text()).substr(first, second - first));
  ASSERT_EQ(b.Closed.size(), 1u);  // the trash fight open at the header
  EXPECT_EQ(b.Closed[0].Fight.EndOffset, static_cast<int64_t>(first));
  EXPECT_EQ(s.Health().HeaderRestarts, 1);
  feed(s, std::string_view(log.Text()).substr(second));
  EXPECT_EQ(s.Health().HeaderRestarts, 2);
  EXPECT_EQ(s.Units().Size(), 1u);  // only the player carried over
  EXPECT_NE(s.Units().Find(testlog::kMe.GUID), nullptr);
}

// A report that starts inside a log gets its layout handed in; the first
// header of its stream is then a real restart when lines came before it,
// and closes the fight open at it.
TEST(SessionTest, FirstHeaderAfterLinesOfAHandedInLayoutIsARestart) {
  Options opt = CompanionOptions();
  opt.Layout = layout::RetailV22();
  {
    Session s = New(opt);
    Log log;
    log.Start().Wait(500).Pull(3);
    const size_t cut = log.Text().size();
    log.Header().Aura();
    Output out = feed(s, log.Text());
    ASSERT_EQ(out.Closed.size(), 1u);
    EXPECT_EQ(out.Closed[0].Fight.Kind, "encounter");
    EXPECT_EQ(out.Closed[0].Fight.EndOffset, static_cast<int64_t>(cut));
    EXPECT_EQ(s.Health().HeaderRestarts, 1);
  }
  {
    Session s = New(opt);
    feed(s, Log().Header().Pull(2).Text());
    EXPECT_EQ(s.Health().HeaderRestarts, 0);  // the stream's own first line
  }
}

// Without a handed-in layout, the stream's first header is no restart,
// whatever lines came before it: a line of junk, or lines that waited for
// inference; the second header is.
TEST(SessionTest, FirstHeaderOfTheStreamIsNoRestart) {
  struct Row {
    const char* name;
    std::string before;
    int64_t want;
  } rows[] = {
      {"junk first", "not a combat log line\n", 0},
      {"lines that waited for a header", Log().Pull(2).Text(), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Session s = New(CompanionOptions());
    feed(s, r.before + Log().Header().Pull(2).Text());
    close(s);
    EXPECT_EQ(s.Health().HeaderRestarts, r.want);
    Session twice = New(CompanionOptions());
    feed(twice, r.before + Log().Header().Pull(2).Header().Text());
    close(twice);
    EXPECT_EQ(twice.Health().HeaderRestarts, r.want + 1);
  }
}

TEST(SessionTest, QuietClosesAnEndedEncounterAfterTenSeconds) {
  Log log;
  log.Header().Encounter(5);
  Session s = New(CompanionOptions());
  EXPECT_TRUE(feed(s, log.Text()).Closed.empty());
  EXPECT_TRUE(s.Quiet(std::chrono::milliseconds(9900)).Closed.empty());
  Output out = s.Quiet(std::chrono::seconds(10));
  ASSERT_EQ(out.Closed.size(), 1u);
  EXPECT_EQ(out.Closed[0].Fight.Index, 1);
  EXPECT_EQ(out.Closed[0].Fight.EndOffset, static_cast<int64_t>(log.Text().size()));
  EXPECT_EQ(out.Closed[0].Summary.FightIndex, 1);
  EXPECT_EQ(out.Consumed, 0);
  EXPECT_TRUE(close(s).Closed.empty());

  Session trash = New(CompanionOptions());
  feed(trash, Log().Header().Pull(5).Text());
  EXPECT_TRUE(trash.Quiet(std::chrono::hours(1)).Closed.empty());
  EXPECT_EQ(close(trash).Closed.size(), 1u);
}

TEST(SessionTest, SnapshotsDoNotChangeTheClosedFight) {
  Log log;
  log.Header().Aura().Encounter(6).Wait(3000).Aura();
  Session plain = New(CompanionOptions());
  EXPECT_FALSE(plain.Snapshot().has_value());
  Output p = feed(plain, log.Text());
  ASSERT_EQ(p.Closed.size(), 1u);

  Session watched = New(CompanionOptions());
  std::vector<Closed> closed;
  size_t pos = 0;
  int snapshots = 0;
  while (pos < log.Text().size()) {
    size_t nl = log.Text().find('\n', pos) + 1;
    Output o = feed(watched, std::string_view(log.Text()).substr(pos, nl - pos));
    for (Closed& c : o.Closed) closed.push_back(std::move(c));
    if (auto snap = watched.Snapshot()) {
      ++snapshots;
      EXPECT_TRUE(snap->first.InProgress);
    }
    pos = nl;
  }
  EXPECT_GT(snapshots, 5);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(sessionrun::FightJSON(closed[0]), sessionrun::FightJSON(p.Closed[0]));
  EXPECT_EQ(closed[0].Events.size(), p.Closed[0].Events.size());
  EXPECT_FALSE(closed[0].Events.empty());
}

// The game now and then writes an amount below zero. Every figure of the
// summary counts it as 0 (no negative damage, healing, threat, power or
// rate anywhere), while the fight's events, which its events file is
// written from, keep it as the log wrote it.
TEST(SessionTest, NegativeAmountsCountAsZeroInTheSummaryOnly) {
  const logwriter::Writer w(layout::RetailV22());
  const logwriter::Unit me = testlog::kMe, boss = testlog::kBoss;
  const logwriter::Block b{.InfoGUID = me.GUID, .CurrentHP = 100000, .MaxHP = 100000};
  base::Time t = base::Time::FromCivil(2024, 7, 28, 20, 0, 0, 0, -240);
  std::string log;
  auto add = [&](const std::string& line) {
    log += line + "\n";
    t = t.Add(std::chrono::milliseconds(500));
  };
  add(w.Header(t, 22, true, "11.0.2", 1));
  add(w.EncounterStart(t, 2898, "Sikran", 16, 20, 2657));
  add(w.Damage(t, "SPELL_DAMAGE", me, boss, testlog::kBolt, b, {.Amount = 1000}));
  add(w.Damage(t, "SPELL_DAMAGE", me, boss, testlog::kBolt, b, {.Amount = -3990}));
  add(w.Damage(t, "SPELL_DAMAGE", me, boss, testlog::kBolt, b,
               {.Amount = 500, .Resisted = -70, .Blocked = -80}));
  add(w.Damage(t, "SWING_DAMAGE", me, boss, {}, b, {.Amount = -200}));
  add(w.Damage(t, "SWING_DAMAGE_LANDED", me, boss, {}, b, {.Amount = -150}));
  add(w.Damage(t, "SPELL_DAMAGE", boss, me, {1, "Slam", 1}, b, {.Amount = -600}));
  add(w.Healing(t, "SPELL_HEAL", me, me, {2061, "Flash Heal", 2}, b, {.Amount = -400}));
  add(w.Healing(t, "SPELL_HEAL", me, me, {2061, "Flash Heal", 2}, b,
                {.Amount = 300, .Overheal = -200, .Absorbed = -50}));
  add(w.Energize(t, "SPELL_ENERGIZE", me, me, {5, "Mana Tide", 8}, b, -30, -5, 0, 50000));
  add(w.Absorbed(t, boss, me, logwriter::Spell{1, "Slam", 1}, me, {17, "Power Word: Shield", 2},
                 -1185, 12341, false));
  add(w.EncounterEnd(t, 2898, "Sikran", 16, 20, true, 5000));

  Session s = New(CompanionOptions());
  EXPECT_TRUE(feed(s, log).Closed.empty());
  Output out = close(s);
  ASSERT_EQ(out.Closed.size(), 1u);
  const Closed& c = out.Closed[0];

  // No number below zero anywhere in the summary or the metric rows.
  const std::string json = sessionrun::FightJSON(c);
  std::vector<std::string> negative;
  std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& j,
                                                                            const std::string& at) {
    if (j.is_object()) {
      for (const auto& [k, v] : j.items()) walk(v, at + "." + k);
    } else if (j.is_array()) {
      for (const auto& v : j) walk(v, at + "[]");
    } else if (j.is_number() && j.get<double>() < 0) {
      negative.push_back(at + " " + j.dump());
    }
  };
  const size_t tab = json.find('\t');
  walk(nlohmann::json::parse(json.substr(tab + 1, json.rfind('\t') - tab - 1)), "summary");
  walk(nlohmann::json::parse(json.substr(json.rfind('\t') + 1)), "metrics");
  EXPECT_TRUE(negative.empty()) << ::testing::PrintToString(negative);

  // Each negative amount counted as 0, the rest as written.
  const summary::Summary& sum = c.Summary;
  ASSERT_FALSE(sum.DamageDone.empty());
  const summary::Actor& dealt = sum.DamageDone.front();
  EXPECT_EQ(dealt.GUID, me.GUID);
  EXPECT_EQ(dealt.Effective, 1500);
  ASSERT_FALSE(sum.Healing.empty());
  EXPECT_EQ(sum.Healing.front().Effective, 300);  // nothing of the shield, no -200 overhealing
  ASSERT_FALSE(sum.Threat.empty());
  EXPECT_EQ(sum.Threat.front().Threat, 1650);  // damage 1500, heals half of 300
  for (const summary::ResourceTrack& r : sum.Resources) EXPECT_EQ(r.Gained, 0) << r.GUID;

  // The events are kept as the log wrote them.
  std::vector<int64_t> amounts;
  for (const event::Event& ev : c.Events) {
    if (ev.Amount.V < 0) amounts.push_back(ev.Amount.V);
  }
  EXPECT_EQ(amounts, (std::vector<int64_t>{-3990, -200, -150, -600, -400, -30, -1185}));
}

TEST(SessionTest, HealthCountsBadLines) {
  Log log;
  log.Header()
      .Raw("7/28/2024 20:00:01.000-4  SPELL_NEW_THING,1,2")
      .Raw("garbage")
      .Raw("7/28/2024 20:00:02.000-4  SPELL_NEW_THING,1")
      .Raw("7/28/2024 20:00:03.000-4  SPELL_DAMAGE,1");
  Session s = New(CompanionOptions());
  feed(s, log.Text());
  close(s);
  EXPECT_EQ(ToJSON(s.Health()),
            R"({"engine_version":"0.6.5","layout":"retail-v22","layout_verified":true,)"
            R"("layout_inferred":false,"advanced_logging":true,"missing_header":false,)"
            R"("lines":5,"parse_errors":1,"unknown_events":{"SPELL_NEW_THING":2,"garbage":1},)"
            R"("dropped_lines":0,"clock_jumps":0,"year_rollovers":0,"header_restarts":0})");
}

// The real logs run through the session as the companion feeds them: no
// line is lost and the counters add up.
TEST(SessionTest, RealLogs) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  int files = 0;
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    ++files;
    SCOPED_TRACE(path.filename().string());
    const std::string log = reallogs::Read(path);

    Session s = New(CompanionOptions());
    int64_t events = 0, kinds[3] = {0, 0, 0}, kept = 0, closed = 0;
    auto take = [&](const Output& o) {
      events += static_cast<int64_t>(o.Events.size());
      for (const event::Event& ev : o.Events) {
        if (ev.Kind == event::Kind::kUnknown) kinds[0]++;
        if (ev.Kind == event::Kind::kParseError) kinds[1]++;
        if (ev.Kind == event::Kind::kHeader) kinds[2]++;
      }
      for (const Closed& c : o.Closed) {
        ++closed;
        kept += static_cast<int64_t>(c.Events.size());
        EXPECT_EQ(c.Fight.Index, closed);
        EXPECT_LE(c.Fight.StartOffset, c.Fight.EndOffset);
      }
    };
    for (size_t pos = 0; pos < log.size(); pos += 1 << 20) {
      base::Result<Output> o = s.Feed(std::string_view(log).substr(pos, 1 << 20), int64_t(pos));
      ASSERT_TRUE(o.has_value());
      take(*o);
    }
    take(close(s));
    Health h = s.Health();
    EXPECT_GT(h.Lines, 1000);
    EXPECT_EQ(h.Lines, events);
    int64_t unknown = 0;
    for (const auto& [name, n] : h.UnknownEvents) unknown += n;
    EXPECT_EQ(unknown, kinds[0]);
    EXPECT_EQ(h.ParseErrors, kinds[1]);
    EXPECT_EQ(h.HeaderRestarts, kinds[2] - 1);
    EXPECT_EQ(h.DroppedLines, 0);
    EXPECT_LE(kept, events);
    EXPECT_EQ(s.Offset(), static_cast<int64_t>(log.size()));
  }
  EXPECT_EQ(files, 3);
}

// The game appends to the same file across sessions, so one file can hold
// lines of two versions when a patch came between them. After a header of
// another version that no built-in layout serves, the lines are read with
// a layout inferred from them: the two logs back to back read as well as
// each alone. A header of the same version keeps the layout (the state can
// be saved at once).
TEST(SessionTest, AHeaderOfAnotherVersionInfersTheLayoutAgain) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  struct Run {
    Health health;
    int64_t fights = 0;
  };
  auto run = [](const std::string& log) {
    Session s = New(CompanionOptions());
    Run r;
    for (size_t pos = 0; pos < log.size(); pos += 1 << 20) {
      base::Result<Output> o = s.Feed(std::string_view(log).substr(pos, 1 << 20), int64_t(pos));
      EXPECT_TRUE(o.has_value());
      if (o) r.fights += static_cast<int64_t>(o->Closed.size());
    }
    r.fights += static_cast<int64_t>(close(s).Closed.size());
    r.health = s.Health();
    return r;
  };
  const std::vector<std::filesystem::path> files = reallogs::Files(dir);
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> logs;
  std::vector<Run> alone;
  for (const std::filesystem::path& path : files) {
    logs.push_back(reallogs::Read(path));
    alone.push_back(run(logs.back()));
  }
  for (size_t a = 0; a < logs.size(); ++a) {
    for (size_t b = 0; b < logs.size(); ++b) {
      if (a == b) continue;
      SCOPED_TRACE(files[a].filename().string() + " then " + files[b].filename().string());
      Run both = run(logs[a] + logs[b]);
      EXPECT_EQ(both.health.ParseErrors, alone[a].health.ParseErrors + alone[b].health.ParseErrors);
      EXPECT_EQ(both.health.Lines, alone[a].health.Lines + alone[b].health.Lines);
      EXPECT_EQ(both.health.HeaderRestarts,
                alone[a].health.HeaderRestarts + alone[b].health.HeaderRestarts + 1);
      EXPECT_EQ(both.fights, alone[a].fights + alone[b].fights);
    }
  }

  // Another header of the same version right after: no new inference.
  const std::string& first = logs[0];
  const size_t headerEnd = first.find('\n') + 1;
  Session s = New(CompanionOptions());
  feed(s, first);
  feed(s, std::string_view(first).substr(0, headerEnd));
  EXPECT_EQ(s.Health().HeaderRestarts, alone[0].health.HeaderRestarts + 1);
  EXPECT_TRUE(s.State().has_value());
}

}  // namespace
}  // namespace qv::session
