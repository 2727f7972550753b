// The exports upload:
//
//   {"characters":[{"name":"Aria","ruleset":"Stonecrest","region":"eu","export":"..."},...],
//    "outbox":{...the outbox table as JSON...}}          -- "outbox" only with one
//
// written compactly, so a body's size is the size of the empty body
// ({"characters":[]} and the outbox) plus each export's encoding plus one
// comma between two exports. The answer's data:
//
//   {"stored": 3, "outbox": {"status": "...", "export": "stored", "sim_request": "queued",
//    "roster_snapshot": "stored", "dropped_members": 1,
//    "raid_answer": [{"character", "raid_id", "answered_at", "status", "reason"}]}}
#include "companion/internal/addon/exports.h"

#include <map>
#include <nlohmann/json.hpp>

#include "base/casefold.h"
#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"

namespace qv::addon {

namespace {

namespace jr = base::jsonread;

// Turns one status word of the answer into a log line. A word missing from `known` is still shown
// as it came: label "Export" with answer "later" gives "Export answered: later". An empty answer
// would leave that line without an ending, so Lines checks for emptiness before each call.
std::string lineFor(std::string_view label,
                    const std::map<std::string_view, std::string_view>& known,
                    const std::string& answer) {
  auto it = known.find(answer);
  if (it != known.end()) return std::string(it->second);
  return base::Sprintf("%s answered: %s", label, answer);
}

// Stops at the first field that cannot be read, leaving the earlier ones already written, and
// appends to RaidAnswer without clearing it. It therefore needs a fresh `out`, which
// DecodeExportsResult gives it.
base::Error decodeOutboxResult(const nlohmann::json& doc, OutboxResult* out) {
  if (base::Error err = jr::Object(doc)) return err;
  if (base::Error err = jr::String(doc, "status", &out->Status)) return err;
  if (base::Error err = jr::String(doc, "export", &out->Export)) return err;
  if (base::Error err = jr::String(doc, "sim_request", &out->SimRequest)) return err;
  if (base::Error err = jr::String(doc, "roster_snapshot", &out->RosterSnapshot)) return err;
  if (base::Error err = jr::Int(doc, "dropped_members", &out->DroppedMembers)) return err;
  const nlohmann::json* list = jr::Find(doc, "raid_answer");
  if (list == nullptr) return {};
  if (!list->is_array()) return jr::WrongType("raid_answer", "array", *list);
  for (const nlohmann::json& item : *list) {
    // Made anew for each item, so a field left out of one answer cannot keep the value of the
    // answer before it.
    RaidAnswerResult r;
    if (base::Error err = jr::Object(item)) return err;
    if (base::Error err = jr::String(item, "character", &r.Character)) return err;
    if (base::Error err = jr::Int(item, "raid_id", &r.RaidID)) return err;
    if (base::Error err = jr::Int(item, "answered_at", &r.AnsweredAt)) return err;
    if (base::Error err = jr::String(item, "status", &r.Status)) return err;
    if (base::Error err = jr::String(item, "reason", &r.Reason)) return err;
    out->RaidAnswer.push_back(std::move(r));
  }
  return {};
}

}  // namespace

std::string encodeExport(const Export& e) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("name").String(e.Name);
  w.Key("ruleset").String(e.Ruleset);
  w.Key("region").String(e.Region);
  w.Key("export").String(e.Export);
  w.EndObject();
  return w.Take();
}

// The outbox's Body goes in verbatim through Raw, so it must already be one complete JSON value. A
// null `outbox` leaves the key out altogether.
base::Result<std::string> ExportsBody(const std::vector<Export>& exports, const Outbox* outbox) {
  base::JsonWriter w;
  w.BeginObject().Key("characters").BeginArray();
  // Must stay the encoder that `fill` measures with; writing an export differently here would make
  // the reckoned sizes wrong.
  for (const Export& e : exports) w.Raw(encodeExport(e));
  w.EndArray();
  if (outbox != nullptr) w.Key("outbox").Raw(outbox->Body);
  w.EndObject();
  return w.Take();
}

// Adds up sizes without building the body. With `base` 17, the length of {"characters":[]},
// encodings of 400000 and 521582 bytes give 17 + 400000 + 1 + 521582 = 921600, which still fits
// because only a size above kBodyLimit stops the count.
base::Result<size_t> fill(std::span<const Export> exports, size_t base) {
  size_t size = base;
  for (size_t i = 0; i < exports.size(); ++i) {
    if (i == kMaxBatchExports) return i;
    // The comma stands between two exports, so the first adds none.
    size += encodeExport(exports[i]).size() + (i > 0 ? 1 : 0);
    // Export i is the one that does not fit, so i is also the number that do; 0 means that not
    // even the first fits.
    if (size > kBodyLimit) return i;
  }
  return exports.size();
}

// Cuts greedily from the front, each batch taking as many exports as `fill` allows, so joining the
// batches gives the input back in its order.
base::Result<std::vector<Batch>> exportBatches(std::span<const Export> exports) {
  auto empty = ExportsBody({}, nullptr);
  if (!empty) return base::Fail(empty.error());
  std::vector<Batch> out;
  while (!exports.empty()) {
    auto n = fill(exports, empty->size());
    if (!n) return base::Fail(n.error());
    // An export too large for a body makes `fill` return 0. Taking it anyway keeps the loop
    // moving, since a step of 0 would never shorten the span; that batch's body is then over the
    // limit.
    size_t take = *n == 0 ? 1 : *n;
    out.emplace_back(exports.begin(), exports.begin() + static_cast<ptrdiff_t>(take));
    exports = exports.subspan(take);
  }
  return out;
}

