/*
 * Builds small fights out of made-up events, folds them through an `Accumulator` and checks the
 * damage, healing and threat rows of its snapshot. Most tests call `raid` for a registry, `ev` for
 * the events and `run` to add them in the order given and take one snapshot; `find` then picks a
 * unit's row, and `json` turns a row into text where the key order and the omitted keys matter.
 * The pet test drives the accumulator by hand, because its registry has to change between events.
 * Each test makes its own registry and accumulator, so no state passes from one test to the next.
 */
#include "logs/engine/summary/damage.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "logs/engine/summary/accumulator.h"
#include "testing/eventfix/eventfix.h"

namespace qv::summary {
namespace {

using event::Kind;
using event::Text;
using eventfix::At;
using eventfix::Ev;

constexpr uint32_t kRaidPlayer = 0x514;  // raid, friendly, player
constexpr uint32_t kRaidPet = 0x1114;    // raid, friendly, pet
constexpr uint32_t kHostileNPC = 0xa48;  // hostile creature

const char* const kHunter = "Player-1-00000002";
const char* const kMage = "Player-1-00000001";
const char* const kWolf = "Pet-0-1-1-1-165189-0100000001";
const char* const kBoss = "Creature-0-1-1-1-2000-0000000001";

// Restores a registry that already knows the four units, so events can leave names blank and rows
// still show "Bren" or "Kryxis". The wolf's owner is what moves its damage and healing to the
// hunter. Only the hunter has a class, so of these units only its rows have a `class` key in JSON.
Registry raid() {
  units::Unit hunter{.GUID = kHunter, .Name = "Bren", .Kind = units::Kind::kPlayer};
  hunter.Class = "Hunter";
  units::Unit mage{.GUID = kMage, .Name = "Aria", .Kind = units::Kind::kPlayer};
  units::Unit wolf{.GUID = kWolf, .Name = "Wolf", .Kind = units::Kind::kPet};
  wolf.OwnerGUID = kHunter;
  units::Unit boss{.GUID = kBoss, .Name = "Kryxis", .Kind = units::Kind::kCreature};
  return units::RestoreRegistry({}, units::State{{hunter, mage, wolf, boss}});
}

// The flags the log gives each unit of the raid.
uint32_t flagsOf(std::string_view guid) {
  if (guid == kBoss) return kHostileNPC;
  if (guid == kWolf) return kRaidPet;
  // Sources without a unit get no flags at all, so they are on neither side. That keeps the fall
  // in the null GUID test from counting as same-side damage, which would drop it from damage done.
  if (guid.empty() || guid == "0000000000000000") return 0;
  // Any GUID not named above lands here. The players of the sorting test rely on it, and the imp
  // of the pet test also bites with these flags although its summon carries pet flags.
  return kRaidPlayer;
}

// An event of `kind` at `ms` between two units of the raid.
Event ev(Kind kind, int64_t ms, std::string_view src, std::string_view dst, int64_t amount,
         int64_t spell = 0, std::string_view spellName = {}, std::string_view name = {}) {
  // Both names are left blank, so the names a test expects come from the registry, or are the
  // GUIDs when there is none.
  Event e = Ev(kind, ms, name)
                .Src(src, "", flagsOf(src))
                .Dst(dst, "", flagsOf(dst))
                .Spell(spell)
                .Amount(amount);
  e.Spell.Name = Text::Static(spellName);
  // Spell 0 is a melee swing and keeps school 0, which is why the "Melee" row in the expected JSON
  // has no `school` key while the spell rows have `"school":1`.
  if (spell != 0) e.Spell.School = 1;
  return e;
}

// Events are added in list order, which need not be time order; two tests pass an earlier time
// after a later one on purpose. `reg` may be null, and otherwise has to stay alive until the
// snapshot is taken, since only its address is handed on.
Summary run(const std::vector<Event>& events, const Registry* reg) {
  Options opt = DefaultOptions();
  opt.Registry = reg;
  Accumulator acc = Accumulator::New(opt);
  // The start is the zero of every series: with slots of one second, an event at 2500 ms falls in
  // slot 2.
  acc.Start(At(0));
  for (const Event& e : events) acc.Add(e);
  Fight f;
  f.Index = 1;
  f.Kind = "trash";
  f.InProgress = true;
  f.Start = At(0);
  return acc.Snapshot("0.6.5", f);
}

// Gives the row itself, not a copy, so the pointer is good only while the summary it came from
// lives. It is null when the unit has no row, which callers assert on before reading.
const Actor* find(const std::vector<Actor>& rows, std::string_view guid) {
  for (const Actor& a : rows)
    if (a.GUID == guid) return &a;
  return nullptr;
}

template <class Row>
std::string json(const Row& r) {
  base::JsonWriter w;
  WriteJSON(w, r);
  return w.Take();
}

TEST(DamageDone, PetAndMeleeCreditTheOwner) {
  Registry reg = raid();
  Event bite = ev(Kind::kDamage, 1200, kWolf, kBoss, 300, 17253, "Bite");
  // The bite of 300 with 50 overkill counts 250 as effective, and 250 is also its minimum and
  // maximum.
  bite.Overkill = {50, true};
  bite.Critical = {true, true};
  Event aimed = ev(Kind::kDamage, 2500, kHunter, kBoss, 1000, 19434, "Aimed Shot");
  aimed.Overkill = {-1, true};
  Summary s = run({ev(Kind::kDamage, 0, kHunter, kBoss, 100, 0, "", "SWING_DAMAGE"), bite, aimed,
                   ev(Kind::kDamage, 3000, kBoss, kWolf, 400, 1, "Slam")},
                  &reg);

  ASSERT_EQ(s.DamageDone.size(), 2u);
  // Raw total is 100 + 300 + 1000 = 1400, effective 100 + 250 + 1000 = 1350. Active time is 1500
  // for the first event, then the gaps of 1200 and 1300 ms, 4000 in all, with the wolf's bite
  // counted as the hunter's activity. Rows run by effective amount: 1000, 250, 100. The overkill
  // of -1 on Aimed Shot leaves no `overkill` key.
  EXPECT_EQ(json(s.DamageDone[0]),
            R"({"guid":"Player-1-00000002","name":"Bren","class":"Hunter",)"
            R"("total":1400,"effective":1350,"active_ms":4000,"abilities":[)"
            R"({"spell_id":19434,"name":"Aimed Shot","school":1,"total":1000,)"
            R"("effective":1000,"hits":1,"crits":0,"ticks":0,"min":1000,"max":1000},)"
            R"({"spell_id":17253,"name":"Bite","via":"Wolf","school":1,"total":300,)"
            R"("effective":250,"overkill":50,"hits":1,"crits":1,"ticks":0,"min":250,)"
            R"("max":250},)"
            R"({"spell_id":0,"name":"Melee","total":100,"effective":100,"hits":1,)"
            R"("crits":0,"ticks":0,"min":100,"max":100}],)"
            R"("targets":[{"guid":"Creature-0-1-1-1-2000-0000000001","name":"Kryxis",)"
            R"("total":1350}],"series":[100,250,1000]})");
  EXPECT_EQ(s.DamageDone[1].GUID, kBoss);
  EXPECT_EQ(s.DamageDone[1].Abilities.at(0).Via, "");

  // What the pet takes stays with the pet; what the boss takes comes from
  // the pet's owner.
  const Actor* wolf = find(s.DamageTaken, kWolf);
  ASSERT_NE(wolf, nullptr);
  EXPECT_EQ(wolf->Effective, 400);
  // The wolf did act in this fight, but its bite went to the hunter's clock, so its own stays at
  // 0.
  EXPECT_EQ(wolf->ActiveMS, 0);
  const Actor* boss = find(s.DamageTaken, kBoss);
  ASSERT_NE(boss, nullptr);
  ASSERT_EQ(boss->Targets.size(), 1u);
  // The total of a pair is the effective amount, hence 1350 and not the raw 1400, and the wolf's
  // share is already merged into its owner's.
  EXPECT_EQ(boss->Targets[0], (Pair{kHunter, "Bren", 1350, 0}));
  EXPECT_EQ(boss->ActiveMS, 1500);  // the boss hit the wolf once
  for (const Ability& a : boss->Abilities) EXPECT_EQ(a.Via, "") << a.Name;
}

// Who a pet's damage goes to, and the name its rows go through, follow the
// registry as it learns them during the fight: a new owner, a new name, a
// pet of the pet, and an owner that is owned in turn.
TEST(DamageDone, PetsFollowTheRegistryDuringTheFight) {
  // Unknown to the registry until it is summoned, and no event gives it a name, so the rows made
  // through it show its GUID as their `Via`.
  const char* const kImp = "Pet-0-1-1-1-416-0100000002";
  Registry reg = raid();
  Options opt = DefaultOptions();
  opt.Registry = &reg;
  Accumulator acc = Accumulator::New(opt);
  acc.Start(At(0));
  // The registry sees each event before the accumulator does, so a bite is credited by what is
  // known at that moment. The summons and the cast below go to the registry alone: they change
  // owners and names without adding anything to the tallies.
  auto bite = [&](int64_t ms, const char* pet, int64_t amount) {
    Event e = ev(Kind::kDamage, ms, pet, kBoss, amount, 17253, "Bite");
    reg.Observe(e);
    acc.Add(e);
  };
  // `owner` summons `pet`: the registry takes it as the pet's owner.
  auto summon = [&](int64_t ms, const char* owner, const char* pet, uint32_t flags) {
    reg.Observe(Ev(Kind::kSummon, ms).Src(owner, "", flagsOf(owner)).Dst(pet, "", flags));
  };

  bite(0, kWolf, 100);  // the hunter's wolf
  summon(1000, kMage, kWolf, kRaidPet);
  bite(2000, kWolf, 200);  // now the mage's
  // The source name of this cast is how the registry learns that the wolf is now called "Fang".
  reg.Observe(Ev(Kind::kCastSuccess, 3000).Src(kWolf, "Fang", kRaidPet).Spell(1, "Howl"));
  bite(4000, kWolf, 300);  // renamed
  summon(5000, kWolf, kImp, kRaidPet);
  bite(6000, kImp, 50);  // the wolf's imp: the mage's, through the imp
  // Owners are followed to the end of the chain: wolf to mage, mage to hunter. The next bite of
  // 400 therefore goes to the hunter although the wolf's direct owner is still the mage.
  summon(7000, kHunter, kMage, kRaidPlayer);
  bite(8000, kWolf, 400);  // the mage is the hunter's now, so is the wolf

  Fight f;
  f.Index = 1;
  f.Kind = "trash";
  f.InProgress = true;
  f.Start = At(0);
  Summary s = acc.Snapshot("0.6.5", f);
  auto vias = [](const Actor* a) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const Ability& ab : a->Abilities) out.emplace_back(ab.Via, ab.Effective);
    return out;
  };
  const Actor* hunter = find(s.DamageDone, kHunter);
  const Actor* mage = find(s.DamageDone, kMage);
  ASSERT_NE(hunter, nullptr);
  ASSERT_NE(mage, nullptr);
  // Credit already given does not move when the owner or the name changes. The hunter keeps the
  // 100 dealt as "Wolf" from before the mage took the pet, next to the 400 dealt as "Fang" at the
  // end. Both are the same spell from the same pet and stay two rows, because the name is part of
  // the key.
  EXPECT_EQ(vias(hunter),
            (std::vector<std::pair<std::string, int64_t>>{{"Fang", 400}, {"Wolf", 100}}));
  // The mage holds the 200 from before the renaming, the 300 after it and the imp's 50, which
  // reached the mage through the wolf.
  EXPECT_EQ(vias(mage), (std::vector<std::pair<std::string, int64_t>>{
                            {"Fang", 300}, {"Wolf", 200}, {kImp, 50}}));
  EXPECT_EQ(s.DamageDone.size(), 2u);
}

