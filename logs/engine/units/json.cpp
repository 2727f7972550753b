// JSON of the registry's saved state:
//
//   {"units":[{"guid":"Player-1-0A","name":"Aria","kind":"player","flags":1297,
//              "class":"Mage","class_source":"combatant_info","spec_id":63,
//              "item_level":489,"first_seen":"...","last_seen":"..."}, ...]}
//
// npc_id, owner_guid, class, class_source, spec_id, spec and item_level are
// left out when 0 or empty; the rest is always written.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/jsonread.h"
#include "logs/engine/units/registry.h"

namespace qv::units {

// Fields left out here read back the same, because readUnit fills a fresh Unit whose defaults are
// 0 and empty.
void WriteJSON(base::JsonWriter& w, const Unit& u) {
  w.BeginObject();
  w.Key("guid").String(u.GUID);
  w.Key("name").String(u.Name);
  // The inner String is the units function that names the kind; the outer one is the writer's
  // method.
  w.Key("kind").String(String(u.Kind));
  if (u.NPCID != 0) w.Key("npc_id").Int(u.NPCID);
  w.Key("flags").Uint(u.Flags);
  if (!u.OwnerGUID.empty()) w.Key("owner_guid").String(u.OwnerGUID);
  if (!u.Class.empty()) w.Key("class").String(u.Class);
  if (!u.ClassSource.empty()) w.Key("class_source").String(u.ClassSource);
  if (u.SpecID != 0) w.Key("spec_id").Int(u.SpecID);
  if (!u.Spec.empty()) w.Key("spec").String(u.Spec);
  if (u.ItemLevel != 0) w.Key("item_level").Int(u.ItemLevel);
  w.Key("first_seen").Time(u.FirstSeen);
  w.Key("last_seen").Time(u.LastSeen);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const State& s) {
  w.BeginObject();
  w.Key("units").BeginArray();
  for (const Unit& u : s.Units) WriteJSON(w, u);
  w.EndArray();
  w.EndObject();
}

namespace {

using nlohmann::json;

// An integer field of T's range; absent leaves `out` as it is. A number
// such as 1e300 or 2.5 is no integer.
template <class T>
base::Error intField(const json& j, const char* key, T* out) {
  auto it = j.find(key);
  if (it == j.end()) return base::Error();
  int64_t v = 0;
  if (!base::jsonread::ReadInt(*it, &v) ||
      v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
    return base::Errorf("%s is not an integer", key);
  *out = static_cast<T>(v);
  return base::Error();
}

// Fails in two ways: a bad number or time comes back as an Error, but a text field of another JSON
// type makes value() throw. Callers therefore need a catch like the one in ReadState.
base::Error readUnit(const json& j, Unit* u) {
  if (!j.is_object()) return base::Error::New("not an object");
  u->GUID = j.value("guid", "");
  u->Name = j.value("name", "");
  std::string kind = j.value("kind", "");
  // A missing or unrecognized name falls back to the GUID's prefix: "boss" with a GUID starting
  // "Pet-" gives kPet. A recognized name is kept even when the prefix says otherwise.
  if (!KindFromString(kind, &u->Kind)) u->Kind = KindOf(u->GUID);
  if (base::Error e = intField(j, "npc_id", &u->NPCID)) return e;
  if (base::Error e = intField(j, "flags", &u->Flags)) return e;
  u->OwnerGUID = j.value("owner_guid", "");
  u->Class = j.value("class", "");
  u->ClassSource = j.value("class_source", "");
  if (base::Error e = intField(j, "spec_id", &u->SpecID)) return e;
  u->Spec = j.value("spec", "");
  if (base::Error e = intField(j, "item_level", &u->ItemLevel)) return e;
  if (base::Error e = base::jsonread::TimeAt(j, "first_seen", &u->FirstSeen, "")) return e;
  return base::jsonread::TimeAt(j, "last_seen", &u->LastSeen, "");
}

}  // namespace

base::Result<State> ReadState(const json& j) {
  if (!j.is_object()) return base::Fail(base::Error::New("units: state is not an object"));
  State s;
  auto it = j.find("units");
  if (it == j.end() || it->is_null()) return s;
  if (!it->is_array()) return base::Fail(base::Error::New("units: units is not a list"));
  s.Units.reserve(it->size());
  try {
    for (size_t i = 0; i < it->size(); ++i) {
      Unit u;
      // The first bad unit ends the read, and the units gathered so far are dropped with the local
      // State. Positions count from 0, so a bad second entry is reported as unit 1.
      if (base::Error e = readUnit((*it)[i], &u)) {
        return base::Fail(base::Errorf("units: unit %d: %w", static_cast<int64_t>(i), e));
      }
      s.Units.push_back(std::move(u));
    }
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("units: %s", std::string(e.what())));
  }
  return s;
}

}  // namespace qv::units
