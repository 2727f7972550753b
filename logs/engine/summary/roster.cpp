// Roster, combatant and metric rows, and their JSON:
//
//   "combatants":[{"guid":"Player-1-0A","name":"Aria","spec_id":62,
//     "spec":"Arcane","item_level":480,"gear":[{"ID":212,"ItemLevel":480,
//     "Enchants":null,"BonusIDs":[1,2],"Gems":null}],"talents":[1,2],
//     "raid_buffs":[],"missing_buffs":[]}]
//   "roster":[{"guid":"Player-1-0A","name":"Aria","class":"Mage",
//     "class_source":"combatant_info","spec_id":62,"spec":"Arcane",
//     "role":"dps","item_level":480,"item_level_source":"combatant_info",
//     "active_ms":5000,"activity_pct":50,"deaths":0,"damage_done":1000,
//     "healing_done":0,"damage_taken":200,"dps":100,"hps":0,"dtps":20}]
//
// Metric rows, one per roster row of an encounter fight:
//   {"report_id":"r1","fight_index":2,"player_guid":"Player-1-0A",
//    "player_name":"Aria","class":"Mage","spec_id":62,"spec":"Arcane",
//    "role":"dps","metric":"dps","value":100,"active_ms":5000,
//    "item_level":480,"duration_ms":10000,"encounter_id":2902,
//    "difficulty":16,"size":20,"kill":true,"date":"2024-...Z",
//    "engine_version":"0.6.5"}
#include "logs/engine/summary/roster.h"

