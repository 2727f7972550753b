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
// The evaluation is not built yet: the steps do nothing and the block
// reads {"table_found":false,"rows":[]}.
#include "logs/engine/summary/encounter.h"

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {
namespace {

void intUnlessZero(base::JsonWriter& w, const char* key, int64_t v) {
  if (v != 0) w.Key(key).Int(v);
}

}  // namespace

void Accumulator::noteMechanicHit(const Event&) {}

void Accumulator::noteMechanicAbsorb(const Event&) {}

void Accumulator::noteMechanicCast(const Event&) {}

void Accumulator::notePhase(const Event&) {}

MechanicsBlock Accumulator::mechanicsBlock(const std::vector<Death>&) const {
  return {};
}

std::vector<Phase> Accumulator::phaseRows(int64_t) const { return {}; }

std::pair<int64_t, int64_t> Accumulator::effectTotals(
    const std::vector<mechanicCast>&, const mechanics::Mechanic&) const {
  return {0, 0};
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
