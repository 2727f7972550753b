// JSON of fights and of the segmenter's saved state:
//
//   {"index":3,"kind":"encounter","encounter_id":2902,"name":"Ulgrax",
//    "difficulty":16,"size":20,"kill":false,"in_progress":false,
//    "zone_id":2657,"zone":"Nerub-ar Palace","start":"...","end":"...",
//    "start_line":10,"end_line":950,"start_offset":1200,"end_offset":190880,
//    "players":[...],"group":[...],"markers":[{"guid":..,"name":..,"flag":..,"time":..}],
//    "mob_deaths":0,"group_kills":0,"deaths":2,"group_deaths":2,"boss_health_pct":31.5}
//
//   {"next":4,"open":{...},"zone":"...","zone_id":2657,
//    "last_fight":"...","ending":true,"end_at":"..."}
//
// Keys left out when empty: encounter_id, difficulty, size, zone_id, zone,
// markers, boss_health_pct; in the state: open, zone, zone_id, ending.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "base/format.h"
#include "base/jsonread.h"
#include "logs/engine/fight/segmenter.h"

namespace qv::fight {

base::Duration Fight::Duration() const {
  // Tested before subtracting, so callers never get a negative length from events whose times run
  // backwards.
  if (End.Before(Start)) return base::Duration::zero();
  return End.Sub(Start);
}

// Writes all four keys even when a value is empty or 0, unlike the fight below. Key names must
// match those in readMarker.
void WriteJSON(base::JsonWriter& w, const Marker& m) {
  w.BeginObject();
  w.Key("guid").String(m.GUID);
  w.Key("name").String(m.Name);
  w.Key("flag").Uint(m.Flag);
  w.Key("time").Time(m.Time);
  w.EndObject();
}

// The order of the calls is the order of the keys. A key may be left out only where the skipped
// value equals the member's default in Fight, because ReadFight leaves that default in place for a
// missing key. Giving Size a default other than 0, for example, would turn a saved 0 into the new
// default on reading.
void WriteJSON(base::JsonWriter& w, const Fight& f) {
  w.BeginObject();
  w.Key("index").Int(f.Index);
  w.Key("kind").String(f.Kind);
  if (f.EncounterID != 0) w.Key("encounter_id").Int(f.EncounterID);
  w.Key("name").String(f.Name);
  if (f.Difficulty != 0) w.Key("difficulty").Int(f.Difficulty);
  if (f.Size != 0) w.Key("size").Int(f.Size);
  w.Key("kill").Bool(f.Kill);
  w.Key("in_progress").Bool(f.InProgress);
  if (f.ZoneID != 0) w.Key("zone_id").Int(f.ZoneID);
  if (!f.Zone.empty()) w.Key("zone").String(f.Zone);
  w.Key("start").Time(f.Start);
  w.Key("end").Time(f.End);
  w.Key("start_line").Int(f.StartLine);
  w.Key("end_line").Int(f.EndLine);
  w.Key("start_offset").Int(f.StartOffset);
  w.Key("end_offset").Int(f.EndOffset);
  w.Key("players").Strings(f.Players);
  w.Key("group").Strings(f.Group);
  if (!f.Markers.empty()) {
    w.Key("markers").BeginArray();
    for (const Marker& m : f.Markers) WriteJSON(w, m);
    w.EndArray();
  }
  w.Key("mob_deaths").Int(f.MobDeaths);
  w.Key("group_kills").Int(f.GroupKills);
  w.Key("deaths").Int(f.Deaths);
  w.Key("group_deaths").Int(f.GroupDeaths);
  // Only 0 is skipped, so -1 for unknown health is written and survives a round trip. A kill and a
  // trash fight both leave the key out.
  if (f.BossHealthPct != 0) w.Key("boss_health_pct").Double(f.BossHealthPct);
  w.EndObject();
}

std::string ToJSON(const Fight& f) {
  base::JsonWriter w;
  WriteJSON(w, f);
  return w.Take();
}

void WriteJSON(base::JsonWriter& w, const State& s) {
  w.BeginObject();
  w.Key("next").Int(s.Next);
  // The nested fight uses the same writer as a stand-alone one, so ReadState can hand it to
  // ReadFight unchanged.
  if (s.Open) {
    w.Key("open");
    WriteJSON(w, *s.Open);
  }
  if (!s.Zone.empty()) w.Key("zone").String(s.Zone);
  if (s.ZoneID != 0) w.Key("zone_id").Int(s.ZoneID);
  w.Key("last_fight").Time(s.LastFight);
  // Written only when true, whereas end_at is written either way.
  if (s.Ending) w.Key("ending").Bool(true);
  w.Key("end_at").Time(s.EndAt);
  w.EndObject();
}

namespace {

using nlohmann::json;

// Field readers: an absent or null field keeps the default; a field of the
// wrong type is an error naming it.
base::Error readTime(const json& j, const char* key, base::Time* out) {
  // Passes on the prefix that the other errors in these readers begin with.
  return base::jsonread::TimeAt(j, key, out, "fight: ");
}

// Leaves *out untouched when the field is absent, null or wrong. Callers must check that j is an
// object first: find on any other JSON value just reports nothing found, and every field would
// silently keep its default.
template <class T>
base::Error read(const json& j, const char* key, T* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return base::Error();
  // bool is an integral type in C++, so it is excluded by name and takes the get branch, which
  // refuses numbers.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // Only an integer of T's range: a number such as 1e300 is no count.
    int64_t v = 0;
    // Values are checked in 64 bits before narrowing. For the 32-bit marker flag, -1 fails the
    // lower bound and 4294967296 the upper one, where a bare cast would wrap it to 0.
    if (!base::jsonread::ReadInt(*it, &v) ||
        v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
      return base::Errorf("fight: %s has the wrong type", key);
    *out = static_cast<T>(v);
    return base::Error();
  }
  // The library reports a type mismatch by throwing, for instance when one entry of players is not
  // a string. Catching it here keeps exceptions away from callers, who expect a base::Error.
  try {
    *out = it->get<T>();
  } catch (const json::exception&) {
    return base::Errorf("fight: %s has the wrong type", key);
  }
  return base::Error();
}

// Missing keys are accepted, so an empty object gives a default Marker. On an error *m may be
// partly filled, and ReadFight then drops it.
base::Error readMarker(const json& j, Marker* m) {
  if (!j.is_object()) return base::Error::New("fight: a marker is not an object");
  if (base::Error e = read(j, "guid", &m->GUID)) return e;
  if (base::Error e = read(j, "name", &m->Name)) return e;
  if (base::Error e = read(j, "flag", &m->Flag)) return e;
  return readTime(j, "time", &m->Time);
}

}  // namespace

base::Result<Fight> ReadFight(const json& j) {
  if (!j.is_object()) return base::Fail(base::Error::New("fight: a fight is not an object"));
  Fight f;
  base::Error e;
  // An error converts to true, so the chain stops at the first bad field and e holds the error
  // naming it. When all reads succeed, e is empty and can be reused for the markers. A new field
  // of Fight needs an entry both here and in WriteJSON.
  if ((e = read(j, "index", &f.Index)) || (e = read(j, "kind", &f.Kind)) ||
      (e = read(j, "encounter_id", &f.EncounterID)) || (e = read(j, "name", &f.Name)) ||
      (e = read(j, "difficulty", &f.Difficulty)) || (e = read(j, "size", &f.Size)) ||
      (e = read(j, "kill", &f.Kill)) || (e = read(j, "in_progress", &f.InProgress)) ||
      (e = read(j, "zone_id", &f.ZoneID)) || (e = read(j, "zone", &f.Zone)) ||
      (e = readTime(j, "start", &f.Start)) || (e = readTime(j, "end", &f.End)) ||
      (e = read(j, "start_line", &f.StartLine)) || (e = read(j, "end_line", &f.EndLine)) ||
      (e = read(j, "start_offset", &f.StartOffset)) || (e = read(j, "end_offset", &f.EndOffset)) ||
      (e = read(j, "players", &f.Players)) || (e = read(j, "group", &f.Group)) ||
      (e = read(j, "mob_deaths", &f.MobDeaths)) || (e = read(j, "group_kills", &f.GroupKills)) ||
      (e = read(j, "deaths", &f.Deaths)) || (e = read(j, "group_deaths", &f.GroupDeaths)) ||
      (e = read(j, "boss_health_pct", &f.BossHealthPct))) {
    return base::Fail(e);
  }
  auto it = j.find("markers");
  // A missing list is normal, since the writer omits an empty one. Markers are kept in the order
  // they are stored and not sorted again.
  if (it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(base::Error::New("fight: markers is not a list"));
    for (const json& m : *it) {
      Marker mk;
      // One bad marker fails the whole fight instead of being skipped.
      if ((e = readMarker(m, &mk))) return base::Fail(e);
      f.Markers.push_back(std::move(mk));
    }
  }
  return f;
}

base::Result<State> ReadState(const json& j) {
  if (!j.is_object()) return base::Fail(base::Error::New("fight: state is not an object"));
  State s;
  base::Error e;
  // Same stop-at-first-error chain as in ReadFight, for the plain fields; the nested fight follows
  // separately.
  if ((e = read(j, "next", &s.Next)) || (e = read(j, "zone", &s.Zone)) ||
      (e = read(j, "zone_id", &s.ZoneID)) || (e = readTime(j, "last_fight", &s.LastFight)) ||
      (e = read(j, "ending", &s.Ending)) || (e = readTime(j, "end_at", &s.EndAt))) {
    return base::Fail(e);
  }
  auto it = j.find("open");
  // Absent or null means that no fight was open when the state was saved.
  if (it != j.end() && !it->is_null()) {
    auto f = ReadFight(*it);
    // Wraps the inner error, so the message shows that the bad field lies in the open fight and
    // not in the state itself.
    if (!f) return base::Fail(base::Errorf("fight: open: %w", f.error()));
    s.Open = std::move(*f);
  }
  return s;
}

}  // namespace qv::fight
