// Deaths, death recaps and blame.
//
//   damage, absorbed miss   -> the destination's ring of hits (10)
//   heal                    -> the destination's ring of heals (40)
//   damage_landed           -> fills the health of the newest matching hit
//   death of a player       -> a recorded death: killing blow (newest hit
//                              with overkill, else newest hit), the hits of
//                              the last 20 s (at least the newest), the heals
//                              since the first of them that healed or were
//                              absorbed, the auras held (no time limit) and
//                              those that ended less than 10 s before
//
// Blame, at row time: a hit without a source, of a spell (neither 0 nor
// -1) that the victim cast in the fight, was the victim's own; a hit the
// victim dealt itself, of a spell that a creature cast, was that
// creature's (the last one to cast it). Both match by spell name.
#include "logs/engine/summary/deaths.h"

#include <algorithm>
#include <chrono>

#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/guid.h"

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

// Entries hold views, while a row owns its strings, so the texts are copied here. Values are
// passed by position and have to follow the field order of `DamageRef`; `over` lands in its
// overkill.
DamageRef damageRef(const recapEntry& e) {
  return {e.atMS,
          std::string(e.source),
          std::string(e.sourceName),
          e.spellID,
          std::string(e.spellName),
          e.amount,
          e.over,
          e.absorbed,
          e.hpAfter,
          e.maxHP};
}

// The same copy for a heal, where `over` means overhealing.
HealRef healRef(const recapEntry& e) {
  return {e.atMS,
          std::string(e.source),
          std::string(e.sourceName),
          e.spellID,
          std::string(e.spellName),
          e.amount,
          e.over,
          e.absorbed,
          e.hpAfter,
          e.maxHP};
}

// Orders by time, then spell id, rather than by the order in which the aura tracks were walked.
void sortAuraRefs(std::vector<AuraRef>& refs) {
  std::sort(refs.begin(), refs.end(), [](const AuraRef& a, const AuraRef& b) {
    if (a.AtMS != b.AtMS) return a.AtMS < b.AtMS;
    return a.SpellID < b.SpellID;
  });
}

}  // namespace

// Remembers who cast which spell name, for `blame` to read when rows are made. Players' casts are
// noted as well as creatures'. A cast that merely started is enough.
void Accumulator::noteCreatureCast(const Event& ev, const evUnits& u) {
  if (ev.Kind != EventKind::kCastStart && ev.Kind != EventKind::kCastSuccess) return;
  if (ev.Spell.Name.empty()) return;
  switch (units::KindOf(ev.Source.GUID)) {
    case units::Kind::kPlayer: {
      const std::string_view spell = ids_.pooled(ev.Spell.Name, *texts_);
      // The address of the pooled name stands for the name, as the pool keeps one copy of a text.
      // Casts are kept per player, because `blame` asks whether this very victim cast the spell.
      deaths_.playerCasts.at(u.src)[reinterpret_cast<uintptr_t>(spell.data())] = true;
      break;
    }
    case units::Kind::kCreature: {
      const std::string_view spell = ids_.pooled(ev.Spell.Name, *texts_);
      // One caster is kept per spell name, so a later cast replaces the earlier caster.
      deaths_.creatureCasts[reinterpret_cast<uintptr_t>(spell.data())] = u.src.id;
      break;
    }
    default:
      break;
  }
}

// Gives the name to show for a unit, cached by the unit's number so that a repeated event does not
// intern the same name again.
std::string_view Accumulator::recapName(const unitRef& u) {
  if (u.id >= deaths_.names.size()) deaths_.names.resize(static_cast<size_t>(u.id) + 1);
  std::string_view& known = deaths_.names[u.id];
  // A null view marks a number not seen before. It starts as the GUID text, which remains the name
  // as long as the registry has none.
  if (known.data() == nullptr) known = u.s == units::kNullGUID ? "Environment" : u.s;
  const units::Unit* found = unit(u);
  if (found != nullptr && !found->Name.empty() && found->Name != known) {
    // Entries made earlier hold views of the former text and so keep the name the unit had then.
    known = texts_->Intern(found->Name);
  }
  return known;
}

