// The frame of the fight summary: the per-event entry with its swing hold,
// the dispatch of every event to the area steps in one fixed order, the
// steps that belong to no area (fight times, spell names, unit levels,
// combatant payloads and the auras they list), the shared helpers and the
// assembly of a snapshot. An event with an amount below zero is taken as a
// copy in which each such amount is 0 (`countedAmounts`), before the swing
// hold, so that no step sees one.
//
// Dispatch order, for every event that reaches addNow:
//    1 noteTime             2 spell name           3 addDamageAndHealing
//    4 addCastsAndExchanges 5 noteCreatureCast     6 noteMechanicCast
//    7 notePhase            8 noteTaunt            9 addAuras
//   10 addResources        11 addDeaths           12 noteLevel
//   13 combatant payload and seedAuras
#include "logs/engine/summary/accumulator.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "logs/engine/units/guid.h"

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNullGUID = "0000000000000000";

// The amounts of a line as every figure of the summary counts them: the
// game now and then writes an amount below zero, and such an amount counts
// as 0. `Add` hands the areas a copy of such an event in which the amount,
// overhealing, absorbed, resisted, blocked and wasted power are each at
// least 0; the event itself, which the events file is written from, stays
// as the log wrote it. An overkill of 0 or below already means none.
bool hasNegativeAmount(const Event& ev) {
  // Packed fields, read by value; the sign bit of any one shows in the or.
  const int64_t amount = ev.Amount.V, overheal = ev.Overheal.V, absorbed = ev.Absorbed.V;
  const int64_t resisted = ev.Resisted.V, blocked = ev.Blocked.V, over = ev.OverEnergize.V;
  return (amount | overheal | absorbed | resisted | blocked | over) < 0;
}

// The area steps that concern an event of each kind: a step is called
// only for the kinds it acts on (each still tests what else it needs).
enum : uint16_t {
  kDamageStep = 1 << 0,    // addDamageAndHealing
  kCastStep = 1 << 1,      // addCastsAndExchanges
  kCreatureStep = 1 << 2,  // noteCreatureCast
  kMechanicStep = 1 << 3,  // noteMechanicCast
  kTauntStep = 1 << 4,     // noteTaunt
  kAuraStep = 1 << 5,      // addAuras
  kEnergizeStep = 1 << 6,  // addResources, besides every event with an advanced block
  kDeathStep = 1 << 7,     // addDeaths
  kCombatantStep = 1 << 8  // the combatant payload
};

constexpr std::array<uint16_t, event::kKinds> kStepsOf = [] {
  std::array<uint16_t, event::kKinds> t{};
  auto set = [&t](EventKind k, uint16_t steps) { t[static_cast<size_t>(k)] |= steps; };
  set(EventKind::kDamage, kDamageStep | kMechanicStep | kDeathStep);
  set(EventKind::kHeal, kDamageStep | kMechanicStep | kDeathStep);
  set(EventKind::kMissed, kDamageStep | kDeathStep);
  set(EventKind::kAbsorbed, kDamageStep);
  set(EventKind::kDamageLanded, kDeathStep);
  set(EventKind::kDeath, kDeathStep);
  set(EventKind::kCastStart, kCastStep | kCreatureStep | kMechanicStep);
  set(EventKind::kCastSuccess, kCastStep | kCreatureStep | kMechanicStep | kTauntStep);
  set(EventKind::kCastFailed, kCastStep);
  set(EventKind::kInterrupt, kCastStep | kMechanicStep);
  set(EventKind::kDispel, kCastStep);
  set(EventKind::kAuraApplied, kAuraStep | kTauntStep);
  for (EventKind k : {EventKind::kAuraRemoved, EventKind::kAuraRefresh, EventKind::kAuraBroken,
                      EventKind::kAuraDose})
    set(k, kAuraStep);
  set(EventKind::kEnergize, kEnergizeStep);
  set(EventKind::kCombatantInfo, kCombatantStep);
  return t;
}();

Event countedAmounts(const Event& ev) {
  Event c = ev;
  auto atLeast0 = [](event::OptInt& v) {
    if (v.V < 0) v.V = 0;
  };
  atLeast0(c.Amount);
  atLeast0(c.Overheal);
  atLeast0(c.Absorbed);
  atLeast0(c.Resisted);
  atLeast0(c.Blocked);
  atLeast0(c.OverEnergize);
  return c;
}

}  // namespace

Accumulator Accumulator::New(Options opt) { return Accumulator(std::move(opt)); }

Accumulator::Accumulator(Options opt) : opt_(withDefaults(std::move(opt))) {}

void Accumulator::Start(base::Time t) {
  start_ = t;
  end_ = t;
}

void Accumulator::Add(const Event& ev) {
  // Support events repeat another unit's event; they count nowhere.
  if (!ev.Supporter.empty()) return;
  if (hasNegativeAmount(ev)) {
    const Event counted = countedAmounts(ev);
    if (swings_.Take(counted, [this](const Event& e) { addNow(e); })) noteTime(counted.Time);
    return;
  }
  if (swings_.Take(ev, [this](const Event& e) { addNow(e); })) noteTime(ev.Time);
}

