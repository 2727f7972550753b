// JSON of a layout record, as the saved state holds it:
//
//   {"Name":"retail-v22","Version":22,"ProjectID":0,"Advanced":19,
//    "StampYear":true,"StampZone":true,"Prefixes":{"SPELL":3,...},
//    "Suffixes":{"_DAMAGE":{"Params":10,"Advanced":true,"AbsorbExtra":0,
//      "OffHand":false,"BaseAmount":true,"HealedToHP":false,"Tag":true,
//      "MissAmount":false,"AuraExtra":false},...},
//    "Specials":{"ENCOUNTER_START":{"Widths":[6]},...},
//    "Combatant":{"Present":true,"Params":33,"SpecIndex":24,
//      "TalentIndex":25,"PvPTalentIndex":26,"BorrowIndex":0,"GearIndex":27,
//      "AuraIndex":28,"StatIndex":{"Agility":4,...},
//      "TalentsAreSpellIDs":false},
//    "Verified":true,"WidthOverrides":null}
#include "logs/engine/session/layout_json.h"

#include <nlohmann/json.hpp>

#include "logs/engine/session/json_read.h"

namespace qv::session::internal {
namespace {

// Converts a layout record to JSON for the saved state and back. Writing goes top down from
// WriteLayout through small helpers, one for each nested shape, and puts null where a list or
// table is empty. Reading mirrors it: a Reader looks values up by key and gathers failures, which
// ReadLayout checks once at the end, so a partly read layout is not returned. The key strings are
// the contract between the two halves, and a renamed key has to change in both.
void writeInts(base::JsonWriter& w, const std::vector<int64_t>& v) {
  if (v.empty()) {
    w.Null();
  } else {
    w.Ints(v);
  }
}

// Returns early on an empty table, so it gives null and not {}. A table holding SPELL with 3 gives
// {"SPELL":3}.
void writeIntTable(base::JsonWriter& w, const layout::Table<int64_t>& t) {
  if (t.empty()) {
    w.Null();
    return;
  }
  w.BeginObject();
  for (const auto& [k, v] : t) w.Key(k).Int(v);
  w.EndObject();
}

// Writes every field, including zeros and false values; readSuffix looks up the same nine keys.
void writeSuffix(base::JsonWriter& w, const layout::Suffix& s) {
  w.BeginObject();
  w.Key("Params").Int(s.Params);
  w.Key("Advanced").Bool(s.Advanced);
  w.Key("AbsorbExtra").Int(s.AbsorbExtra);
  w.Key("OffHand").Bool(s.OffHand);
  w.Key("BaseAmount").Bool(s.BaseAmount);
  w.Key("HealedToHP").Bool(s.HealedToHP);
  w.Key("Tag").Bool(s.Tag);
  w.Key("MissAmount").Bool(s.MissAmount);
  w.Key("AuraExtra").Bool(s.AuraExtra);
  w.EndObject();
}

// Indexes are written as they stand, so a 0 stays a plain 0. Only StatIndex can become null, when
// it is empty.
void writeCombatant(base::JsonWriter& w, const layout::Combatant& c) {
  w.BeginObject();
  w.Key("Present").Bool(c.Present);
  w.Key("Params").Int(c.Params);
  w.Key("SpecIndex").Int(c.SpecIndex);
  w.Key("TalentIndex").Int(c.TalentIndex);
  w.Key("PvPTalentIndex").Int(c.PvPTalentIndex);
  w.Key("BorrowIndex").Int(c.BorrowIndex);
  w.Key("GearIndex").Int(c.GearIndex);
  w.Key("AuraIndex").Int(c.AuraIndex);
  w.Key("StatIndex");
  writeIntTable(w, c.StatIndex);
  w.Key("TalentsAreSpellIDs").Bool(c.TalentsAreSpellIDs);
  w.EndObject();
}

// Reads an object of `key` whose values `one` reads; null or absent leaves
// the table empty.
template <class V, class F>
void readTable(Reader& r, std::string_view key, layout::Table<V>* out, F one) {
  const nlohmann::json* v = r.Find(key);
  if (v == nullptr) return;
  // The failure is recorded in the reader, not returned, so the caller learns of it through Err.
  if (!v->is_object()) return r.fail(key, "object");
  // Entries gather in a local map that replaces the output only after all have been read; a bad
  // entry leaves the caller's table as it was.
  typename layout::Table<V>::Map m;
  for (auto it = v->begin(); it != v->end(); ++it) {
    // Made afresh for each entry, so nothing carries over from the one before.
    V value{};
    // The error names the table, not the entry: a bad _DAMAGE value is reported against Suffixes,
    // and the detail in the entry's own reader is dropped. Reading stops at the first bad entry.
    if (!one(it.value(), &value)) return r.fail(key, "valid object");
    m.emplace(it.key(), std::move(value));
  }
  *out = layout::Table<V>(std::move(m));
}

// Has the shape readTable expects of its callback: fill the value, then return whether it was
// valid. All fields are tried before the one error check.
bool readSuffix(const nlohmann::json& j, layout::Suffix* s) {
  Reader r("suffix", j);
  r.Int("Params", &s->Params);
  r.Bool("Advanced", &s->Advanced);
  r.Int("AbsorbExtra", &s->AbsorbExtra);
  r.Bool("OffHand", &s->OffHand);
  r.Bool("BaseAmount", &s->BaseAmount);
  r.Bool("HealedToHP", &s->HealedToHP);
  r.Bool("Tag", &s->Tag);
  r.Bool("MissAmount", &s->MissAmount);
  r.Bool("AuraExtra", &s->AuraExtra);
  return !r.Err();
}

// A special is an object around a single list, so {"Widths":[6]} gives one width of 6.
bool readSpecial(const nlohmann::json& j, layout::Special* s) {
  Reader r("special", j);
  r.Ints("Widths", &s->Widths);
  return !r.Err();
}

}  // namespace

void WriteLayout(base::JsonWriter& w, const layout::Layout& lay) {
  w.BeginObject();
  w.Key("Name").String(lay.Name);
  w.Key("Version").Int(lay.Version);
  w.Key("ProjectID").Int(lay.ProjectID);
  w.Key("Advanced").Int(lay.Advanced);
  w.Key("StampYear").Bool(lay.StampYear);
  w.Key("StampZone").Bool(lay.StampZone);
  w.Key("Prefixes");
  writeIntTable(w, lay.Prefixes);
  w.Key("Suffixes");
  // The same null rule as writeIntTable, repeated here because the values are objects rather than
  // integers.
  if (lay.Suffixes.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [k, s] : lay.Suffixes) {
      w.Key(k);
      writeSuffix(w, s);
    }
    w.EndObject();
  }
  w.Key("Specials");
  if (lay.Specials.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [k, s] : lay.Specials) {
      // The object wrapper is kept even when the list is empty, which gives {"Widths":null} for
      // that special.
      w.Key(k).BeginObject().Key("Widths");
      writeInts(w, s.Widths);
      w.EndObject();
    }
    w.EndObject();
  }
  w.Key("Combatant");
  writeCombatant(w, lay.Combatant);
  w.Key("Verified").Bool(lay.Verified);
  w.Key("WidthOverrides");
  if (lay.WidthOverrides.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    // Unlike Specials, each key maps straight to its list, with no object in between. An empty
    // list becomes null under its key, a form the reader has to accept.
    for (const auto& [k, v] : lay.WidthOverrides) {
      w.Key(k);
      writeInts(w, v);
    }
    w.EndObject();
  }
  w.EndObject();
}