// Fills the destination's rings from hits and heals. When a player dies it turns them and the
// victim's auras into a record, then empties both rings.
void Accumulator::addDeaths(const Event& ev, const evUnits& u) {
  switch (ev.Kind) {
    case EventKind::kDamageLanded:
    case EventKind::kHeal:
    case EventKind::kDamage:
    case EventKind::kMissed:
    case EventKind::kDeath:
      break;
    default:
      return;  // most events are of no concern here
  }
  const unitRef& destRef = u.dst;
  const std::string_view dest = destRef.s;
  if (dest.empty()) return;
  const event::Advanced& adv = *ev.Adv;

  // Builds the part shared by hits and heals. Health stays 0 for unknown; the cases below fill it
  // in.
  auto entry = [&](int64_t amount, int64_t over, int64_t absorbed) {
    recapEntry e;
    e.atMS = u.atMS;
    e.source = u.src.s;
    e.sourceName = recapName(u.src);
    e.spellID = ev.Spell.ID;
    e.spellName = ids_.pooled(ev.Spell.Name, *texts_);
    e.amount = amount;
    // The log's overkill of -1 becomes 0, so a positive `over` reliably marks a killing hit
    // further down.
    e.over = std::max<int64_t>(0, over);
    e.absorbed = absorbed;
    return e;
  };

  switch (ev.Kind) {
    case EventKind::kDamageLanded: {
      // Health back-fill of the hit this landing belongs to.
      if (u.info.id != destRef.id || ev.Amount.V <= 0) return;
      Ring<recapEntry>* found = deaths_.recent.find(destRef.id);
      if (found == nullptr) return;
      Ring<recapEntry>& hits = *found;
      // Sources are views of the numbers' texts: one copy a text.
      const char* source = u.src.s.data();
      // Goes from the newest hit back and ends at the first match, whether or not its health is
      // known already, so an older equal hit is not touched.
      for (size_t i = hits.size(); i-- > 0;) {
        recapEntry& h = hits.at(i);
        if (h.source.data() != source || h.amount != ev.Amount.V || h.spellID != ev.Spell.ID)
          continue;
        // Both at 0 means unknown. A hit with 0 health left but a known maximum is real data and
        // is kept.
        if (h.hpAfter == 0 && h.maxHP == 0) {
          h.hpAfter = adv.CurrentHP;
          h.maxHP = adv.MaxHP;
        }
        return;
      }
      return;
    }
    case EventKind::kHeal: {
      recapEntry e = entry(ev.Amount.V, ev.Overheal.V, AbsorbedPart(ev));
      e.hpAfter = adv.CurrentHP;
      e.maxHP = adv.MaxHP;
      deaths_.recentHeals.at(destRef).Push(e, static_cast<size_t>(opt_.DeathHealWindow));
      return;
    }
    case EventKind::kDamage:
    case EventKind::kMissed: {
      recapEntry e;
      if (ev.Kind == EventKind::kDamage) {
        e = entry(ev.Amount.V, ev.Overkill.V, AbsorbedPart(ev));
      } else {
        // Other misses took nothing from the victim and are no part of a recap. An absorbed one is
        // stored with amount 0 and the whole hit as absorbed.
        if (ev.MissType != "ABSORB" || !ev.Amount.OK) return;
        e = entry(0, 0, ev.Amount.V);
      }
      // The health in the event may be another unit's, such as the attacker's. It is used only
      // when it describes the victim; otherwise the hit stays at 0 for a later landing to fill.
      if (u.info.id == destRef.id) {
        e.hpAfter = adv.CurrentHP;
        e.maxHP = adv.MaxHP;
      }
      deaths_.recent.at(destRef).Push(e, static_cast<size_t>(opt_.DeathWindow));
      return;
    }
    case EventKind::kDeath:
      // Feign Death and the like: the unit lives on, and its recent hits
      // still lead up to a real death.
      if (ev.Unconscious()) return;
      break;
    default:
      return;
  }

  // Rings are kept for every destination, but other units get no record, and their rings are not
  // cleared.
  if (units::KindOf(dest) != units::Kind::kPlayer) return;
  deathRecord d;
  d.guid = std::string(dest);
  d.name = name(dest);
  d.atMS = u.atMS;
  if (opt_.Registry != nullptr) {
    if (const units::Unit* found = opt_.Registry->Find(dest)) d.cls = found->Class;
  }

  int64_t windowMS = opt_.DeathRecapWindow / 1ms;
  Ring<recapEntry>* hitsIt = deaths_.recent.find(destRef.id);
  if (hitsIt != nullptr && !hitsIt->empty()) {
    const Ring<recapEntry>& hits = *hitsIt;
    d.hasBlow = true;
    // The newest hit is the fallback. With overkills 0, 50, 0 from oldest to newest, the loop
    // picks the middle one.
    d.blow = hits.at(hits.size() - 1);
    for (size_t i = hits.size(); i-- > 0;) {
      if (hits.at(i).over > 0) {
        d.blow = hits.at(i);
        break;
      }
    }
    // The bound is inclusive: with a window of 20 s and a death at 30000, a hit at 10000 is
    // listed. Hits stay oldest first, which the heal cutoff below depends on.
    for (size_t i = 0; i < hits.size(); i++)
      if (hits.at(i).atMS >= d.atMS - windowMS) d.last.push_back(hits.at(i));
    if (d.last.empty()) d.last.push_back(hits.at(hits.size() - 1));
  }

  // Heals start at the first listed hit, but not before the window. For a death at 30000 and a
  // first hit at 18000, a heal at 15000 is left out. If the only listed hit is older than the
  // window, the window's start holds.
  int64_t cutoff = d.atMS - windowMS;
  if (!d.last.empty()) cutoff = std::max(cutoff, d.last.front().atMS);
  Ring<recapEntry>* healsIt = deaths_.recentHeals.find(destRef.id);
  if (healsIt != nullptr) {
    const Ring<recapEntry>& heals = *healsIt;
    for (size_t i = 0; i < heals.size(); i++) {
      const recapEntry& h = heals.at(i);
      // A heal of 300 with 300 overhealing and nothing absorbed changed nothing and is dropped.
      if (h.atMS >= cutoff && (h.amount - h.over > 0 || h.absorbed > 0)) d.heals.push_back(h);
    }
  }

  if (const AuraState::byTargetMap* tracks = auras_.byTarget.find(destRef.id)) {
    base::Time lostAfter = ev.Time.Add(-opt_.DeathAuraWindow);
    for (const auto& [spell, t] : *tracks) {
      if (t->open) {
        d.held.push_back(
            {t->spellID, t->name, std::string(t->openSource), t->type, t->openMS, t->openStacks});
      } else if (!t->segments.empty()) {
        // Of a closed aura only the latest segment is looked at. Its end counts from the fight's
        // start and is turned into a time to compare with the event's.
        const segment& s = t->segments.back();
        if (start_.Add(std::chrono::milliseconds(s.endMS)).After(lostAfter))
          d.lost.push_back(
              {t->spellID, t->name, std::string(s.source), t->type, s.endMS, s.stacks});
      }
    }
  }
  sortAuraRefs(d.held);
  sortAuraRefs(d.lost);

  deaths_.deaths.push_back(std::move(d));
  // After a resurrection the next death must not list the hits and heals that led to this one.
  if (hitsIt != nullptr) hitsIt->clear();
  if (healsIt != nullptr) healsIt->clear();
}

