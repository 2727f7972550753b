// The whole engine over small logs written with the test log writer: each
// log runs through a session, and chosen fields of its closed fights are
// checked against values worked out by hand from the lines below.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "logs/engine/session/fixture_test.h"
#include "logs/engine/session/session.h"
#include "testing/logwriter/logwriter.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::session {
namespace {

using logwriter::Block;
using logwriter::Hit;
using logwriter::Spell;
using logwriter::Unit;

// The comments after these three name the specs that the tests hand to Combatant as 250, 270 and
// 62; the units themselves carry no spec.
const Unit kAria{"Player-1-0000000A", "Aria-Realm", 0x511, 0};  // Blood tank
const Unit kBran{"Player-1-0000000B", "Bran-Realm", 0x511, 0};  // Mistweaver
const Unit kCara{"Player-1-0000000C", "Cara-Realm", 0x511, 0};  // Arcane
// An empty unit serves as the target of SPELL_CAST_START lines, which are written here before the
// cast has landed on anyone.
const Unit kNone{};

// The last value is the school; Damage and Tick copy it into the hit, so the spell's fields and
// the hit's agree.
const Spell kStrike{49998, "Death Strike", 1};
const Spell kArcaneBlast{30451, "Arcane Blast", 64};
const Spell kVivify{116670, "Vivify", 8};
const Spell kKick{2139, "Counterspell", 64};
const Spell kDetox{115450, "Detox", 8};

// A log under retail-v22 with advanced logging; times are milliseconds
// after the header.
class Fixture {
 public:
  // The header has to be the first line of the text, so the constructor writes it before a test
  // can add an event.
  Fixture() : w_(layout::RetailV22()) { add(w_.Header(t0_, 22, true, "11.0.2", 1)); }

  // The encounter's fields are kept so that End can repeat them. Call Start before End, and finish
  // one encounter before starting the next, since only the latest is remembered.
  void Start(int64_t ms, int64_t id, std::string_view name, int64_t difficulty, int64_t size) {
    add(w_.EncounterStart(at(ms), id, name, difficulty, size, 2657));
    id_ = id;
    name_ = std::string(name);
    difficulty_ = difficulty;
    size_ = size;
  }
  void End(int64_t ms, bool kill) {
    // The last argument counts from the header, not from Start. Warden Kelthas starts at 1000 and
    // ends at 13000, so 13000 is written here, while the summary is expected to last 12000, the
    // distance between the two stamps.
    add(w_.EncounterEnd(at(ms), id_, name_, difficulty_, size_, kill, ms));
  }
  // Two items of item levels `a` and `b`; the second has no enchants or
  // gems.
  void Combatant(int64_t ms, const Unit& u, int64_t spec, int64_t a, int64_t b) {
    // The item level is the second value of each item. Levels 600 and 610 give the roster an
    // average of 605; two zeros leave the gear without a usable level, and the roster then falls
    // back to the advanced blocks.
    std::string gear =
        base::Sprintf("[(212001,%d,(7340),(10355,1520),(213746)),(212002,%d,(),(10355),())]", a, b);
    add(w_.CombatantInfo(at(ms), u.GUID, 1, spec, "[(94858,123631,1)]", "(0,0,0,0)", gear, "[]",
                         3000));
  }
  // The amount includes the overkill but not the absorbed part: 8000 with 2000 overkill counts as
  // 6000 damage, while 5000 with 1000 absorbed stays 5000. An overkill of -1 means there was none.
  void Damage(int64_t ms, const Unit& src, const Unit& dst, const Spell& s, int64_t amount,
              int64_t overkill = -1, int64_t absorbed = 0, const Block& b = Block{}) {
    add(w_.Damage(
        at(ms), "SPELL_DAMAGE", src, dst, s, b,
        Hit{.Amount = amount, .Overkill = overkill, .School = s.School, .Absorbed = absorbed}));
  }
  void Tick(int64_t ms, const Unit& src, const Unit& dst, const Spell& s, int64_t amount) {
    add(w_.Damage(at(ms), "SPELL_PERIODIC_DAMAGE", src, dst, s, Block{},
                  Hit{.Amount = amount, .School = s.School}));
  }
  // A hit that a shield swallowed whole is logged as a miss of type ABSORB. It still counts as a
  // hit on the player and adds to the absorbed sum, but adds no damage.
  void Absorbed(int64_t ms, const Unit& src, const Unit& dst, const Spell& s, int64_t amount) {
    add(w_.Missed(at(ms), "SPELL_MISSED", src, dst, s, "ABSORB", amount));
  }
  // The amount includes the overheal, so 6000 with 1000 overheal is 5000 of healing done.
  void Heal(int64_t ms, const Unit& src, const Unit& dst, const Spell& s, int64_t amount,
            int64_t overheal) {
    add(w_.Healing(at(ms), "SPELL_HEAL", src, dst, s, Block{},
                   logwriter::Heal{.Total = amount, .Amount = amount, .Overheal = overheal}));
  }
  void Cast(int64_t ms, std::string_view name, const Unit& src, const Unit& dst, const Spell& s) {
    add(w_.Cast(at(ms), name, src, dst, s, Block{}));
  }
  void Aura(int64_t ms, std::string_view name, const Unit& src, const Unit& dst, const Spell& s) {
    add(w_.Aura(at(ms), name, src, dst, s, "DEBUFF"));
  }
  // `s` is the spell that was used, the kick or the dispel, and `extra` the one it acted on.
  // Swapping them would credit the wrong mechanic.
  void OnSpell(int64_t ms, std::string_view name, const Unit& src, const Unit& dst, const Spell& s,
               const Spell& extra, std::string_view auraType = {}) {
    add(w_.SpellOnSpell(at(ms), name, src, dst, s, extra, auraType));
  }
  void Died(int64_t ms, const Unit& u) { add(w_.Death(at(ms), "UNIT_DIED", u)); }

