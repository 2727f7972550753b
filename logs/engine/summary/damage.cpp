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

actorTally& table(Tallies& t, const unitRef& guid) {
  bool made = false;
  auto& e = t.entry(guid, &made);
  if (made) e.second.guid = e.first;
  return e.second;
}

// Adds `v` to the entry of another party; the empty GUID is none.
void addTo(partyMap<int64_t>& m, const unitRef& guid, int64_t v) {
  if (!guid.s.empty()) grow(m[guid.id], v);
}

// The ability row of the event's spell through `via`, made when missing
// with the event's spell name ("Melee" for an unnamed swing) and school.
abilityEntry& abilityOf(actorTally& a, const event::Spell& spell, std::string_view via) {
  bool made = false;
  abilityEntry& e = a.ability(spell.ID, via, &made);
  if (made) {
    e.row.Name = spell.ID == 0 && spell.Name.empty() ? "Melee" : spell.Name.str();
    e.row.School = spell.School;
  }
  return e;
}

bool periodic(const Event& ev) {
  return ev.Name == "SPELL_PERIODIC_DAMAGE" || ev.Name == "SPELL_PERIODIC_HEAL";
}

abilityEntry& fold(actorTally& a, int64_t raw, int64_t eff, const unitRef& other,
                   std::string_view via, const Event& ev, int64_t slot) {
  grow(a.total, raw);
  grow(a.effective, eff);
  addTo(a.targets, other, eff);
  a.addSeries(slot, eff);

  abilityEntry& e = abilityOf(a, ev.Spell, via);
  Ability& r = e.row;
  grow(r.Total, raw);
  grow(r.Effective, eff);
  if (ev.Overkill.V > 0) grow(r.Overkill, ev.Overkill.V);
  grow(r.Absorbed, AbsorbedPart(ev));
  grow(r.Resisted, ev.Resisted.V);
  grow(r.Blocked, ev.Blocked.V);
  if (periodic(ev)) {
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

}  // namespace

abilityEntry& actorTally::ability(int64_t spell, std::string_view via, bool* made) {
  if (last != nullptr && lastSpell == spell && lastVia == via) {
    *made = false;
    return *last;
  }
  const size_t h = abilityHash()(abilityView{spell, via});
  abilityEntry* e = nullptr;
  if (!abilityIndex.empty()) {
    const size_t mask = abilityIndex.size() - 1;
    for (size_t i = h & mask; abilityIndex[i] != 0; i = (i + 1) & mask) {
      abilityEntry& row = abilities[abilityIndex[i] - 1];
      if (row.row.SpellID == spell && row.row.Via == via) {
        e = &row;
        break;
      }
    }
  }
  *made = e == nullptr;
  if (e == nullptr) {
    if ((abilities.size() + 1) * 2 > abilityIndex.size()) {
      // Twice the room, every row placed again.
      abilityIndex.assign(abilityIndex.empty() ? 16 : abilityIndex.size() * 2, 0);
      const size_t mask = abilityIndex.size() - 1;
      for (size_t k = 0; k < abilities.size(); k++) {
        const Ability& r = abilities[k].row;
        size_t i = abilityHash()(abilityView{r.SpellID, r.Via}) & mask;
        while (abilityIndex[i] != 0) i = (i + 1) & mask;
        abilityIndex[i] = static_cast<uint32_t>(k + 1);
      }
    }
    e = &abilities.emplace_back();
    e->row.SpellID = spell;
    e->row.Via = std::string(via);
    const size_t mask = abilityIndex.size() - 1;
    size_t i = h & mask;
    while (abilityIndex[i] != 0) i = (i + 1) & mask;
    abilityIndex[i] = static_cast<uint32_t>(abilities.size());
  }
  last = e;
  lastSpell = spell;
  if (lastVia != via) lastVia = std::string(via);
  return *e;
}

void actorTally::addSeries(int64_t slot, int64_t amount) { grow(series.at(slot), amount); }

void Accumulator::addDamageAndHealing(const Event& ev) {
  switch (ev.Kind) {
    case EventKind::kDamage:
    case EventKind::kHeal:
    case EventKind::kMissed:
      break;
    case EventKind::kAbsorbed:
      addShield(ev);
      return;
    default:
      return;
  }
  const unitRef src = ids_.ref(ev.Source.GUID);
  const unitRef dst = ids_.ref(ev.Dest.GUID);
  std::string ownerBuf;
  // Once per event; looked up once for every table below.
  const std::string_view ownerGUID = ownerOf(src, &ownerBuf);
  const unitRef own = ownerGUID == src.s ? src : ids_.ref(ownerGUID);
  // The name of the acting pet or guardian, or empty when the unit acted
  // itself.
  const std::string via = ownerGUID == src.s ? std::string() : name(src.s);
  const bool across = !src.s.empty() && !units::SameSide(ev.Source.Flags, ev.Dest.Flags);
  const int64_t raw = ev.Amount.V;
  const int64_t eff = ev.Effective();
  const int64_t slot = bucket(ev.Time);

  if (ev.Kind == EventKind::kDamage) {
    if (across) {
      fold(table(damage_.damageDone, own), raw, eff, dst, via, ev, slot);
      markActive(own, ev.Time);
      double th = opt_.Threat->Damage(ev);
      addThreat(own, th);
      if (units::Enemy(ev.Dest.Flags)) creditThreat(own, dst, slot, th);
      if (units::Enemy(ev.Source.Flags)) threat_.engage(src, ev.Time);
      if (units::Enemy(ev.Dest.Flags)) threat_.engage(dst, ev.Time);
    }
    if (!dst.s.empty()) fold(table(damage_.damageTaken, dst), raw, eff, own, "", ev, slot);
    noteMechanicHit(ev);
    return;
  }

  if (ev.Kind == EventKind::kHeal) {
    // Every heal counts, also one on an enemy.
    const int64_t over = ev.Overheal.V;
    if (!src.s.empty()) {
      actorTally& done = table(damage_.healingDone, own);
      abilityEntry& row = fold(done, raw, eff, dst, via, ev, slot);
      grow(done.overheal, over);
      addTo(done.overhealBy, dst, over);
      grow(done.absorbed, AbsorbedPart(ev));
      grow(row.row.Overheal, over);
    }
    if (!dst.s.empty()) {
      actorTally& taken = table(damage_.healingTaken, dst);
      fold(taken, raw, eff, own, "", ev, slot);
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
  if (across) done = &abilityOf(table(damage_.damageDone, own), ev.Spell, via).row;
  Ability* taken = nullptr;
  if (!dst.s.empty()) taken = &abilityOf(table(damage_.damageTaken, dst), ev.Spell, "").row;
  if (done != nullptr) countMiss(*done, ev.MissType);
  if (taken != nullptr) countMiss(*taken, ev.MissType);
  if (ev.MissType == "ABSORB" && ev.Amount.OK) {
    noteMechanicAbsorb(ev);
    if (taken != nullptr) grow(taken->Absorbed, ev.Amount.V);
    if (done != nullptr) grow(done->Absorbed, ev.Amount.V);
  }
}

void Accumulator::addShield(const Event& ev) {
  // A shield that absorbed nothing credits nothing. The game writes a
  // negative absorbed amount where an aura made the hit larger (Fel Armor,
  // a Hydrobubble), which reaches here as 0.
  if (ev.Amount.V <= 0) return;
  std::string ownerBuf;
  const std::string_view ownerGUID = ownerOf(ids_.ref(ev.ExtraUnit.GUID), &ownerBuf);
  if (ownerGUID.empty()) return;
  const unitRef own = ids_.ref(ownerGUID);
  // The credit is a heal by the caster with the shield spell, carrying the
  // absorbed amount and nothing else.
  Event heal;
  heal.Kind = EventKind::kHeal;
  heal.Time = ev.Time;
  heal.Source = ev.ExtraUnit;
  heal.Dest = ev.Dest;
  heal.Spell = ev.ExtraSpell;
  heal.Amount = ev.Amount;
  const int64_t amount = ev.Amount.V;
  actorTally& done = table(damage_.healingDone, own);
  abilityEntry& row = fold(done, amount, amount, ids_.ref(ev.Dest.GUID), "", heal, bucket(ev.Time));
  grow(done.absorbed, amount);
  grow(row.row.Absorbed, amount);
  markActive(own, ev.Time);
}

void Accumulator::markActive(const unitRef& guid, base::Time t) {
  if (!units::Named(guid.s)) return;
  bool made = false;
  activity& a = damage_.active.entry(guid, &made).second;
  if (made) {
    a = activity{opt_.ActiveGap / 1ms, t};
    return;
  }
  base::Duration gap = std::max(t.Sub(a.last), base::Duration::zero());
  a.ms += std::min(gap, opt_.ActiveGap) / 1ms;
  a.last = t;
}

std::vector<Actor> Accumulator::actors(const Tallies& table) const {
  std::vector<Actor> rows;
  rows.reserve(table.size());
  for (const auto& [guid, a] : table) {
    Actor r;
    r.GUID = guid;
    r.Name = name(guid);
    if (opt_.Registry != nullptr) {
      if (const units::Unit* u = opt_.Registry->Find(guid)) r.Class = u->Class;
    }
    r.Total = a.total;
    r.Effective = a.effective;
    r.Overheal = a.overheal;
    r.Absorbed = a.absorbed;
    if (const activity* act = damage_.active.find(ids_.find(guid))) r.ActiveMS = act->ms;
    r.Abilities.reserve(a.abilities.size());
    for (const abilityEntry& e : a.abilities) r.Abilities.push_back(e.row);
    std::sort(r.Abilities.begin(), r.Abilities.end(), [](const Ability& x, const Ability& y) {
      if (x.Effective != y.Effective) return x.Effective > y.Effective;
      if (x.SpellID != y.SpellID) return x.SpellID < y.SpellID;
      return x.Via < y.Via;
    });
    r.Targets.reserve(a.targets.size());
    for (const auto& [id, total] : a.targets) {
      const std::string& other = ids_.text(id);
      const int64_t* over = a.overhealBy.find(id);
      r.Targets.push_back(Pair{other, name(other), total, over == nullptr ? 0 : *over});
    }
    std::sort(r.Targets.begin(), r.Targets.end(), [](const Pair& x, const Pair& y) {
      if (x.Total != y.Total) return x.Total > y.Total;
      return x.GUID < y.GUID;
    });
    r.Series = a.series;
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(), [](const Actor& x, const Actor& y) {
    if (x.Effective != y.Effective) return x.Effective > y.Effective;
    return x.GUID < y.GUID;
  });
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
