// Threat and taunts. Where threat arises (the calls are in damage.cpp):
//
//   damage across sides  Damage of the model on the attacker's owner; when
//                        the victim is an enemy, also on the pair (owner,
//                        victim) in the event's slot
//   heal                 Healing of the model on the healer's owner, shared
//                        evenly among the enemies engaged at most
//                        EngagedWindow before the heal (or after it), unless
//                        the healer is itself an enemy
//
// Shields and misses make no threat. Taunts: a cast of a taunt spell is a
// row; its aura applied within 100 ms after the cast on the same target
// belongs to that row, any other taunt aura is a row of its own marked
// pre_pull (its cast came before the pull).
#include "logs/engine/summary/threat.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numbers.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/guid.h"

namespace qv::summary {
namespace {

constexpr std::array<int64_t, 9> kTauntSpells = {355,   694,    6795,   17735, 56222,
                                                 62124, 115546, 116189, 185245};

// The aura of a taunt cast this close after it belongs to the cast.
constexpr int64_t kTauntAuraMS = 100;

std::string tauntKey(std::string_view source, std::string_view target) {
  std::string k;
  k.reserve(source.size() + 1 + target.size());
  k.append(source).push_back('\n');
  k.append(target);
  return k;
}

// Whether a1 followed by a2 comes before b1 followed by b2, in byte order,
// without joining them.
bool joinedLess(std::string_view a1, std::string_view a2, std::string_view b1,
                std::string_view b2) {
  const size_t na = a1.size() + a2.size(), nb = b1.size() + b2.size();
  size_t k = 0;
  while (k < na && k < nb) {
    const std::string_view a = k < a1.size() ? a1.substr(k) : a2.substr(k - a1.size());
    const std::string_view b = k < b1.size() ? b1.substr(k) : b2.substr(k - b1.size());
    const size_t n = std::min(a.size(), b.size());
    const int c = a.substr(0, n).compare(b.substr(0, n));
    if (c != 0) return c < 0;
    k += n;
  }
  return k == na && k < nb;
}

int64_t roundHalfAway(double v) {
  int64_t out = 0;
  base::DoubleToInt(std::round(v), &out);
  return out;
}

}  // namespace

bool isTauntSpell(int64_t spell) {
  return std::find(kTauntSpells.begin(), kTauntSpells.end(), spell) != kTauntSpells.end();
}

std::vector<int64_t> reconcileSeries(const std::vector<double>& series) {
  std::vector<int64_t> out;
  out.reserve(series.size());
  double sum = 0;
  int64_t prev = 0;
  for (double v : series) {
    sum += v;
    int64_t rounded = roundHalfAway(sum);
    out.push_back(base::SatSub(rounded, prev));
    prev = rounded;
  }
  return out;
}

SlotSeries<int64_t> reconcileSeries(const SlotSeries<double>& series) {
  return SlotSeries<int64_t>{series.Lead, reconcileSeries(series.Values)};
}

void ThreatState::engage(const unitRef& guid, base::Time t) {
  if (guid.s.empty()) return;
  bool made = false;
  engagement& e = engaged.at(guid, &made);
  if (made) engagedIDs.push_back(guid.id);
  e.at = t;
  if (!e.listed) {
    e.listed = true;
    recent.emplace_back(guid.id, &e);
  }
}

void Accumulator::addThreat(const unitRef& guid, double amount) {
  at(threat_.threat, guid) += amount;
}

void Accumulator::creditThreat(const unitRef& source, const unitRef& target, int64_t slot,
                               double amount) {
  if (amount == 0 || target.s.empty()) return;
  threatPair& p = at(threat_.threatBy, source)[target.id];
  p.total += amount;
  p.series.at(slot) += amount;
}

void Accumulator::spreadThreat(const unitRef& healer, base::Time at, double amount) {
  if (amount == 0) return;
  const base::Duration window = opt_.EngagedWindow;
  std::vector<uint32_t>& found = threat_.scratch;
  found.clear();
  if (at.Before(threat_.droppedBy)) {
    // Earlier than a heal that dropped enemies from the recent list: only
    // the whole table is sure to hold every enemy this heal may find.
    for (uint32_t id : threat_.engagedIDs)
      if (at.Sub(threat_.engaged.find(id)->at) <= window) found.push_back(id);
  } else {
    auto& recent = threat_.recent;
    for (size_t i = 0; i < recent.size();) {
      if (at.Sub(recent[i].second->at) <= window) {
        found.push_back(recent[i].first);
        ++i;
        continue;
      }
      // Out of the window for this heal and every later one.
      recent[i].second->listed = false;
      recent[i] = recent.back();
      recent.pop_back();
      if (at.After(threat_.droppedBy)) threat_.droppedBy = at;
    }
  }
  if (found.empty()) return;
  const double share = amount / static_cast<double>(found.size());
  const int64_t slot = bucket(at);
  for (uint32_t enemy : found) creditThreat(healer, ids_.refOf(enemy), slot, share);
}

void Accumulator::noteTaunt(const Event& ev) {
  if (ev.Kind != EventKind::kCastSuccess && ev.Kind != EventKind::kAuraApplied) return;
  if (!isTauntSpell(ev.Spell.ID) || !units::Named(ev.Dest.GUID)) return;
  const int64_t at = ms(ev.Time);
  std::string key = tauntKey(ev.Source.GUID, ev.Dest.GUID);
  bool prePull = false;
  if (ev.Kind == EventKind::kCastSuccess) {
    threat_.tauntCasts.insert_or_assign(std::move(key), at);
  } else {
    auto cast = threat_.tauntCasts.find(key);
    if (cast != threat_.tauntCasts.end() && at - cast->second <= kTauntAuraMS) return;
    prePull = true;
  }
  threat_.taunts.push_back(Taunt{at, ev.Source.GUID.str(), name(ev.Source.GUID), ev.Dest.GUID.str(),
                                 name(ev.Dest.GUID), ev.Spell.ID, ev.Spell.Name.str(), prePull});
}

std::vector<ThreatRow> Accumulator::threatRows() const {
  const std::string version = opt_.Threat->Version();
  const bool complete = opt_.Threat->Complete();
  std::vector<ThreatRow> rows;
  rows.reserve(threat_.threat.size());
  for (const auto& [unit, total] : threat_.threat)
    rows.push_back(
        ThreatRow{std::string(unit.s), std::string(nameView(unit)), total, version, complete});
  std::sort(rows.begin(), rows.end(), [](const ThreatRow& a, const ThreatRow& b) {
    if (a.Threat != b.Threat) return a.Threat > b.Threat;
    return a.GUID < b.GUID;
  });
  return rows;
}

std::vector<ThreatPair> Accumulator::threatPairs() const {
  struct pair {
    std::string_view source;
    const std::string* target;
    const threatPair* p;
    uint32_t sourceID, targetID;
  };
  std::vector<pair> all;
  for (const auto& [source, targets] : threat_.threatBy) {
    for (const auto& [id, p] : targets)
      all.push_back(pair{source.s, &ids_.text(id), &p, source.id, id});
  }
  // Ties go by the source GUID directly followed by the target GUID.
  std::sort(all.begin(), all.end(), [](const pair& a, const pair& b) {
    if (a.p->total != b.p->total) return a.p->total > b.p->total;
    return joinedLess(a.source, *a.target, b.source, *b.target);
  });
  std::vector<ThreatPair> rows(all.size());
  for (size_t i = 0; i < all.size(); i++) {
    const pair& a = all[i];
    ThreatPair& r = rows[i];
    r.GUID = a.source;
    r.Name = nameView(ids_.refOf(a.sourceID));
    r.TargetGUID = *a.target;
    r.TargetName = nameView(ids_.refOf(a.targetID));
    r.Threat = a.p->total;
    r.Series = reconcileSeries(a.p->series);
  }
  return rows;
}

std::vector<Taunt> Accumulator::tauntRows() const { return threat_.taunts; }

void WriteJSON(base::JsonWriter& w, const ThreatRow& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  w.Key("threat").Double(r.Threat);
  w.Key("model_version").String(r.ModelVersion);
  w.Key("complete").Bool(r.Complete);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const ThreatPair& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  w.Key("target_guid").String(r.TargetGUID);
  w.Key("target_name").String(r.TargetName);
  w.Key("threat").Double(r.Threat);
  w.Key("series");
  WriteSeries(w, r.Series);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const Taunt& r) {
  w.BeginObject();
  w.Key("at_ms").Int(r.AtMS);
  w.Key("source_guid").String(r.SourceGUID);
  w.Key("source_name").String(r.SourceName);
  w.Key("target_guid").String(r.TargetGUID);
  w.Key("target_name").String(r.TargetName);
  w.Key("spell_id").Int(r.SpellID);
  w.Key("spell_name").String(r.SpellName);
  if (r.PrePull) w.Key("pre_pull").Bool(true);
  w.EndObject();
}

}  // namespace qv::summary
