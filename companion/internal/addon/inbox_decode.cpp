// The inbox document, as the site sends it in `data`:
//
//   {"format": 2, "generated_at": "...", "messages": [
//     {"type": "upgrade", "character": "Aria-Stonecrest", "slot": "head", "item_id": 1, ...},
//     {"type": "note", "n": 1.5, "text": "hi"},            -- unknown types: numbers and texts
//     ...]}
//
// The document's frame must read; each message is read on its own, and
// one that cannot be read is skipped with its reason. Known types are
// read strictly (a text where a number is wanted, a fraction where an
// integer is wanted, and a number too large for a double all make the
// message unreadable); null is the same as a missing key.
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/jsonread.h"
#include "base/numbers.h"
#include "companion/internal/addon/inbox.h"

namespace qv::addon {

namespace {

using nlohmann::json;
namespace jr = base::jsonread;

// Reads the fields of one record by key. The first failure sticks.
class Reader {
 public:
  // Holds obj by reference, so the JSON must outlive the Reader; the prefix is the path so far,
  // such as "weights[0].", and is empty for the message itself. A value that is not an object is
  // recorded as a failure here, so callers need no check of their own.
  Reader(const json& obj, std::string prefix) : obj_(obj), prefix_(std::move(prefix)) {
    if (!obj.is_object()) err_ = wrongType(name(""), "an object", obj);
  }

  const base::Error& err() const { return err_; }

  // Each read goes through here, which is how a failure turns the later reads into no-ops. A
  // nullptr therefore means either no value or an earlier failure, and only err() tells them
  // apart.
  const json* find(std::string_view key) {
    if (err_) return nullptr;
    return jr::Find(obj_, key);
  }

  void text(std::string_view key, std::string* out) {
    if (const json* v = find(key)) {
      if (v->is_string()) {
        *out = v->get<std::string>();
      } else {
        wrong(key, "string", *v);
      }
    }
  }
  void integer(std::string_view key, int64_t* out) {
    if (const json* v = find(key)) {
      if (!jr::ReadInt(*v, out)) wrong(key, "integer", *v);
    }
  }
  // Leaves *out empty when the key is missing, so that absent and 0 stay different for the
  // renderer, which leaves out an absent "size" or "wanted".
  void integer(std::string_view key, std::optional<int64_t>* out) {
    if (const json* v = find(key)) {
      int64_t n = 0;
      if (jr::ReadInt(*v, &n)) {
        *out = n;
      } else {
        wrong(key, "integer", *v);
      }
    }
  }
  void number(std::string_view key, double* out) {
    if (const json* v = find(key)) {
      // A JSON integer is accepted too: "error": 12 reads as 12.0. The finite check keeps
      // infinities away from the renderer, since Lua number text has no form for them.
      if (v->is_number() && std::isfinite(v->get<double>())) {
        *out = v->get<double>();
      } else {
        wrong(key, "number", *v);
      }
    }
  }
  void number(std::string_view key, std::optional<double>* out) {
    double d = 0;
    // Asked before the read because number() alone does not say whether it found a value. Without
    // this, a missing "dps" would be stored as 0 instead of staying empty.
    if (find(key) == nullptr) return;
    number(key, &d);
    if (!err_) *out = d;
  }
  void flag(std::string_view key, bool* out) {
    if (const json* v = find(key)) {
      if (v->is_boolean()) {
        *out = v->get<bool>();
      } else {
        wrong(key, "boolean", *v);
      }
    }
  }
  // Appends to *out and stops at the first entry that is not a text. Entries already appended stay
  // there, which does no harm because the caller drops the whole message on an error.
  void texts(std::string_view key, std::vector<std::string>* out) {
    const json* v = list(key);
    if (v == nullptr) return;
    for (size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_string()) {
        // The index goes into the key so that the error names the entry: a number in second place
        // in "caps" is reported as field "caps[1]".
        wrong(base::Sprintf("%s[%d]", key, static_cast<int64_t>(i)), "string", (*v)[i]);
        return;
      }
      out->push_back((*v)[i].get<std::string>());
    }
  }
  // A list of records read by `each`.
  template <class T, class F>
  void records(std::string_view key, std::vector<T>* out, F each) {
    const json* v = list(key);
    if (v == nullptr) return;
    for (size_t i = 0; i < v->size() && !err_; ++i) {
      // Each entry gets its own Reader with a longer prefix. For entry 0 of "weights" the prefix
      // is "weights[0].", and a bad "stat" inside it is reported as "weights[0].stat".
      Reader r((*v)[i], prefix_ + base::Sprintf("%s[%d].", key, static_cast<int64_t>(i)));
      T item;
      each(r, &item);
      if (r.err()) {
        // The inner error already carries the full path, so it is passed up unchanged; adding this
        // prefix again would double it.
        err_ = r.err();
        return;
      }
      out->push_back(std::move(item));
    }
  }
  template <class T, class F>
  void records(std::string_view key, std::optional<std::vector<T>>* out, F each) {
    // A missing list leaves *out empty, while [] gives a present list with no entries. The
    // renderer depends on this: it writes an empty "members" block for the second and nothing for
    // the first.
    if (find(key) == nullptr) return;
    std::vector<T> got;
    records(key, &got, each);
    if (!err_) *out = std::move(got);
  }
  template <class T, class F>
  void record(std::string_view key, std::optional<T>* out, F each) {
    // There is no object check here because the inner Reader makes it; its error names the record
    // without the trailing dot, for example "signups".
    const json* v = find(key);
    if (v == nullptr) return;
    Reader r(*v, prefix_ + std::string(key) + ".");
    T item;
    each(r, &item);
    if (r.err()) {
      err_ = r.err();
      return;
    }
    *out = std::move(item);
  }
  // For checks made outside the class, as in readItems. An error already held is kept, so the
  // reported reason is the first one met.
  void fail(base::Error err) {
    if (!err_) err_ = std::move(err);
  }
  // The field's full name ("weights[0].stat"); empty for the document itself.
  std::string name(std::string_view key) const {
    std::string name = prefix_ + std::string(key);
    if (key.empty() && !name.empty()) name.pop_back();  // the record itself: no trailing "."
    return name;
  }
  // Gives the middle part of an error text, such as field "items": with a space after it, or
  // nothing when there is no name to give.
  std::string where(std::string_view key) const {
    std::string n = name(key);
    return n.empty() ? "" : base::Sprintf("field %q: ", n);
  }
  const std::string& prefix() const { return prefix_; }

