// The decoder over the real logs of the shared test data: every line gives
// exactly one event of a known kind, and nothing crashes. None of these
// logs has a built-in layout, so the layout is inferred from their first
// 2000 lines, as the session does; the failures are printed by message.
// Chosen lines are checked field by field against what the game wrote.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::event {
namespace {

TEST(RealLogs, EveryLineIsOneEvent) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const char* name : {"retail-9.0.2-v17-advanced.txt", "retail-10.0.2-v20-advanced-off.txt",
                           "retail-11.0.2-v21-stamps-with-year-and-zone.txt"}) {
    SCOPED_TRACE(name);
    std::string log = reallogs::Read(dir + "/" + name);
    ASSERT_FALSE(log.empty());
    base::Result<std::vector<lexer::Line>> lexed = reallogs::Lines(log);
    ASSERT_TRUE(lexed && !lexed->empty());
    const std::vector<lexer::Line>& lines = *lexed;
    const layout::Layout lay = reallogs::LayoutOf(lines);
    // Stamps without a year take it from the session's base time.
    Decoder d = NewDecoder(lay, base::Time::FromCivil(2021, 1, 1, 0, 0, 0, 0));
    std::map<std::string, int64_t> failures;
    std::map<Kind, int64_t> kinds;
    for (const lexer::Line& line : lines) {
      Event ev = d.Decode(line);
      ASSERT_LT(static_cast<int>(ev.Kind), kKinds);
      EXPECT_EQ(ev.Line, line.Number);
      EXPECT_EQ(ev.Offset, line.Offset);
      if (ev.Kind == Kind::kParseError) {
        EXPECT_FALSE(ev.Error.empty());
        EXPECT_EQ(ev.Raw, line.Raw);
        failures[ev.Error.str()]++;
      }
      if (ev.Kind == Kind::kUnknown) failures["unknown " + ev.Name.str()]++;
      kinds[ev.Kind]++;
    }
    int64_t total = 0;
    for (auto& [k, n] : kinds) total += n;
    EXPECT_EQ(total, static_cast<int64_t>(lines.size()));
    EXPECT_EQ(kinds[Kind::kHeader], 1 + (std::string(name).find("v17") != std::string::npos));
    std::cout << name << ": " << lines.size() << " lines, layout " << lay.Name << " (advanced "
              << lay.Advanced << "), " << kinds[Kind::kParseError] << " parse errors, "
              << kinds[Kind::kUnknown] << " unknown, " << kinds[Kind::kDamage] << " damage, "
              << kinds[Kind::kCombatantInfo] << " combatant info, clock jumps " << d.ClockJumps()
              << "\n";
    for (auto& [what, n] : failures) std::cout << "  " << n << "  " << what << "\n";
    EXPECT_GT(kinds[Kind::kDamage], total / 10);
    EXPECT_GT(kinds[Kind::kHeal] + kinds[Kind::kAuraApplied] + kinds[Kind::kCastSuccess],
              total / 10);
    // The inferred layout reads what the game writes: failures are rare
    // (v17's map-floor lines are names no layout knows) and every player
    // snapshot is read.
    EXPECT_LT((kinds[Kind::kParseError] + kinds[Kind::kUnknown]) * 200, total);
    EXPECT_GT(kinds[Kind::kCombatantInfo], 0);
    for (auto& [what, n] : failures)
      EXPECT_EQ(what.find("COMBATANT_INFO"), std::string::npos) << what;
  }
}

// The decoded events of a whole log by line number, read with the layout
// the session would pick for it.
struct Decoded {
  std::string log;  // the lines view it
  std::vector<lexer::Line> lines;
  std::vector<Event> events;
  layout::Layout lay;
};

Decoded decodeFile(const std::string& path, std::optional<layout::Layout> lay) {
  Decoded d;
  d.log = reallogs::Read(path);
  base::Result<std::vector<lexer::Line>> lexed = reallogs::Lines(d.log);
  if (!lexed || lexed->empty()) return d;
  d.lines = std::move(*lexed);
  d.lay = lay ? *lay : reallogs::LayoutOf(d.lines);
  Decoder dec = NewDecoder(d.lay, base::Time::FromCivil(2021, 1, 1, 0, 0, 0, 0));
  for (const lexer::Line& line : d.lines) d.events.push_back(dec.Decode(line));
  return d;
}

