// Mechanics evaluation and phases, and the JSON of their rows:
//
//   "mechanics":{"table_found":true,"rows":[{"spell_id":319655,
//     "name":"Hungering Drain","kind":"avoidable","note":"...","role":"tank",
//     "players":[{"guid":"Player-1-0A","name":"Aria","hits":2,"damage":900,
//     "first_ms":1200,"last_ms":5400,"absorbed":100,"killed":false}],
//     "casts":3,"stopped":2,"applied":1,"dispelled":1,"damage":50,
//     "healed":20}]}
//   "phases":[{"name":"Phase 2","start_ms":0,"end_ms":61000}]
//
// In a mechanic row note, role, players and the six counts are left out
// when empty or 0; in a player's record only absorbed is.
//
// Without a table (trash, or an encounter none is built in for) every step
// does nothing, the block reads {"table_found":false,"rows":[]} and the
// phases [].
//
// Effects: the damage and healing of an interrupt or dispel mechanic's
// effect spells are recorded as they land (damage by a non-player on a
// player, heals between non-players). Interrupt casts are recorded too, a
// cast_success within 15 s of an unstopped start completing that cast;
// an effect belongs to the last cast begun by its time, and every effect
// of a cast that was interrupted is left out.
#include "logs/engine/summary/encounter.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/guid.h"

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

// A cast_success this soon after the start of a cast not yet stopped
// completes that cast.
constexpr base::Duration kSameCast = 15s;

void intUnlessZero(base::JsonWriter& w, const char* key, int64_t v) {
  if (v != 0) w.Key(key).Int(v);
}

}  // namespace

// Steps 1 to 4 of a hit on a player: the player's record of an avoidable
// or unavoidable mechanic's spell, or null when the event does not count.
MechanicHit* Accumulator::mechanicHitOf(const Event& ev, const evUnits& u) {
  if (!opt_.Mechanics) return nullptr;
  const mechanics::Mechanic* m = opt_.Mechanics->Lookup(ev.Spell.ID);
  if (m == nullptr ||
      (m->Kind != mechanics::KindAvoidable && m->Kind != mechanics::KindUnavoidable))
    return nullptr;
  if (!isPlayer(u.dst)) return nullptr;
  // Damage between units of one side is never held against a player.
  if (units::SameSide(ev.Source.Flags, ev.Dest.Flags)) return nullptr;
  auto& players = encounter_.mechanicHits[m->SpellID];
  auto it = players.find(ev.Dest.GUID.view());
  if (it == players.end()) {
    MechanicHit h;
    h.GUID = ev.Dest.GUID.str();
    h.Name = name(ev.Dest.GUID);
    h.FirstMS = u.atMS;
    it = players.emplace(h.GUID, std::move(h)).first;
  }
  return &it->second;
}

void Accumulator::noteMechanicHit(const Event& ev, const evUnits& u) {
  MechanicHit* h = mechanicHitOf(ev, u);
  if (h == nullptr) return;
  ++h->Hits;
  h->Damage += ev.Effective();
  h->Absorbed += AbsorbedPart(ev);
  h->LastMS = u.atMS;
}

void Accumulator::noteMechanicAbsorb(const Event& ev, const evUnits& u) {
  MechanicHit* h = mechanicHitOf(ev, u);
  if (h == nullptr) return;
  ++h->Hits;
  h->Absorbed += ev.Amount.V;
  h->LastMS = u.atMS;
}

void Accumulator::noteMechanicEffect(const Event& ev, int64_t damage, int64_t healed) {
  if (!encounter_.effectsKnown) {
    for (const mechanics::Mechanic& m : opt_.Mechanics->Mechanics) {
      if (m.Kind != mechanics::KindInterrupt && m.Kind != mechanics::KindDispel) continue;
      for (int64_t id : m.EffectIDs()) encounter_.effectIDs.insert(id);
    }
    encounter_.effectsKnown = true;
  }
  if (!encounter_.effectIDs.contains(ev.Spell.ID)) return;
  encounter_.mechanicEffects[ev.Spell.ID].push_back(mechanicEffect{ev.Time, damage, healed});
}

