// The fight summary's JSON object, keys in this order:
//
//   {"engine_version":"0.6.5","fight_index":3,"duration_ms":183000,
//    "encounter_id":2360,"encounter_name":"...","difficulty":14,"kill":true,
//    "damage_done":[...],"damage_taken":[...],"healing":[...],
//    "healing_taken":[...],"deaths":[...],"auras":[...],"casts":[...],
//    "interrupts":[...],"dispels":[...],"resources":[...],"threat":[...],
//    "threat_by_target":[...],"taunts":[...],"combatants":[...],
//    "roster":[...],"mechanics":{...},"phases":[...]}
//
// encounter_id, encounter_name, difficulty and kill are left out when 0,
// empty or false; every list is written, [] when empty.
#include "logs/engine/summary/summary.h"

namespace qv::summary {
namespace {

// Turns a Summary into one JSON object by walking its fields in a fixed order. ToJSON makes a
// writer and calls WriteJSON, which writes the scalar fields itself and hands each list to
// writeList; that in turn picks the WriteJSON overload for the row type. All of them append to the
// same writer, so the order of the calls is the order of the keys.
template <class Row>
void writeList(base::JsonWriter& w, const char* key, const std::vector<Row>& rows) {
  w.Key(key).BeginArray();
  for (const Row& r : rows) WriteJSON(w, r);
  w.EndArray();
}

}  // namespace

void WriteJSON(base::JsonWriter& w, const Summary& s) {
  w.BeginObject();
  w.Key("engine_version").String(s.EngineVersion);
  w.Key("fight_index").Int(s.FightIndex);
  w.Key("duration_ms").Int(s.DurationMS);
  if (s.EncounterID != 0) w.Key("encounter_id").Int(s.EncounterID);
  if (!s.EncounterName.empty()) w.Key("encounter_name").String(s.EncounterName);
  if (s.Difficulty != 0) w.Key("difficulty").Int(s.Difficulty);
  // Written only when set, so a reader must take a missing key as false.
  if (s.Kill) w.Key("kill").Bool(true);
  writeList(w, "damage_done", s.DamageDone);
  writeList(w, "damage_taken", s.DamageTaken);
  writeList(w, "healing", s.Healing);
  writeList(w, "healing_taken", s.HealingTaken);
  writeList(w, "deaths", s.Deaths);
  writeList(w, "auras", s.Auras);
  writeList(w, "casts", s.Casts);
  writeList(w, "interrupts", s.Interrupts);
  writeList(w, "dispels", s.Dispels);
  writeList(w, "resources", s.Resources);
  writeList(w, "threat", s.Threat);
  writeList(w, "threat_by_target", s.ThreatByTarget);
  writeList(w, "taunts", s.Taunts);
  writeList(w, "combatants", s.Combatants);
  writeList(w, "roster", s.Roster);
  // Mechanics is a single block, not a list, so the key is written here and its own overload
  // supplies the value; the two calls must stay together.
  w.Key("mechanics");
  WriteJSON(w, s.Mechanics);
  writeList(w, "phases", s.Phases);
  w.EndObject();
}

std::string ToJSON(const Summary& s) {
  base::JsonWriter w;
  WriteJSON(w, s);
  return w.Take();
}

}  // namespace qv::summary