void Accumulator::addNow(const Event& ev) {
  ids_.use(ev.Storage);
  noteTime(ev.Time);
  evUnits u;
  u.src = ids_.ref(ev.Source.GUID);
  u.dst = ids_.ref(ev.Dest.GUID);
  const event::Advanced& adv = *ev.Adv;
  if (adv.OK && !adv.InfoGUID.empty()) {
    // The block most often describes the source or the destination, whose
    // texts it shares.
    if (adv.InfoGUID.data() == ev.Source.GUID.data()) {
      u.info = u.src;
    } else if (adv.InfoGUID.data() == ev.Dest.GUID.data()) {
      u.info = u.dst;
    } else {
      u.info = ids_.ref(adv.InfoGUID);
    }
  }
  if (!ev.Time.Before(start_)) {
    const base::Duration since = ev.Time.Sub(start_);
    u.atMS = since / 1ms;
    u.slot = std::min<int64_t>(since / opt_.Bucket, kMaxSlots - 1);
  }

  const size_t kind = static_cast<size_t>(ev.Kind);
  const uint16_t steps = kind < kStepsOf.size() ? kStepsOf[kind] : 0;
  noteSpellName(ev);
  if (steps & kDamageStep) addDamageAndHealing(ev, u);
  if (steps & kCastStep) addCastsAndExchanges(ev, u);
  if (steps & kCreatureStep) noteCreatureCast(ev, u);
  if (opt_.Mechanics) {
    if (steps & kMechanicStep) noteMechanicCast(ev, u);
    if (!opt_.Mechanics->Phases.empty()) notePhase(ev, u);
  }
  if (steps & kTauntStep) noteTaunt(ev);
  if (steps & kAuraStep) addAuras(ev, u);
  if ((steps & kEnergizeStep) || u.info.id != kNoUnit) addResources(ev, u);
  if (steps & kDeathStep) addDeaths(ev, u);
  if (u.info.id != kNoUnit) noteLevel(ev, u);
  if (steps & kCombatantStep) noteCombatant(ev);
}

void Accumulator::noteTime(base::Time t) {
  if (start_.IsZero()) start_ = t;
  if (t.After(end_)) end_ = t;
}

void Accumulator::noteSpellName(const Event& ev) {
  if (ev.Spell.ID == 0 || ev.Spell.Name.empty()) return;
  const event::Store* store = ev.Storage ? ev.Storage->Owner().get() : nullptr;
  if (store != spellStore_.get()) {
    recentSpellNames_.fill(spellNameSlot{});
    spellStore_ = store != nullptr ? ev.Storage->Owner() : nullptr;
  }
  spellNameSlot& slot =
      recentSpellNames_[(static_cast<uint64_t>(ev.Spell.ID) * 0x9e3779b97f4a7c15ULL) >> 55];
  if (store != nullptr && slot.id == ev.Spell.ID && slot.text == ev.Spell.Name.data()) return;
  auto [it, added] = spellNames_.try_emplace(ev.Spell.ID, ev.Spell.Name.view());
  if (!added && it->second != ev.Spell.Name.view()) it->second = ev.Spell.Name.view();
  slot = spellNameSlot{ev.Spell.ID, ev.Spell.Name.data()};
}

void Accumulator::noteLevel(const Event& ev, const evUnits& units) {
  if (units.info.id == kNoUnit) return;
  int64_t level = ev.Adv->Level;
  // Only this step adds to levels_, so a unit without an entry here has
  // none there either.
  const unitRef& u = units.info;
  if (u.id >= levelOf_.size()) levelOf_.resize(static_cast<size_t>(u.id) + 1, nullptr);
  int64_t*& entry = levelOf_[u.id];
  if (entry == nullptr) {
    if (level > 0) entry = &levels_.emplace(std::string(u.s), level).first->second;
  } else if (level > *entry) {
    *entry = level;
  }
}

void Accumulator::noteCombatant(const Event& ev) {
  if (ev.Kind != EventKind::kCombatantInfo || !ev.Combatant) return;
  auto it = combatants_.find(ev.Combatant->GUID.view());
  if (it == combatants_.end()) {
    combatants_.emplace(ev.Combatant->GUID.str(), ev);
  } else {
    it->second = ev;
  }
  seedAuras(*ev.Combatant, ev.Time);
}

void Accumulator::seedAuras(const Combatant& c, base::Time at) {
  for (const auto& a : c.Auras) {
    if (a.SpellID == 0) continue;
    const unitRef target = ids_.ref(c.GUID);
    if (auraTrack* known = auras_.find(target, a.SpellID)) {
      known->seeded = true;
      continue;
    }
    auraTrack t;
    t.targetGUID = target.s;
    t.targetName = name(c.GUID);
    t.spellID = a.SpellID;
    t.type = "BUFF";
    t.seeded = true;
    t.open = true;
    t.openAt = at;
    t.openMS = ms(at);
    t.openStacks = 1;
    t.openSource = texts_->Intern(a.SourceGUID.view());
    if (!a.SourceGUID.empty() && a.SourceGUID != kNullGUID) {
      t.appliers.push_back(texts_->Intern(a.SourceGUID.view()));
    }
    auras_.insert(target, std::move(t));
  }
}