 private:
  // Returns nullptr for a missing list and for a value of another type; only the second sets the
  // error. The records and texts readers can thus return at once in both cases.
  const json* list(std::string_view key) {
    const json* v = find(key);
    if (v != nullptr && !v->is_array()) {
      wrong(key, "array", *v);
      return nullptr;
    }
    return v;
  }
  // The base readers' wording: "json: field %q: want %s, got %s", or
  // "json: want %s, got %s" for the document itself.
  static base::Error wrongType(const std::string& name, std::string_view want, const json& v) {
    // Must come before the type name is used, or the text would name the JSON type of the marker
    // instead of speaking of a number.
    if (jr::OutOfRangeNumber(v) != nullptr) {  // a number too large for a double, as its marker
      return name.empty()
                 ? base::Errorf("json: want %s, got number out of range", want)
                 : base::Errorf("json: field %q: want %s, got number out of range", name, want);
    }
    return name.empty() ? base::Errorf("json: want %s, got %s", want, v.type_name())
                        : jr::WrongType(name, want, v);
  }
  // Overwrites err_ without a check. That keeps the first failure only because callers get here
  // after find() has returned a value, which it does not do once an error is held.
  void wrong(std::string_view key, std::string_view want, const json& v) {
    if (const std::string* huge = jr::OutOfRangeNumber(v)) {
      err_ = base::Errorf("json: %snumber %s out of range", where(key), *huge);
      return;
    }
    err_ = wrongType(name(key), want, v);
  }