// Lines picked from the real logs, each read as the game meant it: the
// heal's healed-to-hit-points copy is not taken for overheal, the damage's
// base amount not for overkill, both miss forms pass their width check,
// absorbs stay specials, and names first seen after the 2000 lines that
// inference reads are still known.
TEST(RealLogs, InferredLayoutReadsRealLines) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  const Decoded v17 = decodeFile(dir + "/retail-9.0.2-v17-advanced.txt", {});
  const Decoded v20 = decodeFile(dir + "/retail-10.0.2-v20-advanced-off.txt", {});
  const Decoded v21 = decodeFile(dir + "/retail-11.0.2-v21-stamps-with-year-and-zone.txt", {});
  for (const Decoded* d : {&v17, &v20, &v21}) {
    ASSERT_FALSE(d->events.empty());
    EXPECT_EQ(d->lay.Name, "inferred");
    EXPECT_EQ(d->lay.Advanced, 17);  // all three: retail-v16's rows
  }
  auto at = [](const Decoded& d, int64_t number) -> const Event& {
    static const Event none;
    for (const Event& ev : d.events) {
      if (ev.Line == number) return ev;
    }
    ADD_FAILURE() << "no line " << number;
    return none;
  };

  // ...,4801,4801,235,0,nil: healed 4801 of which 235 overheal.
  const Event& heal = at(v20, 2131);
  EXPECT_EQ(heal.Name.view(), "SPELL_HEAL");
  ASSERT_EQ(heal.Kind, Kind::kHeal);
  EXPECT_EQ(heal.Total, (OptInt{4801, true}));
  EXPECT_EQ(heal.Amount, (OptInt{4801, true}));
  EXPECT_EQ(heal.Overheal, (OptInt{235, true}));
  EXPECT_EQ(heal.Effective(), 4566);

  // ...,3350,1674,-1,4,0,0,0,1,nil,nil: 3350 with base amount 1674.
  const Event& hit = at(v17, 145);
  ASSERT_EQ(hit.Kind, Kind::kDamage);
  EXPECT_EQ(hit.Amount, (OptInt{3350, true}));
  EXPECT_EQ(hit.BaseAmount, (OptInt{1674, true}));
  EXPECT_EQ(hit.Overkill, (OptInt{-1, true}));
  EXPECT_EQ(hit.School, (OptInt{4, true}));
  EXPECT_TRUE(hit.Critical.V);
  EXPECT_EQ(hit.Effective(), 3350);

  // The two miss forms: IMMUNE,nil and ABSORB,nil,14986,14539,1.
  const Event& immune = at(v20, 206);
  ASSERT_EQ(immune.Kind, Kind::kMissed) << immune.Error.view();
  EXPECT_EQ(immune.MissType.view(), "IMMUNE");
  const Event& absorb = at(v20, 136);
  ASSERT_EQ(absorb.Kind, Kind::kMissed) << absorb.Error.view();
  EXPECT_EQ(absorb.MissType.view(), "ABSORB");
  EXPECT_EQ(absorb.Amount, (OptInt{14986, true}));
  EXPECT_EQ(absorb.BaseAmount, (OptInt{14539, true}));
  EXPECT_TRUE(absorb.Critical.V);

  // DAMAGE_SPLIT under retail-v16's rows: DAMAGE + "_SPLIT".
  const Event& split = at(v20, 729);
  ASSERT_EQ(split.Kind, Kind::kDamageSplit) << split.Error.view();
  EXPECT_EQ(split.Spell.ID, 108446);
  EXPECT_EQ(split.Absorbed, (OptInt{366, true}));

  // A shield's absorb of 19 params: no spell of the attacker.
  const Event& shield = at(v17, 4129);
  ASSERT_EQ(shield.Kind, Kind::kAbsorbed) << shield.Error.view();
  EXPECT_EQ(shield.ExtraSpell.ID, 235450);
  EXPECT_EQ(shield.Amount, (OptInt{238, true}));
  EXPECT_EQ(shield.Total, (OptInt{343, true}));

  // Names that the first 2000 lines do not hold.
  EXPECT_EQ(at(v20, 5762).Kind, Kind::kPartyKill);
  const Event& end = at(v20, 10079);
  ASSERT_EQ(end.Kind, Kind::kArenaMatchEnd);
  EXPECT_EQ(end.Total, (OptInt{14, true}));
  const Event& drain = at(v21, 2293);
  ASSERT_EQ(drain.Kind, Kind::kEnergize) << drain.Error.view();
  EXPECT_EQ(drain.Amount, (OptInt{25, true}));
  EXPECT_EQ(drain.MaxPower, (OptInt{140, true}));
  const Event& dispel = at(v21, 2314);
  ASSERT_EQ(dispel.Kind, Kind::kDispel) << dispel.Error.view();
  EXPECT_EQ(dispel.ExtraSpell.ID, 408383);
  EXPECT_EQ(dispel.AuraType.view(), "DEBUFF");
}

