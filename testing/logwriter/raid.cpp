// The raid-night generator: a deterministic sequence of zone changes, trash
// pulls and boss encounters written through `Writer`, from a small
// splitmix64 generator (the standard distributions differ between
// libraries, so none is used).
//
//   header, ZONE_CHANGE, MAP_CHANGE
//   repeat until the size is reached:
//     trash pull: creatures fight the raid until each dies (UNIT_DIED)
//     encounter:  COMBATANT_INFO per player, ENCOUNTER_START, the fight
//                 (adds summoned, deaths), ENCOUNTER_END kill or wipe
//     now and then a MAP_CHANGE, or a ZONE_CHANGE into the next instance
#include <array>
#include <vector>

#include "base/format.h"
#include "testing/logwriter/logwriter.h"

namespace qv::logwriter {
namespace {

// One 64-bit state gives the whole sequence, so the number and order of draws decide the log: a
// draw added, dropped or moved changes what follows for the same seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // The state advances by a fixed step and only a copy is scrambled. The arithmetic relies on
  // unsigned overflow wrapping round.
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n of 0 or less it returns 0 without a draw, so the remainder never
  // divides by zero.
  int64_t below(int64_t n) {
    return n <= 0 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n));
  }
  // Both ends are included: range(1, 3) is 1 + below(3), so 1, 2 or 3.
  int64_t range(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
  // chance(25) holds for the draws 0 to 24 out of 0 to 99.
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint64_t s_;
};

// A player, pet or creature during the fight. Players need three attacks, and the first four also
// two heals, because exchange() draws those indexes without looking at the sizes.
struct Actor {
  Unit unit;
  Block block;
  std::vector<Spell> attacks;
  std::vector<Spell> heals;
  int64_t hp = 0, maxHP = 0;
  int64_t spec = 0;
  std::string owner;  // the owner GUID of a pet
  bool alive = true;
};

// The length of this list is the size of the raid. Places up to raid_[7] are used by number, so at
// least eight names are needed, and the encounter lines state the size 20 as a literal.
constexpr std::array<std::string_view, 20> kNames = {
    "Aelric", "Brannoc",  "Cyrielle", "Dûnmar",  "Elowen", "Fenwick", "Gwynna",
    "Harrow", "Isolde",   "Jorund",   "Kaelith", "Lorcan", "Mirabel", "Nyx",
    "Orrin",  "Peregrin", "Quilla",   "Rhosyn",  "Sæther", "Tamsin"};
constexpr std::array<std::string_view, 3> kRealms = {"Stormrage", "Ravencrest", "Argent Dawn"};

// This table and the vectors below are filled during program start, so RaidNight must not be
// called from the initialiser of a static object in another file.
const std::vector<Spell> kAttacks = {
    {133, "Fireball", 4},      {116, "Frostbolt", 16},     {8092, "Mind Blast", 32},
    {17364, "Stormstrike", 8}, {49998, "Death Strike", 1}, {1752, "Sinister Strike", 1},
    {686, "Shadow Bolt", 32},  {19434, "Aimed Shot", 1},   {20271, "Judgment", 2},
    {5176, "Wrath", 8},        {100780, "Tiger Palm", 1},  {162794, "Chaos Strike", 127}};
const std::vector<Spell> kDots = {{172, "Corruption", 32},
                                  {589, "Shadow Word: Pain", 32},
                                  {8921, "Moonfire", 64},
                                  {1943, "Rupture", 1}};
const std::vector<Spell> kHeals = {{2061, "Flash Heal", 2},
                                   {61295, "Riptide", 8},
                                   {774, "Rejuvenation", 8},
                                   {19750, "Flash of Light", 2},
                                   {116670, "Vivify", 8}};
const std::vector<Spell> kBuffs = {{1459, "Arcane Intellect", 64},
                                   {21562, "Power Word: Fortitude", 2},
                                   {6673, "Battle Shout", 1},
                                   {381748, "Blessing of the Bronze", 64}};
const Spell kShield = {17, "Power Word: Shield", 2};
const Spell kKick = {1766, "Kick", 1};
const Spell kDispel = {527, "Purify", 2};
const Spell kSummonPet = {688, "Summon Imp", 32};
const Spell kWolves = {51533, "Feral Spirit", 8};
const Spell kSplit = {108446, "Soul Link", 32};
const Spell kMelee = {6603, "Melee", 1};