int64_t Accumulator::ms(base::Time t) const {
  if (t.Before(start_)) return 0;
  return t.Sub(start_) / 1ms;
}

int64_t Accumulator::bucket(base::Time t) const {
  if (t.Before(start_)) return 0;
  // Later times share the last slot, so a series never outgrows a day.
  return std::min<int64_t>(t.Sub(start_) / opt_.Bucket, kMaxSlots - 1);
}

std::string Accumulator::name(std::string_view guid) const {
  if (guid == kNullGUID) return "Environment";
  if (opt_.Registry != nullptr) {
    const units::Unit* u = opt_.Registry->Find(guid);
    if (u != nullptr && !u->Name.empty()) return u->Name;
  }
  return std::string(guid);
}

std::string_view Accumulator::nameView(const unitRef& u) const {
  if (u.s == kNullGUID) return "Environment";
  const units::Unit* found = unit(u);
  if (found != nullptr && !found->Name.empty()) return found->Name;
  return u.s;
}

std::string Accumulator::owner(std::string_view guid) const {
  if (opt_.Registry == nullptr) return std::string(guid);
  return opt_.Registry->Owner(guid);
}

unitRef Accumulator::ownerRef(const unitRef& u) {
  const units::Unit* found = unit(u);
  if (found == nullptr || found->OwnerGUID.empty() || found->OwnerGUID == u.s) return u;
  // An owner one step up whose own record names no owner is the top of the
  // chain, as the registry's walk finds it; kept by number, and used again
  // while both records still say so.
  if (u.id < topOwner_.size() && topOwner_[u.id] != kNoUnit) {
    const unitRef top = ids_.refOf(topOwner_[u.id]);
    if (found->OwnerGUID == top.s) {
      const units::Unit* up = unit(top);
      if (up != nullptr && (up->OwnerGUID.empty() || up->OwnerGUID == top.s)) return top;
    }
  }
  const unitRef top = ids_.ref(std::string_view(opt_.Registry->Owner(u.s)));
  if (top.s == found->OwnerGUID) {
    if (u.id >= topOwner_.size()) topOwner_.resize(static_cast<size_t>(u.id) + 1, kNoUnit);
    topOwner_[u.id] = top.id;
  }
  return top;
}

const units::Unit* Accumulator::findUnit(const unitRef& u) const {
  // The registry holds no unit under the empty or the null GUID.
  if (opt_.Registry == nullptr || !units::Named(u.s)) return nullptr;
  const units::Unit* found = opt_.Registry->Find(u.s);
  if (found != nullptr) {
    if (u.id >= units_.size()) units_.resize(static_cast<size_t>(u.id) + 1, nullptr);
    units_[u.id] = found;
  }
  return found;
}

bool Accumulator::isPlayer(std::string_view guid) const {
  if (opt_.Registry == nullptr) return false;
  const units::Unit* u = opt_.Registry->Find(guid);
  return u != nullptr && u->IsPlayer();
}

bool Accumulator::isPlayer(const unitRef& u) {
  const units::Unit* found = unit(u);
  return found != nullptr && found->IsPlayer();
}

Summary Accumulator::Snapshot(std::string_view version, const Fight& f) {
  swings_.Flush(end_.Add(500ms), [this](const Event& e) { addNow(e); });

  base::Duration d =
      (!f.InProgress && f.End.After(f.Start)) ? f.End.Sub(f.Start) : end_.Sub(start_);
  int64_t durationMS = std::max<int64_t>(0, d / 1ms);

  Summary s;
  s.DamageDone = actors(damage_.damageDone);
  s.DamageTaken = actors(damage_.damageTaken);
  s.Healing = actors(damage_.healingDone);
  s.HealingTaken = actors(damage_.healingTaken);
  s.Deaths = deathRows();
  s.Auras = auraRows();
  s.Casts = castRows();
  s.Interrupts = exchangeRows("interrupt");
  s.Dispels = exchangeRows("dispel");
  s.Resources = resourceRows();
  s.Threat = threatRows();
  s.ThreatByTarget = threatPairs();
  s.Taunts = tauntRows();
  s.Combatants = combatantRows();

  s.EngineVersion = std::string(version);
  s.FightIndex = f.Index;
  s.DurationMS = durationMS;
  s.EncounterID = f.EncounterID;
  s.Difficulty = f.Difficulty;
  s.Kill = f.Kill;

  s.Mechanics = mechanicsBlock(s);
  s.Phases = phaseRows(durationMS);
  s.Roster = rosterRows(f, s);
  if (f.IsEncounter()) s.EncounterName = f.Name;
  s.Texts = texts_;
  return s;
}

}  // namespace qv::summary