  // A block showing `u` at `hp` of `max` health.
  static Block Health(const Unit& u, int64_t hp, int64_t max) {
    // The GUID decides whose health the block reports, and that may be the source or the target of
    // the line. Onyxia's test uses both.
    Block b;
    b.InfoGUID = u.GUID;
    b.CurrentHP = hp;
    b.MaxHP = max;
    // This level is what the roster shows as item level for a player whose gear gives none, hence
    // Cara's 80.
    b.Level = 80;
    return b;
  }

  // The fights the session closes over the whole log.
  std::vector<Closed> Run() const {
    // Each call starts a new session over the same text, so running a fixture twice does not carry
    // state over.
    Session s = New(testlog::CompanionOptions());
    std::vector<Closed> out;
    base::Result<Output> fed = s.Feed(text_, 0);
    // A failed ASSERT returns without a value, which a function returning a vector cannot do;
    // hence EXPECT, with a separate check before the result is used.
    EXPECT_TRUE(fed.has_value());
    if (fed) out = std::move(fed->Closed);
    // Fights may come out of Feed or only out of Close, once no more text can follow, so both
    // lists are joined in that order.
    base::Result<Output> closed = s.Close();
    EXPECT_TRUE(closed.has_value());
    if (closed)
      for (Closed& c : closed->Closed) out.push_back(std::move(c));
    return out;
  }

  base::Time At(int64_t ms) const { return at(ms); }

 private:
  base::Time at(int64_t ms) const { return t0_.Add(std::chrono::milliseconds(ms)); }
  void add(const std::string& line) {
    text_ += line;
    text_ += '\n';
  }