// COMBATANT_INFO of 33 params: the v20 log's, with auras in pairs, read by
// the inferred layout; the 11.2 fragment's, with auras in triples, read by
// retail-v22 (behind a version-22 header) and by the inferred layout.
TEST(RealLogs, CombatantInfoOf33Params) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  const Decoded v20 = decodeFile(dir + "/retail-10.0.2-v20-advanced-off.txt", {});
  ASSERT_FALSE(v20.events.empty());
  EXPECT_EQ(v20.lay.Combatant, layout::Combatant33());
  const Event& dk = v20.events[85];  // line 86
  ASSERT_EQ(dk.Kind, Kind::kCombatantInfo) << dk.Error.view();
  ASSERT_NE(dk.Combatant, nullptr);
  EXPECT_EQ(dk.Combatant->SpecID, 251);  // Frost
  EXPECT_EQ(dk.Combatant->Gear.size(), 18u);
  EXPECT_EQ(dk.Combatant->ItemLevel, 424);
  EXPECT_EQ(dk.Combatant->Stats.at("armor"), 7259);
  ASSERT_EQ(dk.Combatant->Auras.size(), 8u);
  EXPECT_EQ(dk.Combatant->Auras[0].SpellID, 377098);
  EXPECT_EQ(dk.Combatant->Auras[7].SourceGUID.view(), "Player-4184-002288AF");
  EXPECT_EQ(dk.Combatant->Auras[7].SpellID, 21562);

  const std::string fragment = dir + "/../real-fragments/retail-11.2.0-v22-widths-no-header.txt";
  for (const std::optional<layout::Layout>& lay :
       {std::optional<layout::Layout>(layout::RetailV22()), std::optional<layout::Layout>()}) {
    const Decoded d = decodeFile(fragment, lay);
    SCOPED_TRACE(d.lay.Name);
    ASSERT_FALSE(d.events.empty());
    int64_t read = 0;
    for (const Event& ev : d.events) {
      EXPECT_NE(ev.Kind, Kind::kParseError) << ev.Error.view();
      if (ev.Name.view() == "COMBATANT_INFO") {
        ASSERT_EQ(ev.Kind, Kind::kCombatantInfo);
        EXPECT_GT(ev.Combatant->SpecID, 0);
        EXPECT_FALSE(ev.Combatant->Gear.empty());
        read++;
      }
    }
    EXPECT_EQ(read, 6);
    const Event& priest = d.events[1];  // line 2
    ASSERT_EQ(priest.Kind, Kind::kCombatantInfo);
    EXPECT_EQ(priest.Combatant->SpecID, 257);  // Holy
    ASSERT_EQ(priest.Combatant->Auras.size(), 5u);
    EXPECT_EQ(priest.Combatant->Auras[0].SourceGUID.view(), "Player-11-0E26FE42");
    EXPECT_EQ(priest.Combatant->Auras[0].SpellID, 432430);
    EXPECT_EQ(priest.Combatant->Auras[4].SpellID, 6673);
  }
}

}  // namespace
}  // namespace qv::event