// Source and victim are both friendly here. The hit and the miss leave no damage done and no
// threat, yet the victim's row still takes the 700 and lists the mage as the other party.
TEST(DamageDone, SameSideDamageCountsOnlyAsTaken) {
  Registry reg = raid();
  Summary s = run({ev(Kind::kDamage, 0, kMage, kHunter, 700, 133, "Fireball"),
                   ev(Kind::kMissed, 10, kMage, kHunter, 0, 133, "Fireball")},
                  &reg);
  EXPECT_TRUE(s.DamageDone.empty());
  EXPECT_TRUE(s.Threat.empty());
  ASSERT_EQ(s.DamageTaken.size(), 1u);
  const Actor& hunter = s.DamageTaken[0];
  EXPECT_EQ(hunter.Effective, 700);
  // Being hit is no activity, so a unit that only takes damage has no active time.
  EXPECT_EQ(hunter.ActiveMS, 0);
  EXPECT_EQ(hunter.Targets, (std::vector<Pair>{{kMage, "Aria", 700, 0}}));
}

TEST(Fold, AmountsOfOneEvent) {
  struct Case {
    const char* what;
    Event e;
    bool healing;  // read the healing list, else damage done
    Ability want;  // only the amounts and counts are compared
  };
  // Takes the event by value and gives back the changed copy, so that a case can set extra fields
  // inside the table's initializer.
  auto with = [](Event e, auto&& set) {
    set(e);
    return e;
  };
  const Case cases[] = {
      {"overkill -1 is none",
       with(ev(Kind::kDamage, 0, kMage, kBoss, 500, 133),
            [](Event& e) {
              // The log's -1 means no overkill. Subtracting it as it stands would make the
              // effective amount 501.
              e.Overkill = {-1, true};
            }),
       false,
       {.Total = 500, .Effective = 500, .Hits = 1, .Min = 500, .Max = 500}},
      {"overkill cuts the effective amount",
       with(ev(Kind::kDamage, 0, kMage, kBoss, 500, 133),
            [](Event& e) {
              e.Overkill = {200, true};
            }),
       false,
       {.Total = 500, .Effective = 300, .Overkill = 200, .Hits = 1, .Min = 300, .Max = 300}},
      {"absorbed, resisted, blocked, critical",
       with(ev(Kind::kDamage, 0, kMage, kBoss, 500, 133),
            [](Event& e) {
              // These three are recorded beside the hit and not taken off it: the effective amount
              // stays 500, not 410. Only overkill lowers it for damage.
              e.Absorbed = {40, true};
              e.Resisted = {30, true};
              e.Blocked = {20, true};
              e.Critical = {true, true};
            }),
       false,
       {.Total = 500,
        .Effective = 500,
        .Absorbed = 40,
        .Resisted = 30,
        .Blocked = 20,
        .Hits = 1,
        .Crits = 1,
        .Min = 500,
        .Max = 500}},
      {"periodic damage is a tick",
       ev(Kind::kDamage, 0, kMage, kBoss, 80, 12654, "Ignite", "SPELL_PERIODIC_DAMAGE"),
       false,
       {.Total = 80, .Effective = 80, .Ticks = 1, .Min = 80, .Max = 80}},
      {"periodic heal is a tick",
       ev(Kind::kHeal, 0, kMage, kHunter, 90, 774, "Rejuvenation", "SPELL_PERIODIC_HEAL"),
       true,
       {.Total = 90, .Effective = 90, .Ticks = 1, .Min = 90, .Max = 90}},
      {"a heal that is all overhealing",
       with(ev(Kind::kHeal, 0, kMage, kHunter, 300, 2061),
            [](Event& e) {
              // 300 - 300 leaves nothing effective, but the event is still a hit and its raw 300
              // is kept. Minimum and maximum are expected at 0.
              e.Overheal = {300, true};
            }),
       true,
       {.Total = 300, .Effective = 0, .Overheal = 300, .Hits = 1}},
  };
  Registry reg = raid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is a fight of one event, so the amounts compared below come from that event alone.
    Summary s = run({c.e}, &reg);
    const std::vector<Actor>& list = c.healing ? s.Healing : s.DamageDone;
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].Abilities.size(), 1u);
    Ability got = list[0].Abilities[0];
    // The identity fields are blanked because the wanted rows leave them at their defaults. `Via`
    // is not blanked, so the comparison also checks that nothing acted through a pet.
    got.SpellID = 0;
    got.Name.clear();
    got.School = 0;
    EXPECT_EQ(got, c.want);
  }
}