  logwriter::Writer w_;
  // A fixed start makes every stamp the same on each run. All event times are this instant plus
  // the test's milliseconds.
  base::Time t0_ = base::Time::FromCivil(2024, 7, 28, 20, 0, 0, 0, -240);
  std::string text_;
  int64_t id_ = 0, difficulty_ = 0, size_ = 0;
  std::string name_;
};

// The pointer leads into the summary's own roster, so it is good only while that summary lives and
// its roster is unchanged. Null means the player has no row.
const summary::RosterRow* rosterRow(const summary::Summary& s, std::string_view guid) {
  for (const summary::RosterRow& r : s.Roster)
    if (r.GUID == guid) return &r;
  return nullptr;
}

// Null means that no row exists for the spell. A mechanic that hit nobody can still have a row,
// with an empty player list.
const summary::MechanicRow* mechanic(const summary::Summary& s, int64_t spell) {
  for (const summary::MechanicRow& r : s.Mechanics.Rows)
    if (r.SpellID == spell) return &r;
  return nullptr;
}

// One string lets a single comparison cover the names, bounds, order and number of phases. A
// summary without phases gives an empty string.
std::string phases(const summary::Summary& s) {
  std::string out;
  for (const summary::Phase& p : s.Phases)
    out += base::Sprintf("%s %d-%d;", p.Name, p.StartMS, p.EndMS);
  return out;
}

// Warden Kelthas (9001): an avoidable lash that kills Cara, an interrupt
// mechanic whose first cast is kicked, a dispel debuff, a phase started
// by the interrupt spell's cast, and the roster of three players.
TEST(EndToEnd, WardenKelthas) {
  const Unit boss{"Creature-0-1-2-3-170001-0000000001", "Warden Kelthas", 0x10a48, 0};
  const Spell lash{334660, "Anima Lash", 32};
  const Spell surge{334653, "Anima Surge", 32};
  const Spell wrack{321038, "Wrack Soul", 32};
  Fixture f;
  // The fight starts 1000 after the header, so offsets in the summary are 1000 less than the times
  // written here: the lash at 4000 is expected at 3000.
  f.Start(1000, 9001, "Warden Kelthas", 16, 20);
  f.Combatant(1000, kAria, 250, 600, 610);
  f.Combatant(1000, kBran, 270, 590, 590);
  f.Combatant(1000, kCara, 62, 0, 0);                    // no item counts: level from the blocks
  f.Cast(2000, "SPELL_CAST_START", boss, kNone, surge);  // Phase 2
  // It falls between the cast's start at 2000 and the kick at 2500. The interrupt mechanic leaves
  // it out, yet Aria's damage taken includes it.
  f.Damage(2200, boss, kAria, surge, 4000);              // of the kicked cast
  f.OnSpell(2500, "SPELL_INTERRUPT", kCara, boss, kKick, surge);
  f.Damage(3000, boss, kAria, lash, 5000, -1, 1000);
  f.Damage(3000, kAria, boss, kStrike, 1000, -1, 0, Fixture::Health(kAria, 90000, 100000));
  // Besides the damage, this line carries the only block about Cara, from which her item level
  // must come.
  f.Damage(3500, kCara, boss, kArcaneBlast, 20000, -1, 0, Fixture::Health(kCara, 50000, 50000));
  f.Damage(4000, boss, kCara, lash, 8000, 2000);
  f.Died(4100, kCara);
  f.Absorbed(5000, boss, kAria, lash, 700);
  f.Heal(5500, kBran, kAria, kVivify, 6000, 1000);
  // A second start of the same spell must count as another cast without opening another phase.
  f.Cast(6000, "SPELL_CAST_START", boss, kNone, surge);
  f.Damage(7000, kAria, boss, kStrike, 1000);
  f.Cast(8000, "SPELL_CAST_SUCCESS", boss, kBran, surge);  // completes the 6000 cast
  // This lands after a cast that was completed, so it is the 3000 the interrupt mechanic is
  // charged with.
  f.Damage(8500, boss, kBran, surge, 3000);
  f.Aura(9000, "SPELL_AURA_APPLIED", boss, kAria, wrack);
  f.Aura(9000, "SPELL_AURA_APPLIED", boss, kBran, wrack);
  f.OnSpell(10000, "SPELL_DISPEL", kBran, kAria, kDetox, wrack, "DEBUFF");
  f.Aura(10000, "SPELL_AURA_REMOVED", boss, kAria, wrack);
  // Bran's debuff stays on after the failed attempt, and the tick at 11000 still adds its 1500 to
  // the mechanic.
  f.OnSpell(10500, "SPELL_DISPEL_FAILED", kBran, kBran, kDetox, wrack);
  f.Tick(11000, boss, kBran, wrack, 1500);
  f.End(13000, true);

  std::vector<Closed> closed = f.Run();
  ASSERT_EQ(closed.size(), 1u);
  const summary::Summary& s = closed[0].Summary;
  EXPECT_EQ(s.DurationMS, 12000);
  EXPECT_EQ(s.EncounterID, 9001);

  // Mechanics.
  ASSERT_TRUE(s.Mechanics.TableFound);
  // The log touches only three of these spells. The other rows come from the encounter's table,
  // which is why 334661 can be looked up below although nothing used it.
  ASSERT_EQ(s.Mechanics.Rows.size(), 5u);
  const summary::MechanicRow* l = mechanic(s, 334660);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->Players.size(), 2u);
  EXPECT_EQ(l->Players[0].GUID, kCara.GUID);  // 6000 after the overkill
  EXPECT_EQ(l->Players[0].Damage, 6000);
  EXPECT_TRUE(l->Players[0].Killed);
  EXPECT_EQ(l->Players[0].FirstMS, 3000);
  EXPECT_EQ(l->Players[1].GUID, kAria.GUID);
  // One hit that dealt damage at 3000 and one fully absorbed at 5000. The absorbed sum is 1000
  // from the first plus 700 from the second.
  EXPECT_EQ(l->Players[1].Hits, 2);
  EXPECT_EQ(l->Players[1].Damage, 5000);
  EXPECT_EQ(l->Players[1].Absorbed, 1700);
  EXPECT_FALSE(l->Players[1].Killed);
  EXPECT_EQ(l->Players[1].LastMS, 4000);
  const summary::MechanicRow* i = mechanic(s, 334653);
  ASSERT_NE(i, nullptr);
  // The SPELL_CAST_SUCCESS at 8000 belongs to the start at 6000; counted by itself it would make
  // three.
  EXPECT_EQ(i->Casts, 2);
  EXPECT_EQ(i->Stopped, 1);
  EXPECT_EQ(i->Damage, 3000);  // the 4000 of the kicked cast is left out
  const summary::MechanicRow* d = mechanic(s, 321038);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Applied, 2);
  EXPECT_EQ(d->Dispelled, 1);  // the failed dispel is none
  EXPECT_EQ(d->Damage, 1500);
  EXPECT_TRUE(mechanic(s, 334661)->Players.empty());
  // The cast at 2000 is 1000 into the fight, and the last phase runs to the fight's end.
  EXPECT_EQ(phases(s), "Phase 1 0-1000;Phase 2 1000-12000;");

  // Roster.
  ASSERT_EQ(s.Roster.size(), 3u);
  const summary::RosterRow* aria = rosterRow(s, kAria.GUID);
  const summary::RosterRow* bran = rosterRow(s, kBran.GUID);
  const summary::RosterRow* cara = rosterRow(s, kCara.GUID);
  ASSERT_TRUE(aria && bran && cara);
  EXPECT_EQ(aria->Class, "Death Knight");
  EXPECT_EQ(aria->Spec, "Blood");
  EXPECT_EQ(aria->Role, "tank");
  EXPECT_EQ(aria->ItemLevel, 605);
  EXPECT_EQ(aria->ItemLevelSource, "combatant_info");
  EXPECT_EQ(aria->DamageDone, 2000);
  // 4000 from the kicked surge plus 5000 from the lash, without the 1700 absorbed. Over 12 seconds
  // that gives 750 a second.
  EXPECT_EQ(aria->DamageTaken, 9000);
  EXPECT_EQ(aria->DTPS, 750);
  EXPECT_EQ(bran->Spec, "Mistweaver");
  EXPECT_EQ(bran->Role, "healer");
  EXPECT_EQ(bran->HealingDone, 5000);
  // 3000 from the completed surge plus the 1500 tick.
  EXPECT_EQ(bran->DamageTaken, 4500);
  EXPECT_EQ(cara->Role, "dps");
  EXPECT_EQ(cara->Deaths, 1);
  EXPECT_EQ(cara->DamageDone, 20000);
  EXPECT_EQ(cara->ItemLevel, 80);
  EXPECT_EQ(cara->ItemLevelSource, "advanced_logging");

  // Metric rows, in roster order.
  const std::vector<summary::MetricRow>& m = closed[0].Metrics;
  // Each player gets one row, and the role picks its metric: dtps for the tank, hps for the
  // healer, dps for the rest.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].PlayerGUID, kAria.GUID);
  EXPECT_EQ(m[0].Metric, "dtps");
  EXPECT_EQ(m[0].Value, 750);
  EXPECT_EQ(m[1].Metric, "hps");
  // EXPECT_EQ compares doubles exactly, so a value rounded to 417 or 416.67 would fail.
  EXPECT_EQ(m[1].Value, 5000 / 12.0);
  EXPECT_EQ(m[2].Metric, "dps");
  EXPECT_EQ(m[2].Value, 20000 / 12.0);
  EXPECT_EQ(m[2].ReportID, testlog::CompanionOptions().ReportID);
  EXPECT_EQ(m[2].EncounterID, 9001);
  EXPECT_EQ(m[2].Difficulty, 16);
  EXPECT_EQ(m[2].Size, 20);
  EXPECT_TRUE(m[2].Kill);
  EXPECT_EQ(m[2].DurationMS, 12000);
  // The date is the encounter's start, not the header's time or the end.
  EXPECT_EQ(m[2].Date, f.At(1000));
}