// The spells must not be empty: exchange() and encounter() take the first entry, and exchange()
// also the last, without a check.
struct Boss {
  int64_t id;
  std::string_view name;
  int64_t npc;
  std::vector<Spell> spells;
};

// One name holds a comma, so a reader that splits lines at commas has to respect the quotes.
const std::vector<Boss> kBosses = {
    {3009,
     "Vexie and the Geargrinders",
     225821,
     {{459627, "Tank Buster", 1}, {460116, "Oil Slick", 8}}},
    {3010,
     "Cauldron of Carnage",
     229181,
     {{465833, "Colossal Clash", 1}, {463900, "Thunderdrum Salvo", 8}}},
    {3011, "Rik Reverb", 228648, {{466866, "Echoing Chant", 32}, {464518, "Sound Cannon", 1}}},
    {3012, "Stix Bunkjunker", 230322, {{464149, "Incinerator", 4}, {461536, "Rolling Rubbish", 1}}},
    {3013,
     "Sprocketmonger Lockenstock",
     230583,
     {{465232, "Sonic Ba-Boom", 8}, {1217673, "Beta Launch", 4}}},
    {3014,
     "Kael, the Last Gallywix",
     231075,
     {{466341, "Fused Canisters", 4}, {1214607, "Bigger Badder Bomb", 4}}},
};

// Writes one log from start to end. The methods share the clock now_, the draws of rng_ and the
// text out_; run() sets up the raid, then trash() and encounter() call exchange() again and again
// for the combat lines. An object serves for one run, since run() moves out_ away.
class Night {
 public:
  Night(const RaidOptions& o, RaidStats* stats)
      : w_(o.Layout, o.Blocks),
        rng_(o.Seed),
        now_(o.Start),
        target_(o.Bytes),
        ownFirst_(o.OwnFirst),
        stats_(stats) {}

  std::string run() {
    // The advanced flag follows the block width the writer really uses, so the header agrees with
    // the lines after it. A layout without a positive version is announced as 22.
    emit(w_.Header(now_, w_.Layout().Version > 0 ? w_.Layout().Version : 22, w_.BlockWidth() > 0,
                   "11.1.0", 1));
    // Must come before the first pull, since exchange() draws from raid_ and pets_.
    makeRaid();
    enterZone();
    // The size is checked between pulls and encounters, not inside them, so an encounter once
    // begun still gets its ENCOUNTER_END and the log may run past target_.
    while (static_cast<int64_t>(out_.size()) < target_) {
      int pulls = static_cast<int>(rng_.range(1, 3));
      for (int i = 0; i < pulls && static_cast<int64_t>(out_.size()) < target_; i++) trash();
      if (static_cast<int64_t>(out_.size()) < target_) encounter();
      if (rng_.chance(25)) {
        enterZone();
      } else if (rng_.chance(40)) {
        emit(w_.MapChange(now_, 2406 + rng_.below(4), "Undermine", 1200.5, -300.25, 800.75,
                          -1500.5));
      }
    }
    return std::move(out_);
  }

 private:
  // Text enters out_ only here, which keeps Lines equal to the lines written. The argument must
  // not bring its own line feed.
  void emit(const std::string& line) {
    out_ += line;
    out_ += '\n';
    if (stats_) stats_->Lines++;
  }
  // The step may be 0: neighbouring lines can share a stamp, but time never runs backwards.
  void tick(int64_t maxMS) { now_ = now_.Add(std::chrono::milliseconds(rng_.range(0, maxMS))); }

  // One draw serves up to 16 digits, lowest four bits first: a value ending in 0x3A starts the
  // text with "A3".
  std::string hexID(int digits) {
    static const char* kHex = "0123456789ABCDEF";
    std::string s;
    uint64_t v = rng_.next();
    for (int i = 0; i < digits; i++) s += kHex[(v >> (4 * (i % 16))) & 15];
    return s;
  }