std::vector<Export> ownFirst(const std::vector<Export>& exports, const Outbox& outbox) {
  std::string_view who = outbox.Character;
  // Without a "-", find gives npos and substr keeps the whole name.
  who = who.substr(0, who.find('-'));
  const std::string name = base::FoldText(who);
  std::vector<Export> own, others;
  // The condition picks the list by reference, and appending in input order keeps each group's
  // order.
  for (const Export& e : exports) (base::FoldText(e.Name) == name ? own : others).push_back(e);
  own.insert(own.end(), others.begin(), others.end());
  return own;
}

// Puts the outbox character's exports in front before measuring, so they are the first to get the
// room left beside the outbox. What does not fit there is batched again without it.
base::Result<OutboxBatches> outboxBatches(const std::vector<Export>& exports,
                                          const Outbox& outbox) {
  std::vector<Export> ordered = ownFirst(exports, outbox);
  // This size includes the outbox, so a longer outbox leaves room for fewer exports in First.
  auto empty = ExportsBody({}, &outbox);
  if (!empty) return base::Fail(empty.error());
  auto n = fill(ordered, empty->size());
  if (!n) return base::Fail(n.error());
  OutboxBatches out;
  // Fits stays false and both lists stay empty, so the exports are not handed back in Rest. An
  // empty export list ends here too, because `fill` returns 0 for it.
  if (*n == 0) return out;
  out.Fits = true;
  out.First.assign(ordered.begin(), ordered.begin() + static_cast<ptrdiff_t>(*n));
  // These bodies carry no outbox, so exportBatches measures them from the smaller empty body and
  // up to the full limit again.
  auto batches = exportBatches(std::span<const Export>(ordered).subspan(*n));
  if (!batches) return base::Fail(batches.error());
  out.Rest = std::move(*batches);
  return out;
}

std::vector<std::string> OutboxResult::Lines() const {
  // Comes before the other fields are looked at, so none of them is reported for an ignored
  // outbox, even when filled.
  if (Status == "ignored") return {"The site does not read this outbox format, so it was ignored"};
  static const std::map<std::string_view, std::string_view> kExport = {
      {"stored", "Export stored"},
      {"unknown_character", "Export not stored, the site has not seen this character yet"},
  };
  static const std::map<std::string_view, std::string_view> kSim = {
      {"queued", "Sim request queued"},
      {"premium_required", "Sim request needs a premium account"},
      {"duplicate", "Sim request already running this hour"},
      {"invalid", "Sim request invalid, the site could not sim it"},
      {"unknown_character", "Sim request not taken, the site has not seen this character yet"},
      {"unavailable", "Sim request not taken, server sims are switched off"},
      {"not_started", "Sim request not started"},
  };
  static const std::map<std::string_view, std::string_view> kRoster = {
      {"stored", "Roster snapshot stored"},
      {"not_in_guild", "Roster snapshot not stored, the character is not in that guild"},
      {"invalid", "Roster snapshot invalid, nothing in it could be stored"},
      {"unknown_character", "Roster snapshot not stored, the site has not seen this character yet"},
  };
  std::vector<std::string> lines;
  if (!Export.empty()) lines.push_back(lineFor("Export", kExport, Export));
  if (!SimRequest.empty()) lines.push_back(lineFor("Sim request", kSim, SimRequest));
  if (!RosterSnapshot.empty()) {
    std::string line = lineFor("Roster snapshot", kRoster, RosterSnapshot);
    // The count is only a suffix of the roster line; without a roster status it is not logged.
    if (DroppedMembers > 0)
      line += base::Sprintf(", %d %s dropped", DroppedMembers,
                            DroppedMembers == 1 ? "member" : "members");
    lines.push_back(std::move(line));
  }
  if (!RaidAnswer.empty()) {
    int64_t taken = 0, refused = 0, again = 0;
    for (const RaidAnswerResult& r : RaidAnswer) {
      if (r.Status == "accepted") {
        ++taken;
      } else if (r.Status == "refused") {
        ++refused;
      } else {
        // Every status other than the two above counts here, an empty or unknown one included.
        ++again;
      }
    }
    lines.push_back(base::Sprintf("Raid answers: %d taken, %d refused, %d to send again", taken,
                                  refused, again));
  }
  return lines;
}

// Clears `out` first, so nothing of an earlier answer survives, whether the data is null or fails
// to read. After an error Stored may already be set, but Outbox is not.
base::Error DecodeExportsResult(const nlohmann::json& data, ExportsResult* out) {
  *out = ExportsResult{};
  if (data.is_null()) return {};
  if (base::Error err = jr::Object(data)) return err;
  if (base::Error err = jr::Int(data, "stored", &out->Stored)) return err;
  const nlohmann::json* box = jr::Find(data, "outbox");
  if (box == nullptr) return {};
  // Read into a local and moved over only when complete, so a half-read outbox never reaches the
  // caller.
  OutboxResult r;
  if (base::Error err = decodeOutboxResult(*box, &r)) return base::Errorf("outbox: %w", err);
  out->Outbox = std::move(r);
  return {};
}

}  // namespace qv::addon