#include <algorithm>
#include <unordered_map>

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {
namespace {

// `N` is deduced, so role lists of different lengths share this search.
template <size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// A null table and an unknown id both give an empty name. `rosterRows` takes that as the cue for
// its fallback, and the JSON writers leave the key out.
std::string specNameOf(const units::IDTable* names, int64_t id) {
  if (names == nullptr) return {};
  auto it = names->find(id);
  return it == names->end() ? std::string() : it->second;
}

// An empty list is written as null, unlike a direct `Ints` call, which gives an empty array. Item
// lists go through here; talents and missing buffs do not.
void intList(base::JsonWriter& w, const char* key, const std::vector<int64_t>& v) {
  w.Key(key);
  if (v.empty()) {
    w.Null();
  } else {
    w.Ints(v);
  }
}

// Null means the unit has no row in that list, which `rosterRows` reads as an amount of zero.
const Actor* actorOf(const std::unordered_map<std::string_view, const Actor*>& m,
                     std::string_view guid) {
  auto it = m.find(guid);
  return it == m.end() ? nullptr : it->second;
}

// Keys and pointers both refer into `rows`, so the vector must outlive the map and must not grow
// or be reordered meanwhile. If a GUID occurred twice, the first row would win.
std::unordered_map<std::string_view, const Actor*> byGUID(const std::vector<Actor>& rows) {
  std::unordered_map<std::string_view, const Actor*> m;
  m.reserve(rows.size());
  for (const Actor& a : rows) m.emplace(a.GUID, &a);
  return m;
}

}  // namespace

// Healing is compared first, so 100 done, 200 healed and 900 taken is a healer, not a tank. Both
// comparisons are strict: ties, including a player with no figures at all, end as dps.
std::string_view ActivityRole(int64_t damageDone, int64_t healingDone, int64_t damageTaken) {
  if (damageDone < healingDone) return "healer";
  if (damageDone < damageTaken) return "tank";
  return "dps";
}

// Amounts matter only when the spec is unknown or can fill two roles. A tank-capable spec with 500
// done and 800 taken is a tank; with 500 taken it is dps. A spec on none of the lists is dps
// however much it healed. The match is by spec name alone, without the class.
std::string_view RoleOf(std::string_view spec, int64_t damageDone, int64_t healingDone,
                        int64_t damageTaken) {
  if (spec.empty()) return ActivityRole(damageDone, healingDone, damageTaken);
  if (member(tankSpecs, spec)) return "tank";
  if (member(healerSpecs, spec)) return "healer";
  if (member(tankCapableSpecs, spec)) return damageDone < damageTaken ? "tank" : "dps";
  return "dps";
}

std::vector<CombatantRow> Accumulator::combatantRows() const {
  std::vector<CombatantRow> rows;
  rows.reserve(combatants_.size());
  for (const auto& [guid, ev] : combatants_) {
    // Every event kept in `combatants_` must carry its combatant block, since it is read without a
    // check.
    const Combatant& c = *ev.Combatant;
    CombatantRow r;
    r.GUID = guid;
    r.Name = name(guid);
    r.SpecID = c.SpecID;
    r.Spec = specNameOf(opt_.SpecNames, c.SpecID);
    r.ItemLevel = c.ItemLevel;
    r.Gear = c.Gear;
    r.Talents = c.Talents;
    rows.push_back(std::move(r));
  }
  // Sorting by GUID keeps the output independent of the map's iteration order.
  std::sort(rows.begin(), rows.end(),
            [](const CombatantRow& a, const CombatantRow& b) { return a.GUID < b.GUID; });
  return rows;
}

// Reads the damage, healing, death and duration fields of `s`, so those must be filled before this
// is called. Each entry of `f.Players` gets a row, even a player who did nothing. The lookup maps
// point into `s` and are dropped on return.
std::vector<RosterRow> Accumulator::rosterRows(const Fight& f, const Summary& s) const {
  const auto done = byGUID(s.DamageDone);
  const auto healed = byGUID(s.Healing);
  const auto taken = byGUID(s.DamageTaken);
  std::unordered_map<std::string_view, int64_t> deaths;
  for (const Death& d : s.Deaths) ++deaths[d.GUID];
  const double seconds = static_cast<double>(s.DurationMS) / 1000.0;

  std::vector<RosterRow> rows;
  rows.reserve(f.Players.size());
  for (const std::string& guid : f.Players) {
    RosterRow r;
    r.GUID = guid;
    r.Name = name(guid);
    if (auto it = deaths.find(guid); it != deaths.end()) r.Deaths = it->second;

    std::string fallbackSpec;
    if (opt_.Registry != nullptr) {
      if (const units::Unit* u = opt_.Registry->Find(guid)) {
        r.Class = u->Class;
        r.ClassSource = u->ClassSource;
        r.SpecID = u->SpecID;
        r.ItemLevel = u->ItemLevel;
        fallbackSpec = u->Spec;
      }
    }
    // The fight's own combatant record replaces the registry's spec id and item level, even where
    // it holds 0.
    if (auto it = combatants_.find(guid); it != combatants_.end()) {
      r.SpecID = it->second.Combatant->SpecID;
      r.ItemLevel = it->second.Combatant->ItemLevel;
    }
    // A level taken from the registry is labelled `combatant_info` too. `levels_` is consulted
    // just when both earlier sources left 0, and if it has nothing either, the source stays empty.
    if (r.ItemLevel != 0) {
      r.ItemLevelSource = "combatant_info";
    } else if (auto it = levels_.find(guid); it != levels_.end() && it->second != 0) {
      r.ItemLevel = it->second;
      r.ItemLevelSource = "advanced_logging";
    }
    r.Spec = specNameOf(opt_.SpecNames, r.SpecID);
    // The registry's spec text fills in when the id has no name in the table, or when there is no
    // table.
    if (r.Spec.empty()) r.Spec = fallbackSpec;

    const Actor* d = actorOf(done, guid);
    const Actor* h = actorOf(healed, guid);
    const Actor* t = actorOf(taken, guid);
    r.DamageDone = d != nullptr ? d->Effective : 0;
    r.HealingDone = h != nullptr ? h->Effective : 0;
    r.DamageTaken = t != nullptr ? t->Effective : 0;
    r.ActiveMS = d != nullptr ? d->ActiveMS : 0;
    // Healing time stands in when there is no active damage time. The two are not added, because
    // time spent on both would count twice.
    if (r.ActiveMS == 0 && h != nullptr) r.ActiveMS = h->ActiveMS;

    // A fight of zero length keeps the default rates instead of dividing by zero. Activity is a
    // share of the fight: 3000 ms active in 4000 ms is 75, and 4500 ms would give 112.5 and is
    // capped at 100.
    if (seconds > 0) {
      r.DPS = static_cast<double>(r.DamageDone) / seconds;
      r.HPS = static_cast<double>(r.HealingDone) / seconds;
      r.DTPS = static_cast<double>(r.DamageTaken) / seconds;
      r.ActivityPct = std::min(
          100.0, static_cast<double>(r.ActiveMS) / static_cast<double>(s.DurationMS) * 100);
    }
    // Has to follow the spec and the three amounts, since it decides from them.
    r.Role = RoleOf(r.Spec, r.DamageDone, r.HealingDone, r.DamageTaken);
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(),
            [](const RosterRow& a, const RosterRow& b) { return a.GUID < b.GUID; });
  return rows;
}

// Works from `s.Roster`, so the roster rows must already be stored in `s`. A fight that is not an
// encounter gives no rows.
std::vector<MetricRow> Accumulator::Metrics(std::string_view reportID, std::string_view version,
                                            const Fight& f, const Summary& s) const {
  std::vector<MetricRow> rows;
  if (!f.IsEncounter()) return rows;
  rows.reserve(s.Roster.size());
  for (const RosterRow& r : s.Roster) {
    MetricRow m;
    m.ReportID = std::string(reportID);
    m.FightIndex = f.Index;
    m.PlayerGUID = r.GUID;
    m.PlayerName = r.Name;
    m.Class = r.Class;
    m.SpecID = r.SpecID;
    m.Spec = r.Spec;
    m.Role = r.Role;
    // Each player gets one metric, picked by role: damage taken per second for a tank, healing for
    // a healer, damage for the rest.
    if (r.Role == "tank") {
      m.Metric = "dtps";
      m.Value = r.DTPS;
    } else if (r.Role == "healer") {
      m.Metric = "hps";
      m.Value = r.HPS;
    } else {
      m.Metric = "dps";
      m.Value = r.DPS;
    }
    m.ActiveMS = r.ActiveMS;
    m.ItemLevel = r.ItemLevel;
    m.DurationMS = s.DurationMS;
    m.EncounterID = f.EncounterID;
    m.Difficulty = f.Difficulty;
    m.Size = f.Size;
    m.Kill = f.Kill;
    m.Date = f.Start;
    m.EngineVersion = std::string(version);
    rows.push_back(std::move(m));
  }
  return rows;
}

// Readers of the JSON depend on these capitalised keys, which differ from the lower-case style of
// the rows around them.
void WriteJSON(base::JsonWriter& w, const event::Item& item) {
  w.BeginObject();
  w.Key("ID").Int(item.ID);
  w.Key("ItemLevel").Int(item.ItemLevel);
  intList(w, "Enchants", item.Enchants);
  intList(w, "BonusIDs", item.BonusIDs);
  intList(w, "Gems", item.Gems);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const CombatantRow& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  // Zero or empty means unknown here, so the key is left out instead of being written as 0 or "".
  if (r.SpecID != 0) w.Key("spec_id").Int(r.SpecID);
  if (!r.Spec.empty()) w.Key("spec").String(r.Spec);
  if (r.ItemLevel != 0) w.Key("item_level").Int(r.ItemLevel);
  w.Key("gear").BeginArray();
  for (const event::Item& item : r.Gear) WriteJSON(w, item);
  w.EndArray();
  w.Key("talents").Ints(r.Talents);
  w.Key("raid_buffs").BeginArray();
  for (const AuraRef& a : r.RaidBuffs) WriteJSON(w, a);
  w.EndArray();
  w.Key("missing_buffs").Ints(r.MissingBuffs);
  w.EndObject();
}

// Identity fields that are unknown are left out, but the role, times, counts and amounts are
// written even at 0, where zero is a real result.
void WriteJSON(base::JsonWriter& w, const RosterRow& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  if (!r.Class.empty()) w.Key("class").String(r.Class);
  if (!r.ClassSource.empty()) w.Key("class_source").String(r.ClassSource);
  if (r.SpecID != 0) w.Key("spec_id").Int(r.SpecID);
  if (!r.Spec.empty()) w.Key("spec").String(r.Spec);
  w.Key("role").String(r.Role);
  if (r.ItemLevel != 0) w.Key("item_level").Int(r.ItemLevel);
  if (!r.ItemLevelSource.empty()) w.Key("item_level_source").String(r.ItemLevelSource);
  w.Key("active_ms").Int(r.ActiveMS);
  w.Key("activity_pct").Double(r.ActivityPct);
  w.Key("deaths").Int(r.Deaths);
  w.Key("damage_done").Int(r.DamageDone);
  w.Key("healing_done").Int(r.HealingDone);
  w.Key("damage_taken").Int(r.DamageTaken);
  w.Key("dps").Double(r.DPS);
  w.Key("hps").Double(r.HPS);
  w.Key("dtps").Double(r.DTPS);
  w.EndObject();
}

// The encounter fields need no such test, because `Metrics` makes rows for encounter fights alone.
// A wipe is written as `kill` false, not left out.
void WriteJSON(base::JsonWriter& w, const MetricRow& r) {
  w.BeginObject();
  w.Key("report_id").String(r.ReportID);
  w.Key("fight_index").Int(r.FightIndex);
  w.Key("player_guid").String(r.PlayerGUID);
  w.Key("player_name").String(r.PlayerName);
  if (!r.Class.empty()) w.Key("class").String(r.Class);
  if (r.SpecID != 0) w.Key("spec_id").Int(r.SpecID);
  if (!r.Spec.empty()) w.Key("spec").String(r.Spec);
  w.Key("role").String(r.Role);
  w.Key("metric").String(r.Metric);
  w.Key("value").Double(r.Value);
  w.Key("active_ms").Int(r.ActiveMS);
  if (r.ItemLevel != 0) w.Key("item_level").Int(r.ItemLevel);
  w.Key("duration_ms").Int(r.DurationMS);
  w.Key("encounter_id").Int(r.EncounterID);
  w.Key("difficulty").Int(r.Difficulty);
  w.Key("size").Int(r.Size);
  w.Key("kill").Bool(r.Kill);
  w.Key("date").Time(r.Date);
  w.Key("engine_version").String(r.EngineVersion);
  w.EndObject();
}

}  // namespace qv::summary