// Onyxia (1084): phases by the boss's health, the first at exactly 65 %.
TEST(EndToEnd, OnyxiaHealthPhases) {
  const Unit ony{"Creature-0-1-2-3-10184-0000000001", "Onyxia", 0x10a48, 0};
  const Unit whelp{"Creature-0-1-2-3-11262-0000000002", "Onyxian Whelp", 0xa48, 0};
  const Spell breath{18435, "Flame Breath", 4};
  Fixture f;
  f.Start(0, 1084, "Onyxia", 9, 40);
  f.Damage(1000, kCara, ony, kArcaneBlast, 100, -1, 0, Fixture::Health(ony, 80000, 100000));
  // The whelp stands at 10 % health. Were its block taken for the boss's, a later phase would
  // begin at 2000 instead of 3000.
  f.Damage(2000, kCara, whelp, kArcaneBlast, 100, -1, 0, Fixture::Health(whelp, 100, 1000));
  f.Damage(3000, kCara, ony, kArcaneBlast, 100, -1, 0, Fixture::Health(ony, 65000, 100000));
  // Here the block describes the source of the hit. At 64 % the boss is still in the second phase,
  // so no new one may start.
  f.Damage(4000, ony, kAria, breath, 7000, -1, 0, Fixture::Health(ony, 64000, 100000));
  f.Damage(8000, kCara, ony, kArcaneBlast, 100, -1, 0, Fixture::Health(ony, 38000, 100000));
  f.End(10000, false);

  std::vector<Closed> closed = f.Run();
  ASSERT_EQ(closed.size(), 1u);
  const summary::Summary& s = closed[0].Summary;
  EXPECT_EQ(phases(s), "Phase 1 0-3000;Phase 2 3000-8000;Phase 3 8000-10000;");
  const summary::MechanicRow* b = mechanic(s, 18435);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Players.size(), 1u);
  EXPECT_EQ(b->Players[0].Damage, 7000);
  // A wipe yields metric rows too, marked as no kill.
  EXPECT_FALSE(closed[0].Metrics.empty());
  EXPECT_FALSE(closed[0].Metrics[0].Kill);
}