void Accumulator::noteMechanicCast(const Event& ev, const evUnits& u) {
  if (!opt_.Mechanics) return;
  switch (ev.Kind) {
    case EventKind::kDamage:
      if (isPlayer(u.dst) && !isPlayer(u.src)) noteMechanicEffect(ev, ev.Effective(), 0);
      return;
    case EventKind::kHeal:
      // An enemy healing an enemy, such as a boss healed back up.
      if (!isPlayer(u.dst) && !isPlayer(u.src)) noteMechanicEffect(ev, 0, ev.Effective());
      return;
    case EventKind::kCastStart:
    case EventKind::kCastSuccess: {
      const mechanics::Mechanic* m = opt_.Mechanics->Lookup(ev.Spell.ID);
      if (m == nullptr || m->Kind != mechanics::KindInterrupt) return;
      if (isPlayer(u.src)) return;
      std::vector<mechanicCast>& casts = encounter_.mechanicCasts[m->SpellID];
      if (ev.Kind == EventKind::kCastSuccess && !casts.empty()) {
        // The completion of the latest cast, unless that one was stopped
        // or began too long ago.
        const mechanicCast& last = casts.back();
        if (!last.stopped && ev.Time.Sub(last.start) < kSameCast) return;
      }
      casts.push_back(mechanicCast{ev.Time, std::nullopt});
      return;
    }
    case EventKind::kInterrupt: {
      auto it = encounter_.mechanicCasts.find(ev.ExtraSpell.ID);
      if (it == encounter_.mechanicCasts.end() || it->second.empty()) return;
      mechanicCast& last = it->second.back();
      if (!last.stopped) last.stopped = ev.Time;
      return;
    }
    default:
      return;
  }
}

bool Accumulator::phaseFires(const mechanics::PhaseStart& p, const Event& ev, const evUnits& u) {
  if (p.SpellID <= 0) {
    const event::Advanced& a = *ev.Adv;
    if (u.info.id == kNoUnit || a.MaxHP <= 0) return false;
    if (nameView(u.info) != opt_.Mechanics->Name) return false;
    double pct = static_cast<double>(a.CurrentHP) / static_cast<double>(a.MaxHP) * 100;
    return p.HealthPct >= pct;
  }
  if (ev.Spell.ID != p.SpellID || isPlayer(u.src)) return false;
  switch (ev.Kind) {
    case EventKind::kCastStart:
      return p.On == mechanics::OnCastStart;
    case EventKind::kCastSuccess:
      return p.On == mechanics::OnCastSuccess;
    case EventKind::kAuraApplied:
      return p.On == mechanics::OnAuraApplied;
    case EventKind::kAuraRemoved:
      return p.On == mechanics::OnAuraRemoved;
    default:
      return false;
  }
}

void Accumulator::notePhase(const Event& ev, const evUnits& u) {
  if (!opt_.Mechanics) return;
  const std::vector<mechanics::Phase>& phases = opt_.Mechanics->Phases;
  for (size_t i = 0; i < phases.size(); ++i) {
    if (encounter_.phaseAt.contains(i)) continue;
    if (phaseFires(phases[i].Starts, ev, u)) encounter_.phaseAt.emplace(i, ev.Time);
  }
}

MechanicsBlock Accumulator::mechanicsBlock(const Summary& s) const {
  MechanicsBlock b;
  if (!opt_.Mechanics) return b;

  std::set<std::pair<int64_t, std::string_view>> killedBy;
  for (const Death& d : s.Deaths) {
    if (d.KillingBlow) killedBy.emplace(d.KillingBlow->SpellID, d.GUID);
  }
  std::unordered_map<int64_t, int64_t> stopped;
  for (const ExchangeRow& r : s.Interrupts) stopped[r.ExtraSpellID] += r.Count;
  // The dispel rows count no failed dispel.
  std::unordered_map<int64_t, int64_t> dispelled;
  for (const ExchangeRow& r : s.Dispels) dispelled[r.ExtraSpellID] += r.Count;

  b.TableFound = true;
  b.Rows.reserve(opt_.Mechanics->Mechanics.size());
  for (const mechanics::Mechanic& m : opt_.Mechanics->Mechanics) {
    MechanicRow r;
    r.SpellID = m.SpellID;
    r.Name = m.Name;
    r.Kind = m.Kind;
    r.Note = m.Note;
    r.Role = m.Role;
    if (m.Kind == mechanics::KindAvoidable || m.Kind == mechanics::KindUnavoidable) {
      if (auto it = encounter_.mechanicHits.find(m.SpellID); it != encounter_.mechanicHits.end()) {
        for (const auto& [guid, h] : it->second) {
          MechanicHit row = h;
          row.Killed = killedBy.contains({m.SpellID, std::string_view(guid)});
          r.Players.push_back(std::move(row));
        }
      }
      std::sort(r.Players.begin(), r.Players.end(), [](const MechanicHit& x, const MechanicHit& y) {
        if (x.Damage != y.Damage) return x.Damage > y.Damage;
        return x.GUID < y.GUID;
      });
    } else if (m.Kind == mechanics::KindInterrupt) {
      // The casts come from this snapshot's merged cast rows.
      for (const CastRow& c : s.Casts) {
        if (c.SpellID == m.SpellID && !isPlayer(c.GUID))
          r.Casts += std::max(c.Started, c.Succeeded);
      }
      if (auto it = stopped.find(m.SpellID); it != stopped.end()) r.Stopped = it->second;
      r.Casts = std::max(r.Casts, r.Stopped);
      auto casts = encounter_.mechanicCasts.find(m.SpellID);
      static const std::vector<mechanicCast> kNone;
      std::tie(r.Damage, r.Healed) =
          effectTotals(casts == encounter_.mechanicCasts.end() ? kNone : casts->second, m);
    } else if (m.Kind == mechanics::KindDispel) {
      std::tie(r.Damage, r.Healed) = effectTotals({}, m);
      for (const AuraTrack& t : s.Auras) {
        if (t.SpellID == m.SpellID && t.Type == "DEBUFF" && isPlayer(t.TargetGUID))
          r.Applied += t.Applications;
      }
      if (auto it = dispelled.find(m.SpellID); it != dispelled.end()) r.Dispelled = it->second;
    }
    b.Rows.push_back(std::move(r));
  }
  return b;
}