base::Result<layout::Layout> ReadLayout(const nlohmann::json& j) {
  layout::Layout lay;
  // Null is not an error: the caller gets a default layout and can tell it by its empty name.
  if (j.is_null()) return lay;
  Reader r("layout", j);
  r.String("Name", &lay.Name);
  r.Int("Version", &lay.Version);
  r.Int("ProjectID", &lay.ProjectID);
  r.Int("Advanced", &lay.Advanced);
  r.Bool("StampYear", &lay.StampYear);
  r.Bool("StampZone", &lay.StampZone);
  readTable(r, "Prefixes", &lay.Prefixes,
            [](const nlohmann::json& v, int64_t* out) { return Reader::ReadInt(v, out); });
  readTable(r, "Suffixes", &lay.Suffixes, readSuffix);
  readTable(r, "Specials", &lay.Specials, readSpecial);
  // When the record is absent or null, the combatant keeps its default values.
  if (const nlohmann::json* c = r.Find("Combatant")) {
    Reader cr("Combatant", *c);
    layout::Combatant& cb = lay.Combatant;
    cr.Bool("Present", &cb.Present);
    cr.Int("Params", &cb.Params);
    cr.Int("SpecIndex", &cb.SpecIndex);
    cr.Int("TalentIndex", &cb.TalentIndex);
    cr.Int("PvPTalentIndex", &cb.PvPTalentIndex);
    cr.Int("BorrowIndex", &cb.BorrowIndex);
    cr.Int("GearIndex", &cb.GearIndex);
    cr.Int("AuraIndex", &cb.AuraIndex);
    readTable(cr, "StatIndex", &cb.StatIndex,
              [](const nlohmann::json& v, int64_t* out) { return Reader::ReadInt(v, out); });
    cr.Bool("TalentsAreSpellIDs", &cb.TalentsAreSpellIDs);
    // The nested reader keeps its own error, so it is passed up here; without this step the final
    // check would miss a bad field inside Combatant.
    r.Nested(cr.Err());
  }
  r.Bool("Verified", &lay.Verified);
  readTable(r, "WidthOverrides", &lay.WidthOverrides,
            [](const nlohmann::json& v, std::vector<int64_t>* out) {
              // An empty list was written as null. The output is already an empty vector, so there
              // is nothing to fill in.
              if (v.is_null()) return true;
              return Reader::ReadInts(v, out);
            });
  if (base::Error err = r.Err()) return base::Fail(std::move(err));
  return lay;
}

}  // namespace qv::session::internal