// Kryxis (2360): the drain's ticks are both an avoidable mechanic (every
// tick) and the interrupt mechanic's effect (only ticks of casts not
// kicked).
TEST(EndToEnd, KryxisDrain) {
  const Unit boss{"Creature-0-1-2-3-165066-0000000001", "Kryxis the Voracious", 0x10a48, 0};
  const Spell drain{319654, "Hungering Drain", 32};
  // The ticks have the cast's name but an id of their own, and mechanics are looked up by id.
  const Spell tick{319655, "Hungering Drain", 32};
  const Spell headbutt{319650, "Vicious Headbutt", 1};
  Fixture f;
  f.Start(0, 2360, "Kryxis the Voracious", 16, 20);
  f.Cast(1000, "SPELL_CAST_START", boss, kNone, drain);
  f.Tick(2000, boss, kAria, tick, 1000);
  f.Tick(3000, boss, kAria, tick, 1000);
  f.Cast(4000, "SPELL_CAST_SUCCESS", boss, kAria, drain);
  f.Cast(6000, "SPELL_CAST_START", boss, kNone, drain);
  f.Tick(6500, boss, kAria, tick, 1000);
  f.OnSpell(7000, "SPELL_INTERRUPT", kCara, boss, kKick, drain);
  // A late tick, after the kick at 7000, still belongs to the stopped cast. Together with the one
  // at 6500 it is kept out of the interrupt mechanic.
  f.Tick(7200, boss, kAria, tick, 500);
  f.Damage(8000, boss, kAria, headbutt, 4000);
  f.Damage(8000, kAria, boss, kStrike, 100);
  f.End(10000, false);

  std::vector<Closed> closed = f.Run();
  ASSERT_EQ(closed.size(), 1u);
  const summary::Summary& s = closed[0].Summary;
  const summary::MechanicRow* i = mechanic(s, 319654);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->Casts, 2);
  EXPECT_EQ(i->Stopped, 1);
  // Only the two ticks of the first cast, 1000 each.
  EXPECT_EQ(i->Damage, 2000);
  const summary::MechanicRow* t = mechanic(s, 319655);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Players.size(), 1u);
  EXPECT_EQ(t->Players[0].Hits, 4);
  // All four ticks count here, whether or not the cast was kicked: three of 1000 and one of 500.
  EXPECT_EQ(t->Players[0].Damage, 3500);
  EXPECT_EQ(mechanic(s, 319650)->Players.at(0).Damage, 4000);
  EXPECT_TRUE(s.Phases.empty());  // the table has none
}