  // Shows the actor as it stands at the call, so after a hit it gives the health left, with a
  // negative value shown as 0. Each call also draws from rng_, so even an unused block would
  // change the rest of the log.
  Block blockOf(const Actor& a) {
    Block b;
    b.InfoGUID = a.unit.GUID;
    b.OwnerGUID = a.owner.empty() ? std::string(kNullGUID) : a.owner;
    b.CurrentHP = a.hp > 0 ? a.hp : 0;
    b.MaxHP = a.maxHP;
    b.AttackPower = 12000 + rng_.below(500);
    b.SpellPower = 40000 + rng_.below(2000);
    b.Armor = 9000;
    b.Versatility = 3100;
    b.Absorb = rng_.chance(20) ? rng_.below(200000) : 0;
    b.PowerType = 0;
    b.CurrentPower = 200000 + rng_.below(50000);
    b.MaxPower = 250000;
    b.PowerCost = rng_.chance(50) ? rng_.below(5000) : 0;
    // Hundredths are drawn as whole numbers and then divided: x runs from -1200.00 to -800.01, y
    // from 800.00 to 1199.99.
    b.PositionX = -1200.0 + static_cast<double>(rng_.below(40000)) / 100.0;
    b.PositionY = 800.0 + static_cast<double>(rng_.below(40000)) / 100.0;
    b.UIMapID = 2406;
    b.Facing = static_cast<double>(rng_.below(62831)) / 10000.0;
    b.Level = a.unit.GUID.starts_with("Player") ? 80 : 82;
    return b;
  }

  void makeRaid() {
    for (size_t i = 0; i < kNames.size(); i++) {
      Actor a;
      // Server number and realm name both follow i modulo 3, so they stay paired: 1300 with
      // Stormrage, 1301 with Ravencrest, 1302 with Argent Dawn.
      a.unit.GUID = base::Sprintf("Player-%d-%s", 1300 + static_cast<int>(i % 3), hexID(8));
      a.unit.Name = std::string(kNames[i]) + "-" + std::string(kRealms[i % kRealms.size()]);
      a.unit.Flags = ownFirst_ && i == 0 ? 0x511 : 0x514;
      a.maxHP = a.hp = 6'500'000 + rng_.below(1'000'000);
      // The product is formed before the remainder. With 20 players it reaches 19 * 7 = 133, so
      // the values run from 62 to 195 in steps of 7.
      a.spec = 62 + static_cast<int64_t>(i) * 7 % 200;
      // Player 0 gets entries 0 to 2, player 3 entries 9 to 11, and player 4 starts again at 0.
      for (int k = 0; k < 3; k++) a.attacks.push_back(kAttacks[(i * 3 + k) % kAttacks.size()]);
      if (i < 4) a.heals = {kHeals[i % kHeals.size()], kHeals[(i + 2) % kHeals.size()]};
      raid_.push_back(a);
    }
    for (int i = 0; i < 3; i++) {
      Actor pet;
      pet.unit.GUID = base::Sprintf("Pet-0-4234-2657-%d-%d-%s", 12000 + i, 165189 + i, hexID(10));
      pet.unit.Name = i == 0 ? "Grell" : (i == 1 ? "Flagellecaillou" : "Zug");
      pet.unit.Flags = 0x1114;
      // Players 5 to 7 own the pets, so raid_ has to be filled first.
      pet.owner = raid_[static_cast<size_t>(5 + i)].unit.GUID;
      pet.maxHP = pet.hp = 3'000'000;
      pet.attacks = {kMelee};
      pets_.push_back(pet);
    }
  }

  void enterZone() {
    emit(w_.ZoneChange(now_, 2769, "Liberation of Undermine", 16));
    emit(w_.MapChange(now_, 2406, "Undermine", 1200.5, -300.25, 800.75, -1500.5));
    tick(500);
  }

  Actor creature(int64_t npc, std::string_view name, int64_t hp) {
    Actor c;
    c.unit.GUID =
        base::Sprintf("Creature-0-4234-2769-%d-%d-%s", 20000 + rng_.below(9000), npc, hexID(10));
    c.unit.Name = std::string(name);
    c.unit.Flags = 0xa48;
    c.maxHP = c.hp = hp;
    return c;
  }

