// Damage and healing tallies. What each kind of event credits:
//
//   damage    unless source and destination are on the same side: damage
//             done of the source's owner (other party: the victim), its
//             activity, its threat (and a threat pair when the victim is an
//             enemy) and the engagement of the enemies among the two;
//             always: damage taken of the victim (other party: the owner)
//   heal      healing done of the healer's owner and healing taken of the
//             healed unit, overhealing on both sides, the owner's activity
//             and threat, shared among the engaged enemies unless the
//             healer is itself an enemy
//   missed    one more miss of its type in the ability rows of both sides
//             (the done side only across sides); an "ABSORB" miss with an
//             amount also adds that amount as absorbed
//   absorbed  a shield took damage: healing done of the shield caster's
//             owner (the event's extra unit), raw and effective, and
//             absorbed; nothing on the protected unit's side, no threat
//
// `fold` credits one event to one tally: totals, other party, the slot of
// the series and the ability row (hits or periodic ticks, crits, min, max).
// The empty GUID names no unit: no tally is keyed by it, it is never
// another party, and damage or heals from it credit no doer and no threat.
#include "logs/engine/summary/damage.h"

#include <algorithm>
#include <chrono>

#include "base/numbers.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/guid.h"

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

// Sums saturate: an absurd amount in a bad log caps a total, never wraps.
void grow(int64_t& into, int64_t v) { into = base::SatAdd(into, v); }

// Adds `v` to the entry of another party; the empty GUID is none.
[[gnu::always_inline]] inline void addTo(partyMap<int64_t>& m, const unitRef& guid, int64_t v) {
  if (!guid.s.empty()) grow(m[guid.id], v);
}

// The ability row of the event's spell through `via`, made when missing
// with the event's spell name ("Melee" for an unnamed swing) and school.
[[gnu::always_inline]] inline abilityEntry& abilityOf(actorTally& a, const event::Spell& spell,
                                                      uint32_t via, std::string_view viaText) {
  bool made = false;
  abilityEntry& e = a.ability(spell.ID, via, viaText, &made);
  if (made) {
    e.row.Name = spell.ID == 0 && spell.Name.empty() ? "Melee" : spell.Name.str();
    e.row.School = spell.School;
  }
  return e;
}

bool periodic(const Event& ev) {
  return ev.Name == "SPELL_PERIODIC_DAMAGE" || ev.Name == "SPELL_PERIODIC_HEAL";
}

// Credits one event to one tally; `tick` tells whether it is a periodic
// tick (found once an event).
abilityEntry& fold(actorTally& a, int64_t raw, int64_t eff, const unitRef& other, uint32_t via,
                   std::string_view viaText, const Event& ev, int64_t slot, bool tick) {
  grow(a.total, raw);
  grow(a.effective, eff);
  addTo(a.targets, other, eff);
  grow(a.series.at(slot), eff);

  abilityEntry& e = abilityOf(a, ev.Spell, via, viaText);
  Ability& r = e.row;
  grow(r.Total, raw);
  grow(r.Effective, eff);
  if (ev.Overkill.V > 0) grow(r.Overkill, ev.Overkill.V);
  grow(r.Absorbed, AbsorbedPart(ev));
  grow(r.Resisted, ev.Resisted.V);
  grow(r.Blocked, ev.Blocked.V);
  if (tick) {
    ++r.Ticks;
  } else {
    ++r.Hits;
  }
  if (ev.Critical.V) ++r.Crits;
  if (eff > r.Max) r.Max = eff;
  if (!e.minSet || eff < r.Min) {
    r.Min = eff;
    e.minSet = true;
  }
  return e;
}

void countMiss(Ability& r, std::string_view type) {
  auto it = r.Misses.find(type);
  if (it == r.Misses.end()) {
    r.Misses.emplace(std::string(type), 1);
  } else {
    ++it->second;
  }
}

size_t slotOf(int64_t spell, uint32_t via) {
  const uint64_t h =
      (static_cast<uint64_t>(spell) ^ (static_cast<uint64_t>(via) << 40)) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h >> 32);  // the index takes the low bits
}

}  // namespace