// A trash pull: no table, no phases, no metric rows, but a roster.
TEST(EndToEnd, TrashOnly) {
  const Unit mob{"Creature-0-1-2-3-100-0000000009", "Gnasher", 0xa48, 0};
  Fixture f;
  // No Start is written, so these five hits must be gathered into a fight without any encounter
  // lines.
  for (int64_t t = 1000; t <= 5000; t += 1000) f.Damage(t, kCara, mob, kArcaneBlast, 1000);
  f.Died(5100, mob);

  std::vector<Closed> closed = f.Run();
  ASSERT_EQ(closed.size(), 1u);
  const summary::Summary& s = closed[0].Summary;
  EXPECT_EQ(closed[0].Fight.Kind, "trash");
  EXPECT_FALSE(s.Mechanics.TableFound);
  EXPECT_TRUE(s.Mechanics.Rows.empty());
  EXPECT_TRUE(s.Phases.empty());
  EXPECT_TRUE(closed[0].Metrics.empty());
  ASSERT_EQ(s.Roster.size(), 1u);
  EXPECT_EQ(s.Roster[0].DamageDone, 5000);
  EXPECT_EQ(s.Roster[0].Role, "dps");
  // Five hits leave four gaps of 1000, and 1500 is added once: 5500 in all.
  EXPECT_EQ(s.Roster[0].ActiveMS, 1500 + 4 * 1000);
}

// The real logs hold no encounter with a table, and their layouts are
// inferred: the roster's item levels come from COMBATANT_INFO where the log
// has it and else from the advanced blocks, its percentages stay in range
// and every row names a known role.
TEST(EndToEnd, RealLogsRosterFromAdvancedBlocks) {
  std::string why;
  const std::filesystem::path dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  int64_t fromBlocks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Binary mode hands the session the file's bytes as they are, line endings included.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Session s = New(testlog::CompanionOptions());
    std::vector<Closed> closed;
    base::Result<Output> fed = s.Feed(ss.str(), 0);
    ASSERT_TRUE(fed.has_value());
    closed = std::move(fed->Closed);
    base::Result<Output> rest = s.Close();
    ASSERT_TRUE(rest.has_value());
    for (Closed& c : rest->Closed) closed.push_back(std::move(c));
    for (const Closed& c : closed) {
      const summary::Summary& sum = c.Summary;
      EXPECT_FALSE(sum.Mechanics.TableFound);
      EXPECT_TRUE(sum.Phases.empty());
      // An encounter has one metric row for each roster row; any other fight has none.
      EXPECT_EQ(c.Metrics.size(), c.Fight.IsEncounter() ? sum.Roster.size() : 0u);
      for (const summary::RosterRow& r : sum.Roster) {
        SCOPED_TRACE(r.GUID);
        EXPECT_TRUE(r.Role == "tank" || r.Role == "healer" || r.Role == "dps");
        EXPECT_GE(r.ActivityPct, 0);
        EXPECT_LE(r.ActivityPct, 100);
        if (r.ItemLevelSource == "advanced_logging") {
          ++fromBlocks;
          EXPECT_GT(r.ItemLevel, 0);
        }
      }
    }
  }
  // The count runs over all logs together. It fails the test if no row took its level from a
  // block, which would leave the check above unused.
  EXPECT_GT(fromBlocks, 0);
}

}  // namespace
}  // namespace qv::session