// The amounts come as 300, 100, 200, so the minimum has to drop after the first event and the last
// one must change neither bound. The tally needs a flag for whether a minimum was set: starting
// from a plain 0, no hit could ever be smaller.
TEST(Fold, MinAndMaxAcrossEventsAndMissOnlyRows) {
  Registry reg = raid();
  Summary s = run(
      {ev(Kind::kDamage, 0, kMage, kBoss, 300, 133), ev(Kind::kDamage, 10, kMage, kBoss, 100, 133),
       ev(Kind::kDamage, 20, kMage, kBoss, 200, 133), ev(Kind::kMissed, 30, kMage, kBoss, 0, 116)},
      &reg);
  ASSERT_EQ(s.DamageDone.size(), 1u);
  ASSERT_EQ(s.DamageDone[0].Abilities.size(), 2u);
  const Ability& fireball = s.DamageDone[0].Abilities[0];
  EXPECT_EQ(fireball.Min, 100);
  EXPECT_EQ(fireball.Max, 300);
  EXPECT_EQ(fireball.Hits, 3);
  // A spell that only missed still gets a row, sorted last with 0 effective. Its minimum was never
  // set and reads 0.
  const Ability& frostbolt = s.DamageDone[0].Abilities[1];
  EXPECT_EQ(frostbolt.SpellID, 116);
  EXPECT_EQ(frostbolt.Min, 0);
  EXPECT_EQ(frostbolt.Max, 0);
  EXPECT_EQ(frostbolt.Hits, 0);
}