abilityEntry& actorTally::findAbility(int64_t spell, uint32_t via, std::string_view viaText,
                                      bool* made) {
  uint32_t row = 0;
  if (!abilityIndex.empty()) {
    const size_t mask = abilityIndex.size() - 1;
    for (size_t i = slotOf(spell, via) & mask; abilityIndex[i].row != 0; i = (i + 1) & mask) {
      const abilitySlot& k = abilityIndex[i];
      if (k.spell == spell && k.via == via) {
        row = k.row;
        break;
      }
    }
  }
  *made = row == 0;
  if (row == 0) {
    auto place = [this](const abilitySlot& k) {
      const size_t mask = abilityIndex.size() - 1;
      size_t i = slotOf(k.spell, k.via) & mask;
      while (abilityIndex[i].row != 0) i = (i + 1) & mask;
      abilityIndex[i] = k;
    };
    if ((abilities.size() + 1) * 2 > abilityIndex.size()) {
      // Twice the room, every row placed again.
      std::vector<abilitySlot> old(abilityIndex.empty() ? 16 : abilityIndex.size() * 2);
      old.swap(abilityIndex);
      for (const abilitySlot& k : old)
        if (k.row != 0) place(k);
    }
    abilityEntry& e = abilities.emplace_back();
    e.row.SpellID = spell;
    e.row.Via = std::string(viaText);
    row = static_cast<uint32_t>(abilities.size());
    place(abilitySlot{spell, via, row});
  }
  last = row;
  lastSpell = spell;
  lastVia = via;
  return abilities[row - 1];
}

uint32_t Accumulator::viaOf(const unitRef& pet) {
  const units::Unit* r = unit(pet);
  const std::string_view now = r != nullptr && !r->Name.empty() ? std::string_view(r->Name) : pet.s;
  if (pet.id < petVia_.size()) {
    const uint32_t known = petVia_[pet.id];
    if (known != 0 && viaNames_[known] == now) return known;
  } else {
    petVia_.resize(static_cast<size_t>(pet.id) + 1, 0);
  }
  auto it = viaIDs_.find(now);
  if (it == viaIDs_.end()) {
    viaNames_.emplace_back(now);
    it = viaIDs_.emplace(viaNames_.back(), static_cast<uint32_t>(viaNames_.size() - 1)).first;
  }
  petVia_[pet.id] = it->second;
  return it->second;
}