  Actor& anyPlayer() {
    return raid_[static_cast<size_t>(rng_.below(static_cast<int64_t>(raid_.size())))];
  }

  // One combat line between the raid and `enemies`; may kill an enemy.
  void exchange(std::vector<Actor>& enemies, const std::vector<Spell>& enemySpells) {
    // The caller must pass at least one enemy and one enemy spell, since indexes are drawn into
    // both lists unchecked.
    tick(12);
    Actor& e = enemies[static_cast<size_t>(rng_.below(static_cast<int64_t>(enemies.size())))];
    Actor& pl = anyPlayer();
    // Picks the kind of line in thousandths: below 230 is 23% spell damage, 230 to 329 is 10%
    // periodic damage, and so on down the chain.
    int64_t roll = rng_.below(1000);
    // Takes the amount off the target's health and fills the matching damage fields. A target at
    // 30000 hit for 50000 ends at -20000 with Overkill 20000; one left at 0 or more gets -1.
    auto hitOn = [&](Actor& target, int64_t amount) {
      Hit h;
      h.Amount = amount;
      h.BaseAmount = amount * 9 / 10;
      target.hp -= amount;
      h.Overkill = target.hp < 0 ? -target.hp : -1;
      h.Critical = rng_.chance(25);
      h.Scope = rng_.chance(80) ? "ST" : "AOE";
      return h;
    };
    if (roll < 230) {
      const Spell& s = pl.attacks[static_cast<size_t>(rng_.below(3))];
      Hit h = hitOn(e, rng_.range(20000, 400000));
      h.School = s.School;
      emit(w_.Damage(now_, "SPELL_DAMAGE", pl.unit, e.unit, s, blockOf(pl), h));
    } else if (roll < 330) {
      const Spell& s = kDots[static_cast<size_t>(rng_.below(static_cast<int64_t>(kDots.size())))];
      Hit h = hitOn(e, rng_.range(5000, 90000));
      h.School = s.School;
      emit(w_.Damage(now_, "SPELL_PERIODIC_DAMAGE", pl.unit, e.unit, s, blockOf(pl), h));
    } else if (roll < 400) {
      Actor& pet = pets_[static_cast<size_t>(rng_.below(static_cast<int64_t>(pets_.size())))];
      Actor& who = rng_.chance(50) ? pet : pl;
      Hit h = hitOn(e, rng_.range(8000, 60000));
      emit(w_.Damage(now_, "SWING_DAMAGE", who.unit, e.unit, kMelee, blockOf(who), h));
      if (rng_.chance(40)) {
        // The same hit seen from the other side: SWING_DAMAGE carries the attacker's block, this
        // line the target's, with the health after the blow.
        emit(w_.Damage(now_, "SWING_DAMAGE_LANDED", who.unit, e.unit, kMelee, blockOf(e), h));
      }
    } else if (roll < 470) {
      const Spell& s =
          enemySpells[static_cast<size_t>(rng_.below(static_cast<int64_t>(enemySpells.size())))];
      Hit h = hitOn(pl, rng_.range(50000, 700000));
      // Health stops at 0 for the test below. A player at 0 dies on 30% of such hits and otherwise
      // stays in the fight at 0 until healed.
      if (pl.hp < 0) pl.hp = 0;
      h.Overkill = -1;
      h.School = s.School;
      if (rng_.chance(70)) {
        emit(w_.Damage(now_, "SPELL_DAMAGE", e.unit, pl.unit, s, blockOf(e), h));
      } else {
        emit(w_.Damage(now_, "SWING_DAMAGE", e.unit, pl.unit, kMelee, blockOf(e), h));
      }
      if (pl.hp == 0 && rng_.chance(30)) {
        emit(w_.Death(now_, "UNIT_DIED", pl.unit));
        if (stats_) stats_->Deaths++;
        // Full health at once keeps the raid complete, so the fixed places in raid_ stay valid.
        pl.hp = pl.maxHP;  // a battle resurrection soon after
        emit(w_.Cast(now_, "SPELL_RESURRECT", raid_[1].unit, pl.unit, {20484, "Rebirth", 8},
                     Block{}));
      }
    } else if (roll < 570) {
      Actor& healer = raid_[static_cast<size_t>(rng_.below(4))];
      const Spell& s = healer.heals[static_cast<size_t>(rng_.below(2))];
      Heal h;
      h.Amount = rng_.range(10000, 300000);
      // Stays below Amount, so a heal adds at least 1 before the cap: 100000 with 30000 overheal
      // adds 70000, up to maxHP.
      h.Overheal = rng_.chance(40) ? rng_.below(h.Amount) : 0;
      h.Total = h.Amount;
      h.Critical = rng_.chance(20);
      pl.hp = std::min(pl.maxHP, pl.hp + h.Amount - h.Overheal);
      emit(w_.Healing(now_, rng_.chance(35) ? "SPELL_PERIODIC_HEAL" : "SPELL_HEAL", healer.unit,
                      pl.unit, s, blockOf(pl), h));
    } else if (roll < 620) {
      const Spell& s = enemySpells[0];
      if (rng_.chance(60)) {
        emit(w_.Absorbed(now_, e.unit, pl.unit, s, raid_[0].unit, kShield, rng_.range(1000, 90000),
                         rng_.range(100000, 200000), rng_.chance(10)));
      } else {
        emit(w_.Absorbed(now_, e.unit, pl.unit, std::nullopt, raid_[0].unit, kShield,
                         rng_.range(1000, 40000), rng_.range(50000, 90000), false));
      }
    } else if (roll < 800) {
      const Spell& b = kBuffs[static_cast<size_t>(rng_.below(static_cast<int64_t>(kBuffs.size())))];
      static constexpr std::string_view kAura[] = {"SPELL_AURA_APPLIED", "SPELL_AURA_REMOVED",
                                                   "SPELL_AURA_REFRESH"};
      // Auras are not tracked, so a removal or refresh can come without an application before it.
      std::string_view name = kAura[rng_.below(3)];
      if (rng_.chance(30)) {
        const Spell& d = kDots[static_cast<size_t>(rng_.below(static_cast<int64_t>(kDots.size())))];
        emit(w_.Aura(now_, name, pl.unit, e.unit, d, "DEBUFF"));
      } else if (rng_.chance(15)) {
        emit(w_.Aura(now_, "SPELL_AURA_APPLIED", raid_[0].unit, pl.unit, kShield, "BUFF",
                     rng_.range(50000, 400000)));
      } else {
        emit(w_.Aura(now_, name, pl.unit, pl.unit, b, "BUFF"));
      }
    } else if (roll < 850) {
      emit(w_.Aura(now_, rng_.chance(70) ? "SPELL_AURA_APPLIED_DOSE" : "SPELL_AURA_REMOVED_DOSE",
                   e.unit, pl.unit, enemySpells.back(), "DEBUFF", rng_.range(2, 8)));
    } else if (roll < 920) {
      const Spell& s = pl.attacks[static_cast<size_t>(rng_.below(3))];
      if (rng_.chance(20)) {
        emit(w_.Cast(now_, "SPELL_CAST_START", pl.unit, Unit{}, s, Block{}));
      } else if (rng_.chance(5)) {
        emit(w_.Cast(now_, "SPELL_CAST_FAILED", pl.unit, Unit{}, s, Block{},
                     {"\"Not yet recovered\""}));
      } else {
        emit(w_.Cast(now_, "SPELL_CAST_SUCCESS", pl.unit, e.unit, s, blockOf(pl)));
      }
    } else if (roll < 950) {
      emit(w_.Energize(now_, "SPELL_ENERGIZE", pl.unit, pl.unit, pl.attacks[0], blockOf(pl),
                       rng_.range(1, 20), 0, rng_.chance(50) ? 3 : 0,
                       rng_.chance(50) ? 100 : 250000));
    } else if (roll < 975) {
      static constexpr std::string_view kMiss[] = {"MISS", "DODGE", "PARRY", "IMMUNE"};
      if (rng_.chance(50)) {
        emit(w_.Missed(now_, "SWING_MISSED", pl.unit, e.unit, kMelee, kMiss[rng_.below(4)]));
      } else if (rng_.chance(30)) {
        emit(w_.Missed(now_, "SPELL_MISSED", e.unit, pl.unit, enemySpells[0], "ABSORB",
                       rng_.range(1000, 50000)));
      } else {
        emit(w_.Missed(now_, "SPELL_MISSED", pl.unit, e.unit, pl.attacks[0], kMiss[rng_.below(4)]));
      }
    } else if (roll < 982) {
      emit(w_.SpellOnSpell(now_, "SPELL_INTERRUPT", pl.unit, e.unit, kKick, enemySpells[0]));
    } else if (roll < 989) {
      emit(w_.SpellOnSpell(now_, "SPELL_DISPEL", raid_[1].unit, pl.unit, kDispel,
                           enemySpells.back(), "DEBUFF"));
    } else if (roll < 995 && w_.Layout().Suffixes.Contains("_SPLIT")) {
      // Without the suffix in the layout, these rolls fall through to the two branches below,
      // which then share 11 rolls in 1000 instead of 5.
      Hit h = hitOn(pets_[0], rng_.range(1000, 20000));
      // Restored before blockOf() reads it, so the line shows the pet at full health and the pet
      // never wears down.
      pets_[0].hp = pets_[0].maxHP;
      emit(w_.Damage(now_, "DAMAGE_SPLIT", raid_[6].unit, pets_[0].unit, kSplit, blockOf(pets_[0]),
                     h));
    } else if (rng_.chance(50)) {
      emit(w_.Cast(now_, "SPELL_SUMMON", raid_[5].unit, pets_[1].unit, kWolves, Block{}));
    } else {
      if (stats_) stats_->Environmental++;
      emit(w_.Environmental(now_, pl.unit, blockOf(pl), rng_.chance(50) ? "Falling" : "Lava",
                            Hit{.Amount = rng_.range(1000, 90000)}));
    }
    // Deaths of enemies.
    for (size_t i = 0; i < enemies.size();) {
      // The last enemy stays in the list even at 0 or less, so the next call still has one to
      // draw; the caller writes its end. This loop comes after the final use of e, because erasing
      // invalidates that reference.
      if (enemies[i].hp <= 0 && enemies.size() > 1) {
        emit(w_.Death(now_, "UNIT_DIED", enemies[i].unit));
        if (stats_) stats_->Deaths++;
        if (rng_.chance(30)) emit(w_.PartyKill(now_, pl.unit, enemies[i].unit));
        enemies.erase(enemies.begin() + static_cast<long>(i));
      } else {
        i++;
      }
    }
  }