// Works on its own copy of the hit, so the stored record keeps what the log said and each snapshot
// judges it afresh.
DamageRef Accumulator::blame(std::string_view victim, DamageRef hit) const {
  const bool sourceless = !units::Named(hit.SourceGUID) && hit.SpellID != 0 && hit.SpellID != -1;
  if (!sourceless && hit.SourceGUID != victim) return hit;
  // The casts were noted under the pooled copies of the spell names.
  const std::string_view spell = texts_->Find(hit.SpellName);
  // A name that is not in the pool cannot have been noted as a cast, so there is nobody to blame.
  if (spell.data() == nullptr) return hit;
  const uintptr_t key = reinterpret_cast<uintptr_t>(spell.data());
  if (sourceless) {
    const flatMap<uintptr_t, bool>* casts = deaths_.playerCasts.find(ids_.find(victim));
    if (casts != nullptr && casts->find(key) != nullptr) {
      hit.SourceGUID = std::string(victim);
      hit.SourceName = name(victim);
      // Returning here keeps the two rules apart: a hit just given to the victim is not passed on
      // to a creature that cast a spell of the same name.
      return hit;
    }
  }
  if (hit.SourceGUID == victim) {
    if (const uint32_t* caster = deaths_.creatureCasts.find(key)) {
      hit.SourceGUID = ids_.text(*caster);
      hit.SourceName = name(hit.SourceGUID);
    }
  }
  return hit;
}

// Names still missing are looked up when rows are made, so a name learned after the death is used
// too. The record itself is not changed.
std::vector<AuraRef> Accumulator::nameAuraRefs(std::vector<AuraRef> refs) const {
  for (AuraRef& r : refs)
    if (r.Name.empty()) r.Name = spellNameOf(spellNames_, r.SpellID);
  return refs;
}