void Accumulator::addDamageAndHealing(const Event& ev, const evUnits& u) {
  switch (ev.Kind) {
    case EventKind::kDamage:
    case EventKind::kHeal:
    case EventKind::kMissed:
      break;
    case EventKind::kAbsorbed:
      addShield(ev, u);
      return;
    default:
      return;
  }
  const unitRef& src = u.src;
  const unitRef& dst = u.dst;
  // Once per event; looked up once for every table below.
  const unitRef own = ownerRef(src);
  // The number of the acting pet's or guardian's name, or 0 when the unit
  // acted itself.
  const uint32_t via = own.id == src.id ? 0 : viaOf(src);
  const std::string_view viaText = viaNames_[via];
  const bool across = !src.s.empty() && !units::SameSide(ev.Source.Flags, ev.Dest.Flags);
  const int64_t raw = ev.Amount.V;
  const int64_t slot = u.slot;
  const bool tick = periodic(ev);

  if (ev.Kind == EventKind::kDamage) {
    const int64_t eff = ev.Effective();
    if (across) {
      fold(damage_.damageDone.at(own), raw, eff, dst, via, viaText, ev, slot, tick);
      markActive(own, ev.Time);
      double th = opt_.Threat->Damage(ev);
      addThreat(own, th);
      if (units::Enemy(ev.Dest.Flags)) creditThreat(own, dst, slot, th);
      if (units::Enemy(ev.Source.Flags)) threat_.engage(src, ev.Time);
      if (units::Enemy(ev.Dest.Flags)) threat_.engage(dst, ev.Time);
    }
    if (!dst.s.empty()) fold(damage_.damageTaken.at(dst), raw, eff, own, 0, {}, ev, slot, tick);
    if (opt_.Mechanics) noteMechanicHit(ev, u);
    return;
  }

  if (ev.Kind == EventKind::kHeal) {
    // Every heal counts, also one on an enemy.
    const int64_t eff = ev.Effective();
    const int64_t over = ev.Overheal.V;
    if (!src.s.empty()) {
      actorTally& done = damage_.healingDone.at(own);
      abilityEntry& row = fold(done, raw, eff, dst, via, viaText, ev, slot, tick);
      grow(done.overheal, over);
      addTo(done.overhealBy, dst, over);
      grow(done.absorbed, AbsorbedPart(ev));
      grow(row.row.Overheal, over);
    }
    if (!dst.s.empty()) {
      actorTally& taken = damage_.healingTaken.at(dst);
      fold(taken, raw, eff, own, 0, {}, ev, slot, tick);
      grow(taken.overheal, over);
      addTo(taken.overhealBy, own, over);
    }
    if (src.s.empty()) return;
    markActive(own, ev.Time);
    double th = opt_.Threat->Healing(ev);
    addThreat(own, th);
    // A boss healing its add does not put threat on the group's enemies.
    if (!units::Enemy(ev.Source.Flags)) spreadThreat(own, ev.Time, th);
    return;
  }

  // A miss adds no hit, amount, series entry, activity or threat.
  Ability* done = nullptr;
  if (across) done = &abilityOf(damage_.damageDone.at(own), ev.Spell, via, viaText).row;
  Ability* taken = nullptr;
  if (!dst.s.empty()) taken = &abilityOf(damage_.damageTaken.at(dst), ev.Spell, 0, {}).row;
  if (done != nullptr) countMiss(*done, ev.MissType);
  if (taken != nullptr) countMiss(*taken, ev.MissType);
  if (ev.MissType == "ABSORB" && ev.Amount.OK) {
    if (opt_.Mechanics) noteMechanicAbsorb(ev, u);
    if (taken != nullptr) grow(taken->Absorbed, ev.Amount.V);
    if (done != nullptr) grow(done->Absorbed, ev.Amount.V);
  }
}

void Accumulator::addShield(const Event& ev, const evUnits& u) {
  // A shield that absorbed nothing credits nothing. The game writes a
  // negative absorbed amount where an aura made the hit larger (Fel Armor,
  // a Hydrobubble), which reaches here as 0.
  if (ev.Amount.V <= 0) return;
  const unitRef own = ownerRef(ids_.ref(ev.ExtraUnit.GUID));
  if (own.s.empty()) return;
  // The credit is a heal by the caster with the shield spell, carrying the
  // absorbed amount and nothing else: of the event, `fold` reads only the
  // spell, the name (no periodic tick) and the amounts, so the shield's
  // spell and the amount stand for it.
  Event heal;
  heal.Kind = EventKind::kHeal;
  heal.Spell = ev.ExtraSpell;
  heal.Amount = ev.Amount;
  const int64_t amount = ev.Amount.V;
  actorTally& done = damage_.healingDone.at(own);
  abilityEntry& row = fold(done, amount, amount, u.dst, 0, {}, heal, u.slot, false);
  grow(done.absorbed, amount);
  grow(row.row.Absorbed, amount);
  markActive(own, ev.Time);
}

void Accumulator::markActive(const unitRef& guid, base::Time t) {
  if (!units::Named(guid.s)) return;
  bool made = false;
  activity& a = damage_.active.at(guid, &made);
  if (made) {
    a = activity{opt_.ActiveGap / 1ms, t};
    return;
  }
  base::Duration gap = std::max(t.Sub(a.last), base::Duration::zero());
  a.ms += std::min(gap, opt_.ActiveGap) / 1ms;
  a.last = t;
}