  void trash() {
    if (stats_) stats_->Pulls++;
    std::vector<Actor> mobs;
    int count = static_cast<int>(rng_.range(3, 6));
    for (int i = 0; i < count; i++) {
      mobs.push_back(creature(230000 + rng_.below(50),
                              i % 2 ? "Darkfuse Hyena" : "Venture Co. Pyromaniac",
                              rng_.range(3'000'000, 9'000'000)));
    }
    std::vector<Spell> spells = {{1217016, "Fire Bomb", 4}, {472844, "Lacerate", 1}};
    int64_t lines = rng_.range(400, 1500);
    for (int64_t i = 0; i < lines && !mobs.empty(); i++) exchange(mobs, spells);
    // At least one creature is left here, as exchange() keeps the last one. Each creature so gets
    // exactly one UNIT_DIED, either there or here.
    for (Actor& m : mobs) {
      emit(w_.Death(now_, "UNIT_DIED", m.unit));
      if (stats_) stats_->Deaths++;
    }
    tick(40000);
  }

  void encounter() {
    // Goes through the bosses in table order and starts over after the last, so a long log repeats
    // them.
    const Boss& boss = kBosses[static_cast<size_t>(bossIndex_++ % kBosses.size())];
    if (stats_) stats_->Encounters++;
    tick(5000);
    // The clock stands still from here to ENCOUNTER_START, so these lines carry the same stamp as
    // the start.
    for (const Actor& p : raid_) {
      std::string gear = "[";
      for (int slot = 0; slot < 16; slot++) {
        if (slot > 0) gear += ',';
        // Slot 0 gives (212000,619,(7340),(10355,1520),()) and slot 1 gives
        // (212007,620,(0),(10355,1521),()).
        gear += base::Sprintf("(%d,%d,(%d),(%d,%d),())", 212000 + slot * 7, 619 + slot % 8,
                              slot % 3 == 0 ? 7340 : 0, 10355, 1520 + slot);
      }
      gear += "]";
      std::string auras = base::Sprintf("[%s,1459,%s,21562]", p.unit.GUID, raid_[3].unit.GUID);
      emit(w_.CombatantInfo(now_, p.unit.GUID, 1, p.spec, "[(94858,123631,1),(94860,117457,1)]",
                            "(0,204336,353115,356736)", gear, auras, 3000));
      if (stats_) stats_->Combatants++;
    }
    emit(w_.EncounterStart(now_, boss.id, boss.name, 16, 20, 2769));
    base::Time started = now_;
    // The boss is entry 0 and has to stay there, since the code below reaches it by that index.
    std::vector<Actor> enemies = {creature(boss.npc, boss.name, 900'000'000)};
    enemies[0].unit.Flags = 0x10a48;
    emit(w_.Cast(now_, "SPELL_SUMMON", pets_[2].unit, pets_[2].unit, kSummonPet, Block{}));
    bool wipe = rng_.chance(35);
    int64_t lines = rng_.range(15000, 40000);
    for (int64_t i = 0; i < lines; i++) {
      // Adds join at i = 2999, 5999 and so on: five in the shortest fight of 15000 rounds, 13 in
      // the longest of 40000. The summon is written before the add can appear in a combat line.
      if (i % 3000 == 2999) {
        Actor add = creature(boss.npc + 1, "Geargrinder Biker", 20'000'000);
        emit(w_.Cast(now_, "SPELL_SUMMON", enemies[0].unit, add.unit, boss.spells[0], Block{}));
        enemies.push_back(add);
      }
      exchange(enemies, boss.spells);
      // One call takes at most 400000 from an enemy, so a boss that enters with 1,000,000 or more
      // never reaches 0 inside exchange() and is not erased from place 0. Larger hits there would
      // need a higher floor here.
      enemies[0].hp = std::max<int64_t>(enemies[0].hp, 1'000'000);  // the boss falls last
    }
    if (wipe) {
      // Only the lines say that the raid died: health is left alone, and the same players go on to
      // the next pull.
      for (Actor& p : raid_) {
        tick(300);
        emit(w_.Death(now_, "UNIT_DIED", p.unit));
        if (stats_) stats_->Deaths++;
      }
    } else {
      // The figures fit a boss at the floor of 1,000,000: a hit of 2,000,000 leaves 1,000,000 as
      // overkill.
      Hit h{.Amount = 2'000'000, .BaseAmount = 1'800'000, .Overkill = 1'000'000};
      emit(w_.Damage(now_, "SPELL_DAMAGE", raid_[7].unit, enemies[0].unit, raid_[7].attacks[0],
                     blockOf(raid_[7]), h));
      emit(w_.Death(now_, "UNIT_DIED", enemies[0].unit));
      if (stats_) stats_->Deaths++;
      if (stats_) stats_->Kills++;
    }
    // Nanoseconds divided by 1'000'000 give milliseconds. No tick lies between this and
    // ENCOUNTER_END, so the duration matches the two stamps.
    int64_t ms = now_.Sub(started).count() / 1'000'000;
    emit(w_.EncounterEnd(now_, boss.id, boss.name, 16, 20, !wipe, ms));
    tick(60000);
  }

  Writer w_;
  // The single source of chance for the whole log; a second generator or a draw from elsewhere
  // would have to be seeded from the options too.
  Rng rng_;
  base::Time now_;
  int64_t target_;
  bool ownFirst_ = false;
  RaidStats* stats_;
  std::string out_;
  // Filled once by makeRaid() and not resized afterwards, so references into them hold during a
  // fight.
  std::vector<Actor> raid_, pets_;
  size_t bossIndex_ = 0;
};

}  // namespace

std::string RaidNight(const RaidOptions& options, RaidStats* stats) {
  // Figures left from an earlier log are cleared, since Night only adds to them.
  if (stats) *stats = RaidStats{};
  return Night(options, stats).run();
}

}  // namespace qv::logwriter