  const json& obj_;
  std::string prefix_;
  base::Error err_;
};

void readBoss(Reader& r, LastRaidBoss* b) {
  r.text("name", &b->Name);
  r.integer("percentile", &b->Percentile);
  r.text("biggest_loss", &b->BiggestLoss);
  r.integer("loss_seconds", &b->LossSeconds);
  r.integer("deaths", &b->Deaths);
  r.texts("consumables_missed", &b->ConsumablesMissed);
}

// Reads an object whose keys are item ids, such as {"20": {...}, "3": {...}}. The map is ordered
// by number, so the renderer writes 3 before 20 whatever order the site sent.
void readItems(Reader& r, std::map<int64_t, LootItemValue>* items) {
  const json* v = r.find("items");
  if (v == nullptr) return;
  if (!v->is_object()) {
    r.fail(jr::WrongType(r.name("items"), "object", *v));
    return;
  }
  for (const auto& [key, value] : v->items()) {
    int64_t id = 0;
    // The whole key must read as an integer. A leading plus is refused separately, so "+7" is not
    // taken as another spelling of 7.
    if (base::TryParseInt(key, &id) != base::NumberStatus::kOk || key[0] == '+') {
      r.fail(base::Errorf("json: %skey %q is not an item id", r.where("items"), key));
      return;
    }
    // The id becomes part of the path, so a bad value under item 20 is reported as
    // "items.20.value".
    Reader item(value, r.prefix() + "items." + key + ".");
    LootItemValue out;
    item.number("value", &out.Value);
    item.text("unit", &out.Unit);
    item.flag("planned", &out.Planned);
    if (item.err()) {
      r.fail(item.err());
      return;
    }
    (*items)[id] = std::move(out);
  }
}

// Reads the fields of all known types in one pass, whatever the type is. Missing ones keep their
// defaults, but a field of the wrong kind makes the message unreadable even if its type has no use
// for it: an "ack" with a text as "size" is skipped.
void readKnown(Reader& r, Message* m) {
  r.text("type", &m->Type);
  r.text("character", &m->Character);
  r.text("slot", &m->Slot);
  r.integer("item_id", &m->ItemID);
  r.text("item_name", &m->ItemName);
  r.text("source", &m->Source);
  r.number("delta", &m->Delta);
  r.text("unit", &m->Unit);
  r.text("spec", &m->Spec);
  r.records("weights", &m->Weights, [](Reader& w, WeightEntry* e) {
    w.text("stat", &e->Stat);
    w.number("weight", &e->Weight);
  });
  r.texts("caps", &m->Caps);
  r.number("dps_per_point", &m->DPSPerPoint);
  r.number("dps", &m->DPS);
  r.number("error", &m->Error);
  r.text("generated_at", &m->GeneratedAt);
  r.records("slots", &m->Slots, [](Reader& s, SimSlot* e) {
    s.text("slot", &e->Slot);
    s.integer("item_id", &e->ItemID);
    s.number("delta", &e->Delta);
  });
  r.text("report_id", &m->ReportID);
  r.text("date", &m->Date);
  r.text("zone", &m->Zone);
  r.text("zone_key", &m->ZoneKey);
  r.records("bosses", &m->Bosses, readBoss);
  r.text("raid", &m->Raid);
  readItems(r, &m->Items);
  r.text("guild_name", &m->GuildName);
  r.text("claim_state", &m->ClaimState);
  r.integer("pending_approvals", &m->PendingApprovals);
  r.text("rank", &m->Rank);
  r.integer("raid_id", &m->RaidID);
  r.text("title", &m->Title);
  r.text("starts_at", &m->StartsAt);
  r.integer("size", &m->Size);
  r.record("signups", &m->Signups, [](Reader& s, RosterSignups* e) {
    s.integer("in", &e->In);
    s.integer("late", &e->Late);
    s.integer("bench", &e->Bench);
    s.integer("maybe", &e->Maybe);
    s.integer("out", &e->Out);
    s.integer("none", &e->NotSigned);
  });
  r.records("roles", &m->Roles, [](Reader& s, RosterRole* e) {
    s.text("role", &e->Role);
    s.integer("coming", &e->Coming);
    s.integer("late", &e->Late);
    s.integer("wanted", &e->Wanted);
  });
  r.record("jobs", &m->Jobs, [](Reader& s, RosterJobs* e) {
    s.integer("held", &e->Held);
    s.integer("total", &e->Total);
  });
  r.records("members", &m->Members, [](Reader& s, RosterMember* e) {
    s.text("name", &e->Name);
    s.text("class", &e->Class);
    s.text("answer", &e->Answer);
    s.text("role", &e->Role);
  });
  r.records("assignments", &m->Assignments, [](Reader& s, RosterAssignment* e) {
    s.text("encounter", &e->Encounter);
    s.text("label", &e->Label);
    s.integer("count", &e->Count);
    s.texts("holders", &e->Holders);
  });
  r.text("export_seen_at", &m->ExportSeenAt);
  r.text("sim_request_state", &m->SimRequestState);
  r.text("requested_at", &m->RequestedAt);
}

// The message's type when it is a text, else empty.
std::string typeOf(const json& raw) {
  if (!raw.is_object()) return "";
  auto it = raw.find("type");
  if (it == raw.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The message, or the reason it cannot be read.
std::string decodeMessage(const json& raw, Message* m) {
  std::string type = typeOf(raw);
  // Covers an entry that is not an object, a missing type, a type that is not a text and an empty
  // type alike, since typeOf gives an empty text for each.
  if (type.empty()) return "a message with no type";
  if (knownType(type)) {
    Reader r(raw, "");
    readKnown(r, m);
    if (r.err()) return base::Sprintf("a %q message that cannot be read: %v", type, r.err());
    return "";
  }
  m->Type = type;
  for (const auto& [key, value] : raw.items()) {
    // Already stored in m->Type; letting it through would put it in Extra and the renderer would
    // write the key twice.
    if (key == "type") continue;
    if (key == "character") {
      if (!value.is_string())
        return base::Sprintf("a %q message whose character is not text", type);
      m->Character = value.get<std::string>();
    } else if (jr::OutOfRangeNumber(value) != nullptr) {
      return base::Sprintf("a %q message with a number (%s) out of range", type, key);
    } else if (value.is_number()) {
      m->Extra[key] = value.get<double>();
    } else if (value.is_string()) {
      m->Extra[key] = value.get<std::string>();
    } else {
      return base::Sprintf(
          "a %q message, a type this build does not know, whose %q field is not text or a number",
          type, key);
    }
  }
  return "";
}

}  // namespace

// Chooses between strict reading and the generic Extra path; the match is exact, including case. A
// name added here also needs its fields in readKnown and a branch in renderMessage, because known
// messages leave Extra empty and would otherwise be written with just their type and character.
bool knownType(std::string_view type) {
  static const std::string_view kKnown[] = {"upgrade",     "weights", "sim_result", "last_raid",
                                            "loot_values", "guild",   "ack",        "raid_roster"};
  for (std::string_view k : kKnown)
    if (k == type) return true;
  return false;
}

base::Error Inbox::Decode(const nlohmann::json& doc) {
  *this = Inbox{};
  if (doc.is_null()) return {};
  if (base::Error err = jr::Object(doc)) return err;
  if (base::Error err = jr::Int(doc, "format", &Format)) return err;
  if (base::Error err = jr::String(doc, "generated_at", &GeneratedAt)) return err;
  const json* list = jr::Find(doc, "messages");
  if (list == nullptr) return {};
  if (!list->is_array()) return jr::WrongType("messages", "array", *list);
  int64_t position = 0;
  for (const json& raw : *list) {
    // Counts every entry, read or skipped, starting at 1, so Position refers to the place in the
    // site's list and not to the place in Messages.
    ++position;
    Message m;
    std::string why = decodeMessage(raw, &m);
    if (why.empty()) {
      Messages.push_back(std::move(m));
    } else {
      // The type is taken from the raw JSON because m may be only partly filled when reading
      // failed.
      Skipped.push_back({.Position = position, .Type = typeOf(raw), .Why = std::move(why)});
    }
  }
  return {};
}

// Numbers too large for a double survive parsing as markers, so 1e400 in one message costs that
// message alone and not the whole document. Text that does not parse clears the inbox, so no
// earlier contents remain beside the error.
base::Error Inbox::UnmarshalJSON(std::string_view bytes) {
  auto doc = jr::ParseKeepingHugeNumbers(bytes);
  if (!doc) {
    *this = Inbox{};
    return doc.error();
  }
  return Decode(*doc);
}

}  // namespace qv::addon