std::vector<Death> Accumulator::deathRows() const {
  std::vector<Death> rows;
  rows.reserve(deaths_.deaths.size());
  for (const deathRecord& rec : deaths_.deaths) {
    Death& d = rows.emplace_back();
    d.GUID = rec.guid;
    d.Name = rec.name;
    d.Class = rec.cls;
    d.AtMS = rec.atMS;
    // Blame is worked out here and not at the death, so casts noted after the death count as well.
    if (rec.hasBlow) d.KillingBlow = blame(d.GUID, damageRef(rec.blow));
    d.Last.reserve(rec.last.size());
    for (const recapEntry& e : rec.last) d.Last.push_back(blame(d.GUID, damageRef(e)));
    d.Heals.reserve(rec.heals.size());
    for (const recapEntry& e : rec.heals) d.Heals.push_back(healRef(e));
    d.AurasHeld = nameAuraRefs(rec.held);
    d.AurasLost = nameAuraRefs(rec.lost);
  }
  // Deaths with equal time and GUID stay in the order they were recorded.
  std::stable_sort(rows.begin(), rows.end(), [](const Death& a, const Death& b) {
    if (a.AtMS != b.AtMS) return a.AtMS < b.AtMS;
    return a.GUID < b.GUID;
  });
  return rows;
}

namespace {

// Shared by hits and heals, which differ in the key for the excess amount. The amount is written
// even when 0, as for a fully absorbed hit; the optional numbers are left out at 0.
template <class Ref>
void writeRef(base::JsonWriter& w, const Ref& r, const char* overKey, int64_t over) {
  w.BeginObject();
  w.Key("at_ms").Int(r.AtMS);
  w.Key("source_guid").String(r.SourceGUID);
  w.Key("source_name").String(r.SourceName);
  w.Key("spell_id").Int(r.SpellID);
  w.Key("spell_name").String(r.SpellName);
  w.Key("amount").Int(r.Amount);
  if (over != 0) w.Key(overKey).Int(over);
  if (r.Absorbed != 0) w.Key("absorbed").Int(r.Absorbed);
  if (r.HPAfter != 0) w.Key("hp_after").Int(r.HPAfter);
  if (r.MaxHP != 0) w.Key("max_hp").Int(r.MaxHP);
  w.EndObject();
}

// The key is written for an empty list too, as an empty array.
template <class Row>
void writeList(base::JsonWriter& w, const char* key, const std::vector<Row>& rows) {
  w.Key(key).BeginArray();
  for (const Row& r : rows) WriteJSON(w, r);
  w.EndArray();
}

}  // namespace

void WriteJSON(base::JsonWriter& w, const DamageRef& r) { writeRef(w, r, "overkill", r.Overkill); }

void WriteJSON(base::JsonWriter& w, const HealRef& r) { writeRef(w, r, "overheal", r.Overheal); }

void WriteJSON(base::JsonWriter& w, const AuraRef& r) {
  w.BeginObject();
  w.Key("spell_id").Int(r.SpellID);
  w.Key("name").String(r.Name);
  if (!r.SourceGUID.empty()) w.Key("source_guid").String(r.SourceGUID);
  if (!r.Type.empty()) w.Key("type").String(r.Type);
  // For an aura held this is when it opened, for one lost when it ended.
  w.Key("at_ms").Int(r.AtMS);
  if (r.Stacks != 0) w.Key("stacks").Int(r.Stacks);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const Death& d) {
  w.BeginObject();
  w.Key("guid").String(d.GUID);
  w.Key("name").String(d.Name);
  if (!d.Class.empty()) w.Key("class").String(d.Class);
  w.Key("at_ms").Int(d.AtMS);
  // A player who died without a recorded hit has no killing blow, and the key is left out.
  if (d.KillingBlow) {
    w.Key("killing_blow");
    WriteJSON(w, *d.KillingBlow);
  }
  writeList(w, "last", d.Last);
  writeList(w, "heals", d.Heals);
  writeList(w, "auras_held", d.AurasHeld);
  writeList(w, "auras_lost", d.AurasLost);
  if (d.ReleaseMS != 0) w.Key("release_ms").Int(d.ReleaseMS);
  w.EndObject();
}

}  // namespace qv::summary