std::vector<Phase> Accumulator::phaseRows(int64_t durationMS) const {
  std::vector<Phase> rows;
  if (!opt_.Mechanics || encounter_.phaseAt.empty()) return rows;
  rows.push_back(Phase{"Phase 1", 0, 0});
  const std::vector<mechanics::Phase>& phases = opt_.Mechanics->Phases;
  for (size_t i = 0; i < phases.size(); ++i) {
    auto it = encounter_.phaseAt.find(i);
    if (it != encounter_.phaseAt.end()) rows.push_back(Phase{phases[i].Name, ms(it->second), 0});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Phase& a, const Phase& b) { return a.StartMS < b.StartMS; });
  for (size_t i = 0; i < rows.size(); ++i) {
    int64_t end = i + 1 < rows.size() ? rows[i + 1].StartMS : durationMS;
    rows[i].EndMS = std::max(end, rows[i].StartMS);
  }
  return rows;
}

std::pair<int64_t, int64_t> Accumulator::effectTotals(const std::vector<mechanicCast>& casts,
                                                      const mechanics::Mechanic& m) const {
  int64_t damage = 0;
  int64_t healed = 0;
  for (int64_t id : m.EffectIDs()) {
    auto it = encounter_.mechanicEffects.find(id);
    if (it == encounter_.mechanicEffects.end()) continue;
    for (const mechanicEffect& e : it->second) {
      // The cast the effect belongs to: the last one begun by its time.
      auto after =
          std::upper_bound(casts.begin(), casts.end(), e.at,
                           [](base::Time t, const mechanicCast& c) { return t.Before(c.start); });
      if (after != casts.begin() && std::prev(after)->stopped) continue;
      damage += e.damage;
      healed += e.healed;
    }
  }
  return {damage, healed};
}

void WriteJSON(base::JsonWriter& w, const MechanicHit& h) {
  w.BeginObject();
  w.Key("guid").String(h.GUID);
  w.Key("name").String(h.Name);
  w.Key("hits").Int(h.Hits);
  w.Key("damage").Int(h.Damage);
  w.Key("first_ms").Int(h.FirstMS);
  w.Key("last_ms").Int(h.LastMS);
  intUnlessZero(w, "absorbed", h.Absorbed);
  w.Key("killed").Bool(h.Killed);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const MechanicRow& r) {
  w.BeginObject();
  w.Key("spell_id").Int(r.SpellID);
  w.Key("name").String(r.Name);
  w.Key("kind").String(r.Kind);
  if (!r.Note.empty()) w.Key("note").String(r.Note);
  if (!r.Role.empty()) w.Key("role").String(r.Role);
  if (!r.Players.empty()) {
    w.Key("players").BeginArray();
    for (const MechanicHit& h : r.Players) WriteJSON(w, h);
    w.EndArray();
  }
  intUnlessZero(w, "casts", r.Casts);
  intUnlessZero(w, "stopped", r.Stopped);
  intUnlessZero(w, "applied", r.Applied);
  intUnlessZero(w, "dispelled", r.Dispelled);
  intUnlessZero(w, "damage", r.Damage);
  intUnlessZero(w, "healed", r.Healed);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const MechanicsBlock& b) {
  w.BeginObject();
  w.Key("table_found").Bool(b.TableFound);
  w.Key("rows").BeginArray();
  for (const MechanicRow& r : b.Rows) WriteJSON(w, r);
  w.EndArray();
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const Phase& p) {
  w.BeginObject();
  w.Key("name").String(p.Name);
  w.Key("start_ms").Int(p.StartMS);
  w.Key("end_ms").Int(p.EndMS);
  w.EndObject();
}

}  // namespace qv::summary