TEST(Fold, AbsurdAmountsSaturateInsteadOfWrapping) {
  Registry reg = raid();
  // Twice this value is 2^64 - 22, which would read as -22 if the sum wrapped. Both hits share one
  // spell, one victim and one slot, so every sum checked below has to stop at the largest value by
  // itself.
  const int64_t huge = std::numeric_limits<int64_t>::max() - 10;
  Summary s = run({ev(Kind::kDamage, 0, kMage, kBoss, huge, 133),
                   ev(Kind::kDamage, 10, kMage, kBoss, huge, 133)},
                  &reg);
  ASSERT_EQ(s.DamageDone.size(), 1u);
  const Actor& mage = s.DamageDone[0];
  EXPECT_EQ(mage.Total, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(mage.Abilities.at(0).Effective, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(mage.Targets.at(0).Total, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(mage.Series, (std::vector<int64_t>{std::numeric_limits<int64_t>::max()}));
}

TEST(Healing, BothSidesWithOverhealing) {
  Registry reg = raid();
  // The wolf's heal credits the hunter with 1000 raw, of which 400 was overhealing and 100 was
  // absorbed, leaving 500 effective.
  Event heal = ev(Kind::kHeal, 0, kWolf, kMage, 1000, 136, "Mend");
  heal.Overheal = {400, true};
  heal.Absorbed = {100, true};
  // A heal on an enemy counts too.
  Summary s = run({heal, ev(Kind::kHeal, 500, kHunter, kBoss, 50, 136, "Mend")}, &reg);

  ASSERT_EQ(s.Healing.size(), 1u);
  const Actor& hunter = s.Healing[0];
  EXPECT_EQ(hunter.GUID, kHunter);
  EXPECT_EQ(hunter.Total, 1050);
  // What a heal absorb ate never reached health: 1000 - 400 - 100 + 50.
  EXPECT_EQ(hunter.Effective, 550);
  EXPECT_EQ(hunter.Overheal, 400);
  EXPECT_EQ(hunter.Absorbed, 100);
  // The overhealing is kept per healed unit, so the 400 appears on the mage's pair and the boss's
  // pair has none.
  EXPECT_EQ(hunter.Targets,
            (std::vector<Pair>{{kMage, "Aria", 500, 400}, {kBoss, "Kryxis", 50, 0}}));
  // Both heals are spell 136, but one went through the wolf and the other came from the hunter,
  // which makes two rows.
  ASSERT_EQ(hunter.Abilities.size(), 2u);
  EXPECT_EQ(hunter.Abilities[0].Via, "Wolf");
  EXPECT_EQ(hunter.Abilities[0].Overheal, 400);
  EXPECT_EQ(hunter.Abilities[0].Absorbed, 100);

  const Actor* mage = find(s.HealingTaken, kMage);
  ASSERT_NE(mage, nullptr);
  EXPECT_EQ(mage->Overheal, 400);
  // The amount eaten by a heal absorb shows on the healer's row alone; the row of the healed unit
  // keeps it at 0 while still counting the overhealing.
  EXPECT_EQ(mage->Absorbed, 0);
  EXPECT_EQ(mage->Targets, (std::vector<Pair>{{kHunter, "Bren", 500, 400}}));
  EXPECT_EQ(mage->Abilities.at(0).Via, "");
  EXPECT_NE(find(s.HealingTaken, kBoss), nullptr);
}

TEST(Misses, CountByTypeAndAbsorbOnBothSides) {
  Registry reg = raid();
  auto miss = [](int64_t ms, std::string_view src, std::string_view dst, std::string_view type,
                 int64_t amount) {
    Event e = ev(Kind::kMissed, ms, src, dst, amount, 133, "Fireball");
    // Clears the amount instead of leaving a present 0, so that a parry or dodge carries no amount
    // at all.
    if (amount == 0) e.Amount = {};
    e.MissType = Text::Static(type);
    return e;
  };
  Summary s = run({miss(0, kMage, kBoss, "ABSORB", 300), miss(10, kMage, kBoss, "PARRY", 0),
                   miss(20, kMage, kBoss, "DODGE", 0), miss(30, kMage, kHunter, "ABSORB", 80)},
                  &reg);
  ASSERT_EQ(s.DamageDone.size(), 1u);
  const Actor& mage = s.DamageDone[0];
  // An absorbed miss adds its 300 to the ability's `absorbed` and nowhere else: no total, no
  // active time and no series.
  EXPECT_EQ(mage.Total, 0);
  EXPECT_EQ(mage.ActiveMS, 0);
  EXPECT_TRUE(mage.Series.empty());
  ASSERT_EQ(mage.Abilities.size(), 1u);
  // The miss types come out in alphabetical order, because they are kept in an ordered map, and
  // not in the order they happened, which was ABSORB, PARRY, DODGE. The mage's fourth miss is on a
  // friend and is not counted here.
  EXPECT_EQ(json(mage.Abilities[0]),
            R"({"spell_id":133,"name":"Fireball","school":1,"total":0,"effective":0,)"
            R"("absorbed":300,"hits":0,"crits":0,"ticks":0,)"
            R"("misses":{"ABSORB":1,"DODGE":1,"PARRY":1},"min":0,"max":0})");
  EXPECT_TRUE(s.Threat.empty());

  const Actor* boss = find(s.DamageTaken, kBoss);
  ASSERT_NE(boss, nullptr);
  EXPECT_EQ(boss->Abilities.at(0).Absorbed, 300);
  EXPECT_EQ(boss->Abilities.at(0).Misses.size(), 3u);
  // Same side: only the victim's row counts the miss and its absorb.
  const Actor* hunter = find(s.DamageTaken, kHunter);
  ASSERT_NE(hunter, nullptr);
  EXPECT_EQ(hunter->Abilities.at(0).Absorbed, 80);
  EXPECT_EQ(hunter->Abilities.at(0).Misses.at("ABSORB"), 1);
}

TEST(Shields, CreditTheCastersOwner) {
  Registry reg = raid();
  // The boss's attack on the mage, with 500 of it soaked up. The extra unit and extra spell set
  // below name the shield's caster and the shield, and those make the healing row; "Slam" does not
  // appear in it.
  Event absorbed = ev(Kind::kAbsorbed, 4000, kBoss, kMage, 500, 1, "Slam");
  absorbed.ExtraUnit = Ev(Kind::kAbsorbed, 0).Extra(kWolf, "Wolf", kRaidPet).get().ExtraUnit;
  absorbed.ExtraSpell = {17, Text::Static("Shield"), 2};
  // This absorb has no extra unit, so its 900 can be credited to nobody, and the total below stays
  // at 500.
  Event noCaster = ev(Kind::kAbsorbed, 4100, kBoss, kMage, 900, 1, "Slam");
  noCaster.ExtraSpell = {17, Text::Static("Shield"), 2};
  // A negative amount, as the game writes for an aura that made the hit
  // larger, is no absorb and credits nothing.
  Event negative = absorbed;
  negative.Time = absorbed.Time.Add(std::chrono::milliseconds(200));
  negative.Amount = {-1185, true};
  Summary s = run({absorbed, noCaster, negative}, &reg);

  ASSERT_EQ(s.Healing.size(), 1u);
  // The absorbed 500 counts as total, effective and absorbed at once. The row has no `via`
  // although the wolf cast the shield. At 4000 ms it falls in slot 4, and the four empty slots
  // before it are written as zeros.
  EXPECT_EQ(json(s.Healing[0]),
            R"({"guid":"Player-1-00000002","name":"Bren","class":"Hunter",)"
            R"("total":500,"effective":500,"absorbed":500,"active_ms":1500,)"
            R"("abilities":[{"spell_id":17,"name":"Shield","school":2,"total":500,)"
            R"("effective":500,"absorbed":500,"hits":1,"crits":0,"ticks":0,)"
            R"("min":500,"max":500}],"targets":[{"guid":"Player-1-00000001",)"
            R"("name":"Aria","total":500}],"series":[0,0,0,0,500]})");
  // Shields are credited on the caster's side alone; the shielded mage gets no healing taken from
  // them.
  EXPECT_TRUE(s.HealingTaken.empty());
  EXPECT_TRUE(s.Threat.empty());
}

TEST(Shields, ANegativeAbsorbedPartOfAHitOrHealIsNoAbsorb) {
  // The game writes the hit an aura made larger with a negative absorbed
  // part, and the same on the unit's heals: nothing was absorbed.
  Registry reg = raid();
  Event hit = ev(Kind::kDamage, 0, kMage, kBoss, 530, 133, "Fireball");
  hit.Absorbed = {-68, true};
  Event more = ev(Kind::kDamage, 100, kMage, kBoss, 200, 133, "Fireball");
  more.Absorbed = {30, true};
  Event heal = ev(Kind::kHeal, 200, kHunter, kMage, 90, 136, "Mend");
  heal.Absorbed = {-12, true};
  Summary s = run({hit, more, heal}, &reg);

  ASSERT_EQ(s.DamageDone.size(), 1u);
  EXPECT_EQ(s.DamageDone[0].Total, 730);
  // Adding both parts as they stand would give -68 + 30 = -38. The negative one counts as 0, and
  // the raw total keeps the full 530 + 200.
  EXPECT_EQ(s.DamageDone[0].Abilities.at(0).Absorbed, 30);
  EXPECT_EQ(find(s.DamageTaken, kBoss)->Abilities.at(0).Absorbed, 30);
  ASSERT_EQ(s.Healing.size(), 1u);
  EXPECT_EQ(s.Healing[0].Total, 90);
  EXPECT_EQ(s.Healing[0].Absorbed, 0);
  EXPECT_EQ(s.Healing[0].Abilities.at(0).Absorbed, 0);
}

TEST(ActiveTime, GapsAreCappedAndTheFirstEventCounts) {
  Registry reg = raid();
  Summary s = run(
      {ev(Kind::kDamage, 0, kMage, kBoss, 10, 133), ev(Kind::kHeal, 1000, kMage, kMage, 10, 2061),
       ev(Kind::kDamage, 5000, kMage, kBoss, 10, 133),
       ev(Kind::kDamage, 3200, kHunter, kBoss, 70, 19434)},
      &reg);
  const Actor* mage = find(s.DamageDone, kMage);
  ASSERT_NE(mage, nullptr);
  // The mage's first event counts 1500. The heal comes 1000 later and counts in full; the next hit
  // comes 4000 later and is capped at 1500. Damage and healing feed the same clock.
  EXPECT_EQ(mage->ActiveMS, 1500 + 1000 + 1500);
  EXPECT_EQ(find(s.Healing, kMage)->ActiveMS, 4000);  // the same in every list
  EXPECT_EQ(find(s.HealingTaken, kMage)->ActiveMS, 4000);
  const Actor* hunter = find(s.DamageDone, kHunter);
  ASSERT_NE(hunter, nullptr);
  // This hit was added after one at 5000 ms and still lands in slot 3, by its own time.
  EXPECT_EQ(hunter->Series, (std::vector<int64_t>{0, 0, 0, 70}));
}

// Series are kept from their first slot (an earlier time grows them back
// to it) and written whole; a damaged stamp a year on lands in the last of
// a day's slots instead of making a year of them.
TEST(Series, KeptFromTheFirstSlotAndBoundedAtADay) {
  Registry reg = raid();
  const int64_t year = int64_t{365} * 24 * 3600 * 1000;
  Summary s = run(
      {ev(Kind::kDamage, 3200, kHunter, kBoss, 70, 19434),
       ev(Kind::kDamage, 1500, kHunter, kBoss, 5, 19434),
       ev(Kind::kDamage, 0, kMage, kBoss, 10, 133), ev(Kind::kDamage, year, kMage, kBoss, 20, 133)},
      &reg);
  const Actor* hunter = find(s.DamageDone, kHunter);
  ASSERT_NE(hunter, nullptr);
  // The comparison sees the whole series with its leading zero, while only the three values from
  // slot 1 on are stored. The hit in slot 3 came first, so the one in slot 1 had to grow the
  // series backwards.
  EXPECT_EQ(hunter->Series, (std::vector<int64_t>{0, 5, 0, 70}));
  EXPECT_EQ(hunter->Series.Values.size(), 3u);
  EXPECT_NE(json(*hunter).find(R"("series":[0,5,0,70])"), std::string::npos);
  const ThreatPair* pair = nullptr;
  for (const ThreatPair& p : s.ThreatByTarget)
    if (p.GUID == kHunter) pair = &p;
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->Series, (std::vector<int64_t>{0, 5, 0, 70}));
  // Threat series use the same storage: one leading slot is counted and not kept as a value.
  EXPECT_EQ(pair->Series.Lead, 1);

  const Actor* mage = find(s.DamageDone, kMage);
  ASSERT_NE(mage, nullptr);
  EXPECT_EQ(mage->Effective, 30);
  // The stamp of a year later goes into slot `kMaxSlots` - 1. The amounts themselves are unharmed:
  // 10 in the first slot, 20 in the last, 30 in sum.
  ASSERT_EQ(mage->Series.size(), static_cast<size_t>(kMaxSlots));
  EXPECT_EQ(mage->Series.Values.front(), 10);
  EXPECT_EQ(mage->Series.Values.back(), 20);
  const Actor* boss = find(s.DamageTaken, kBoss);
  ASSERT_NE(boss, nullptr);
  EXPECT_EQ(boss->Series.size(), static_cast<size_t>(kMaxSlots));
}

TEST(Actors, RowsAndTargetsSortWithTies) {
  const char* const a = "Player-1-0000000A";
  const char* const b = "Player-1-0000000B";
  const char* const c = "Player-1-0000000C";
  // No registry: names are the GUIDs, owners the units themselves.
  Summary s =
      run({ev(Kind::kDamage, 0, c, kBoss, 100, 133), ev(Kind::kDamage, 0, b, kBoss, 200, 133),
           ev(Kind::kDamage, 0, a, kBoss, 100, 133)},
          nullptr);
  ASSERT_EQ(s.DamageDone.size(), 3u);
  // The events arrive as c, b, a. The 200 puts b first, and the tie at 100 is settled by GUID, not
  // by arrival.
  EXPECT_EQ(s.DamageDone[0].GUID, b);
  EXPECT_EQ(s.DamageDone[1].GUID, a);
  EXPECT_EQ(s.DamageDone[2].GUID, c);
  ASSERT_EQ(s.DamageTaken.size(), 1u);
  EXPECT_EQ(s.DamageTaken[0].Targets,
            (std::vector<Pair>{{b, b, 200, 0}, {a, a, 100, 0}, {c, c, 100, 0}}));
}

TEST(EmptyGUID, NamesNoUnitButTheNullGUIDIsTheEnvironment) {
  Registry reg = raid();
  // The null GUID is a text of its own and not the empty one, so it is keyed like a unit and shown
  // as "Environment". It gets damage done and threat, but no active time.
  Event fall = ev(Kind::kDamage, 0, "0000000000000000", kMage, 250, 0, "", "ENVIRONMENTAL_DAMAGE");
  Summary s = run({ev(Kind::kDamage, 0, "", kBoss, 700, 1, "Slam"), fall,
                   ev(Kind::kHeal, 10, "", kMage, 90, 2061)},
                  &reg);

  ASSERT_EQ(s.DamageDone.size(), 1u);
  EXPECT_EQ(s.DamageDone[0].GUID, "0000000000000000");
  EXPECT_EQ(s.DamageDone[0].Name, "Environment");
  EXPECT_EQ(s.DamageDone[0].ActiveMS, 0);
  ASSERT_EQ(s.Threat.size(), 1u);
  EXPECT_EQ(s.Threat[0].Name, "Environment");
  // The heal from the empty GUID makes no healer's row, though the healed mage still receives the
  // 90 checked at the end.
  EXPECT_TRUE(s.Healing.empty());

  // The victims still take what the unnamed source dealt.
  const Actor* boss = find(s.DamageTaken, kBoss);
  ASSERT_NE(boss, nullptr);
  EXPECT_EQ(boss->Effective, 700);
  // The boss took 700, but an empty source is not listed as another party, so the pairs of a row
  // need not add up to its effective amount.
  EXPECT_TRUE(boss->Targets.empty());
  const Actor* mage = find(s.DamageTaken, kMage);
  ASSERT_NE(mage, nullptr);
  EXPECT_EQ(mage->Targets, (std::vector<Pair>{{"0000000000000000", "Environment", 250, 0}}));
  ASSERT_EQ(s.HealingTaken.size(), 1u);
  EXPECT_EQ(s.HealingTaken[0].Effective, 90);
}

}  // namespace
}  // namespace qv::summary