std::vector<Actor> Accumulator::actors(const Tallies& table) const {
  // Each list is put in order by pointers first, so that whole rows are
  // made in place and never moved.
  std::vector<const Tallies::value_type*> order;
  order.reserve(table.size());
  for (const auto& e : table) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const auto* x, const auto* y) {
    if (x->second.effective != y->second.effective)
      return x->second.effective > y->second.effective;
    return x->first.s < y->first.s;
  });
  std::vector<Actor> rows(order.size());
  std::vector<const Ability*> abilities;
  struct other {
    int64_t total, overheal;
    uint32_t id;
    const std::string* guid;
  };
  std::vector<other> others;
  for (size_t i = 0; i < order.size(); i++) {
    const unitRef& unit = order[i]->first;
    const actorTally& a = order[i]->second;
    Actor& r = rows[i];
    r.GUID = unit.s;
    r.Name = nameView(unit);
    if (const units::Unit* u = this->unit(unit)) r.Class = u->Class;
    r.Total = a.total;
    r.Effective = a.effective;
    r.Overheal = a.overheal;
    r.Absorbed = a.absorbed;
    if (const activity* act = damage_.active.find(unit.id)) r.ActiveMS = act->ms;

    abilities.clear();
    for (const abilityEntry& e : a.abilities) abilities.push_back(&e.row);
    std::sort(abilities.begin(), abilities.end(), [](const Ability* x, const Ability* y) {
      if (x->Effective != y->Effective) return x->Effective > y->Effective;
      if (x->SpellID != y->SpellID) return x->SpellID < y->SpellID;
      return x->Via < y->Via;
    });
    r.Abilities.reserve(abilities.size());
    for (const Ability* ab : abilities) r.Abilities.push_back(*ab);

    others.clear();
    for (const auto& [id, total] : a.targets) {
      const int64_t* over = a.overhealBy.find(id);
      others.push_back(other{total, over == nullptr ? 0 : *over, id, &ids_.text(id)});
    }
    std::sort(others.begin(), others.end(), [](const other& x, const other& y) {
      if (x.total != y.total) return x.total > y.total;
      return *x.guid < *y.guid;
    });
    r.Targets.reserve(others.size());
    for (const other& o : others)
      r.Targets.push_back(Pair{*o.guid, name(*o.guid), o.total, o.overheal});
    r.Series = a.series;
  }
  return rows;
}

void WriteJSON(base::JsonWriter& w, const Ability& r) {
  w.BeginObject();
  w.Key("spell_id").Int(r.SpellID);
  w.Key("name").String(r.Name);
  if (!r.Via.empty()) w.Key("via").String(r.Via);
  if (r.School != 0) w.Key("school").Int(r.School);
  w.Key("total").Int(r.Total);
  w.Key("effective").Int(r.Effective);
  if (r.Overheal != 0) w.Key("overheal").Int(r.Overheal);
  if (r.Overkill != 0) w.Key("overkill").Int(r.Overkill);
  if (r.Absorbed != 0) w.Key("absorbed").Int(r.Absorbed);
  if (r.Resisted != 0) w.Key("resisted").Int(r.Resisted);
  if (r.Blocked != 0) w.Key("blocked").Int(r.Blocked);
  w.Key("hits").Int(r.Hits);
  w.Key("crits").Int(r.Crits);
  w.Key("ticks").Int(r.Ticks);
  if (!r.Misses.empty()) {
    w.Key("misses").BeginObject();
    for (const auto& [type, n] : r.Misses) w.Key(type).Int(n);
    w.EndObject();
  }
  w.Key("min").Int(r.Min);
  w.Key("max").Int(r.Max);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const Pair& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  w.Key("total").Int(r.Total);
  if (r.Overheal != 0) w.Key("overheal").Int(r.Overheal);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const Actor& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  if (!r.Class.empty()) w.Key("class").String(r.Class);
  w.Key("total").Int(r.Total);
  w.Key("effective").Int(r.Effective);
  if (r.Overheal != 0) w.Key("overheal").Int(r.Overheal);
  if (r.Absorbed != 0) w.Key("absorbed").Int(r.Absorbed);
  w.Key("active_ms").Int(r.ActiveMS);
  w.Key("abilities").BeginArray();
  for (const Ability& a : r.Abilities) WriteJSON(w, a);
  w.EndArray();
  w.Key("targets").BeginArray();
  for (const Pair& p : r.Targets) WriteJSON(w, p);
  w.EndArray();
  w.Key("series");
  WriteSeries(w, r.Series);
  w.EndObject();
}

}  // namespace qv::summary
