// Reads one encounter table file, a JSON object:
//
//   {"encounter_id": 666, "name": "Garr",
//    "mechanics": [{"spell_id": 19497, "name": "Eruption", "kind": "avoidable",
//                   "note": "...", "effects": [19498], "role": "tank"}, ...],
//    "phases":    [{"name": "Phase 2", "starts": {"health_pct": 65}}, ...],
//    "downtime":  [{"trigger": {"spell_id": 19497, "on": "aura_applied"},
//                   "duration_ms": 3000, "note": "..."}, ...]}
//
// "phases", "downtime" and every "note", "effects", "role" may be absent;
// an absent or null value reads as zero or empty, unknown keys are skipped.
// Integers must be JSON integer tokens; health_pct takes any number.
#include "logs/engine/mechanics/mechanics.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/jsonread.h"
#include "logs/engine/mechanics/embedded.h"

namespace qv::mechanics {
namespace {

using nlohmann::json;

// The library's own `type_name` says "number" for integers and floats alike, which would make
// "cannot read number 663.5 as an integer" puzzling. The float test comes first because
// `is_number` is true for floats too.
std::string_view typeName(const json& v) {
  if (v.is_number_float()) return "float";
  if (v.is_number()) return "integer";
  return v.type_name();
}

// How many bytes of a wrong value an error quotes.
constexpr size_t kExcerpt = 64;

// Indent -1 gives the compact form. The `replace` handler puts U+FFFD in place of invalid UTF-8;
// the default handler would throw while an error message is being built.
std::string dumpScalar(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The compact JSON text of `v`, cut after `kExcerpt` bytes (at a character
// boundary, marked "..."). Containers are walked with a stack of our own,
// so a deeply nested value costs no recursion and only what is quoted.
std::string excerpt(const json& v) {
  // One container that is being written: `it` is the next child to write, and `first` holds back
  // the comma before the first one. The pointers lead into the value passed to `excerpt`, so
  // nothing is copied.
  struct Frame {
    const json* j;
    json::const_iterator it;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  // Writes a scalar whole, but of a container only the opening bracket; its children are left to
  // the loop below, which can stop between any two of them.
  auto open = [&](const json& x) {
    if (x.is_structured()) {
      out += x.is_object() ? '{' : '[';
      stack.push_back(Frame{&x, x.cbegin(), true});
    } else {
      out += dumpScalar(x);
    }
  };
  open(v);
  // Runs on at exactly 64 bytes, because a value that ends there is quoted whole. One byte more
  // proves that a cut is needed, and the rest is not visited: 70,000 nested lists stop after 65
  // brackets.
  while (!stack.empty() && out.size() <= kExcerpt) {
    Frame& f = stack.back();
    if (f.it == f.j->cend()) {
      out += f.j->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    // The key goes through a JSON string value to get its quotes and escapes.
    if (f.j->is_object()) out += dumpScalar(json(f.it.key())) + ':';
    const json& child = *f.it;
    // Step on before opening the child, while `f` is still valid; when the loop comes back to this
    // frame it continues with the next child.
    ++f.it;
    open(child);  // may grow the stack: `f` is not used after this
  }
  // Past this line `out` is longer than `kExcerpt`, since the loop ends only on an empty stack or
  // on too much text. So `out[cut]` below starts at index 64 and is in range.
  if (out.size() <= kExcerpt && stack.empty()) return out;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character fills bytes 63
  // and 64, the cut moves back from 64 to 63 and drops it whole.
  size_t cut = std::min(out.size(), kExcerpt);
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
  out.resize(cut);
  return out + "...";
}

// A type error of the value at `path`, worded like the JSON reader's own;
// it quotes a bounded excerpt of the value.
base::Error typeError(std::string_view path, std::string_view want, const json& got) {
  // The text "663" as encounter ID gives: mechanics: encounter_id: cannot read string "663" as an
  // integer. The prefix is added by wrapping, so the inner error stays available as the cause.
  return base::Errorf("mechanics: %w",
                      base::Error::New(base::Sprintf("%s: cannot read %s %s as %s", path,
                                                     typeName(got), excerpt(got), want)));
}

// The field `key` of `obj`, or null when it is absent or null.
const json* field(const json& obj, const char* key) { return base::jsonread::Find(obj, key); }

// Reads an integer token and refuses floats, even 1.0. The unsigned case must come first: the
// library also answers true to `is_number_integer` for unsigned values, and the range test would
// then be skipped.
base::Error readInt(const json& v, std::string_view path, int64_t* out) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // 9223372036854775808 is one above the largest `int64_t`; without this test the cast would
    // turn it into a negative number.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return typeError(path, "a 64-bit integer", v);
    *out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return {};
  }
  return typeError(path, "an integer", v);
}

// `path` is a ready prefix, either empty or ending in a dot, so "mechanics[0]." and "spell_id"
// join to "mechanics[0].spell_id". An absent or null field leaves `*out` alone, and the caller's
// default of 0 stands.
base::Error readIntField(const json& obj, const char* key, const std::string& path, int64_t* out) {
  const json* v = field(obj, key);
  if (v == nullptr) return {};
  return readInt(*v, path + key, out);
}

base::Error readText(const json& obj, const char* key, const std::string& path, std::string* out) {
  const json* v = field(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return typeError(path + key, "a text", *v);
  *out = v->get<std::string>();
  return {};
}

// Integer tokens pass as well, so 65 reads as 65.0. The range is left to `ValidatePhaseStart`.
base::Error readFloat(const json& obj, const char* key, const std::string& path, double* out) {
  const json* v = field(obj, key);
  if (v == nullptr) return {};
  if (!v->is_number()) return typeError(path + key, "a number", *v);
  *out = v->get<double>();
  return {};
}

// The list `key` of `obj` (null when absent), or a type error.
base::Error listField(const json& obj, const char* key, const json** out) {
  *out = field(obj, key);
  if (*out != nullptr && !(*out)->is_array()) return typeError(key, "a list", **out);
  return {};
}

base::Error objectAt(const json& v, const std::string& path) {
  if (!v.is_object()) return typeError(path, "an object", v);
  return {};
}

// Checks types only and may leave a trigger that makes no sense, such as all defaults for an empty
// object; `ValidatePhaseStart` judges it later.
base::Error decodeStart(const json& v, const std::string& path, PhaseStart* out) {
  if (base::Error err = objectAt(v, path)) return err;
  std::string p = path + ".";
  if (base::Error err = readIntField(v, "spell_id", p, &out->SpellID)) return err;
  if (base::Error err = readText(v, "on", p, &out->On)) return err;
  return readFloat(v, "health_pct", p, &out->HealthPct);
}

base::Error decodeMechanic(const json& v, const std::string& path, Mechanic* out) {
  if (base::Error err = objectAt(v, path)) return err;
  std::string p = path + ".";
  if (base::Error err = readIntField(v, "spell_id", p, &out->SpellID)) return err;
  if (base::Error err = readText(v, "name", p, &out->Name)) return err;
  if (base::Error err = readText(v, "kind", p, &out->Kind)) return err;
  if (base::Error err = readText(v, "note", p, &out->Note)) return err;
  if (base::Error err = readText(v, "role", p, &out->Role)) return err;
  const json* effects = field(v, "effects");
  if (effects == nullptr) return {};
  if (!effects->is_array()) return typeError(p + "effects", "a list", *effects);
  // A null `effects` reads as an empty list, but a null inside the list is a type error, because
  // the elements go straight to `readInt` without the lookup that treats null as absent.
  for (size_t i = 0; i < effects->size(); i++) {
    int64_t id = 0;
    std::string at = base::Sprintf("%seffects[%d]", p, i);
    if (base::Error err = readInt((*effects)[i], at, &id)) return err;
    out->Effects.push_back(id);
  }
  return {};
}

// Decodes the whole document before any rule is checked, so a type error in the last downtime
// entry is reported ahead of an encounter ID of 0 at the top.
base::Error decodeTable(const json& doc, Table* out) {
  if (!doc.is_object()) return typeError("table", "an object", doc);
  if (base::Error err = readIntField(doc, "encounter_id", "", &out->EncounterID)) return err;
  if (base::Error err = readText(doc, "name", "", &out->Name)) return err;

  // Shared by the three lists below. `listField` assigns it on each call, null included, so an
  // absent list can't pick up the rows of the one before.
  const json* list = nullptr;
  if (base::Error err = listField(doc, "mechanics", &list)) return err;
  for (size_t i = 0; list != nullptr && i < list->size(); i++) {
    Mechanic m;
    std::string path = base::Sprintf("mechanics[%d]", i);
    if (base::Error err = decodeMechanic((*list)[i], path, &m)) return err;
    out->Mechanics.push_back(std::move(m));
  }

  if (base::Error err = listField(doc, "phases", &list)) return err;
  for (size_t i = 0; list != nullptr && i < list->size(); i++) {
    const json& v = (*list)[i];
    std::string path = base::Sprintf("phases[%d]", i);
    if (base::Error err = objectAt(v, path)) return err;
    Phase ph;
    if (base::Error err = readText(v, "name", path + ".", &ph.Name)) return err;
    // Without `starts` the trigger keeps its zero defaults, which `validate` then rejects; a phase
    // can't do without one.
    if (const json* s = field(v, "starts")) {
      if (base::Error err = decodeStart(*s, path + ".starts", &ph.Starts)) return err;
    }
    out->Phases.push_back(std::move(ph));
  }

  if (base::Error err = listField(doc, "downtime", &list)) return err;
  for (size_t i = 0; list != nullptr && i < list->size(); i++) {
    const json& v = (*list)[i];
    std::string path = base::Sprintf("downtime[%d]", i);
    if (base::Error err = objectAt(v, path)) return err;
    Downtime d;
    if (base::Error err = readIntField(v, "duration_ms", path + ".", &d.DurationMS)) return err;
    if (base::Error err = readText(v, "note", path + ".", &d.Note)) return err;
    if (const json* t = field(v, "trigger")) {
      if (base::Error err = decodeStart(*t, path + ".trigger", &d.Trigger)) return err;
    }
    out->Downtime.push_back(std::move(d));
  }
  return {};
}

bool isKind(std::string_view k) {
  return k == KindAvoidable || k == KindUnavoidable || k == KindInterrupt || k == KindDispel;
}

bool isTriggerEvent(std::string_view on) {
  return on == OnCastStart || on == OnCastSuccess || on == OnAuraApplied || on == OnAuraRemoved;
}

// Checks the rules row by row in the order the header promises. Callers see only the first
// failure, so moving a check changes which message a file with several mistakes gets.
base::Error validate(const Table& t) {
  if (t.EncounterID <= 0) return base::Error::New("mechanics: encounter_id must be positive");
  std::unordered_set<int64_t> seen;
  for (size_t i = 0; i < t.Mechanics.size(); i++) {
    const Mechanic& m = t.Mechanics[i];
    if (m.SpellID <= 0) return base::Errorf("mechanics[%d]: spell_id must be positive", i);
    if (!isKind(m.Kind))
      return base::Errorf(
          "mechanics[%d]: kind %q is not avoidable, unavoidable, interrupt or "
          "dispel",
          i, m.Kind);
    // `insert` reports false for an ID already in the set, so the later row is blamed: IDs 1, 2, 1
    // fail at mechanics[2]. This uniqueness is what makes the first match in `Table::Lookup` the
    // only one in a parsed table.
    if (!seen.insert(m.SpellID).second)
      return base::Errorf("mechanics[%d]: spell_id %d is listed twice", i, m.SpellID);
  }
  for (size_t i = 0; i < t.Phases.size(); i++) {
    const Phase& p = t.Phases[i];
    if (p.Name.empty()) return base::Errorf("phases[%d]: name is required", i);
    if (base::Error err = ValidatePhaseStart(p.Starts))
      return base::Errorf("phases[%d]: %w", i, err);
  }
  for (size_t i = 0; i < t.Downtime.size(); i++) {
    const Downtime& d = t.Downtime[i];
    if (d.DurationMS <= 0) return base::Errorf("downtime[%d]: duration_ms must be positive", i);
    if (base::Error err = ValidatePhaseStart(d.Trigger))
      return base::Errorf("downtime[%d]: %w", i, err);
  }
  return {};
}

}  // namespace

std::vector<int64_t> Mechanic::EffectIDs() const {
  if (!Effects.empty()) return Effects;
  return {SpellID};
}

// A linear scan that returns a pointer into `Mechanics`; adding or removing rows may leave that
// pointer dangling.
const Mechanic* Table::Lookup(int64_t spellID) const {
  for (const Mechanic& m : Mechanics) {
    if (m.SpellID == spellID) return &m;
  }
  return nullptr;
}

// Three stages, each run only if the one before succeeded: JSON syntax, types, then rules. No
// partly filled table gets out.
base::Result<Table> Parse(std::string_view bytes) {
  base::Result<json> doc = base::jsonread::Parse(bytes, "mechanics: ");
  if (!doc) return base::Fail(doc.error());
  Table t;
  if (base::Error err = decodeTable(*doc, &t)) return base::Fail(err);
  if (base::Error err = validate(t)) return base::Fail(err);
  return t;
}

// The sign of `SpellID` picks the branch: above 0 is a spell trigger, while 0 and negative IDs
// fall through to the health rules. In the spell branch `On` is checked first, so spell 5 with no
// event and health 50 is told about the event.
base::Error ValidatePhaseStart(const PhaseStart& s) {
  if (s.SpellID > 0) {
    if (!isTriggerEvent(s.On))
      return base::Errorf("on %q is not cast_start, cast_success, aura_applied or aura_removed",
                          s.On);
    if (s.HealthPct != 0)
      return base::Error::New("starts on a spell or on a health percentage, not both");
    return {};
  }
  // Written so that NaN fails the range test too.
  if (!(s.HealthPct > 0 && s.HealthPct <= 100))
    return base::Error::New(
        "starts must name a spell_id with on, or a health_pct above 0 and at "
        "most 100");
  // Reached only with a valid percentage, so a trigger with an event but neither spell nor
  // percentage gets the range message above instead.
  if (!s.On.empty())
    return base::Error::New("on belongs to a spell trigger; a health trigger takes none");
  return {};
}

// Finds the table by file name alone: 663 becomes "663.json". This relies on the rule in
// `CheckTables` that a file is named after the ID inside it, and it means that only the matching
// file is decoded.
std::optional<Table> Load(int64_t encounterID) {
  std::string name = base::Sprintf("%d.json", encounterID);
  for (const EmbeddedFile& f : EmbeddedTables()) {
    if (f.Name != name) continue;
    base::Result<Table> t = Parse(f.Bytes);
    // `AbortStartup` does not return, so the dereference below is reached only with a decoded
    // table.
    if (!t) AbortStartup(base::Errorf("mechanics: tables/%s: %w", name, t.error()));
    return std::move(*t);
  }
  return std::nullopt;
}

}  // namespace qv::mechanics
