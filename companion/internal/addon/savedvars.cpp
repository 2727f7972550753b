// The addon's file, as the game writes it (an excerpt):
//
//   QuorvaneDB = {
//   	["characters"] = {
//   		["Aria-Stonecrest"] = {
//   			["name"] = "Aria", ["realm"] = "Stonecrest", ["region"] = "eu",
//   			["export"] = "QV1:...",                  -- any table with this is an export
//   		},
//   	},
//   	["outbox"] = {
//   		["format"] = 1,                          -- only format 1 is an outbox
//   		["export"] = { ["code"] = "QV1:...", ["character"] = "Aria-Stonecrest",
//   		               ["saved_at"] = "..." },
//   		["sim_request"] = { ["requested_at"] = "..." },     -- optional
//   		["roster_snapshot"] = { ... },                       -- optional, hashed
//   		["raid_answer"] = { { ["character"] = ..., ["raid_id"] = 7, ... }, },  -- optional,
//   hashed
//   	},
//   }
//
// The outbox goes up as the compact JSON of the whole outbox table; the
// hashes are taken over the same compact JSON of their tables, so the same
// table always gives the same hash and so the same outbox key.
#include "companion/internal/addon/savedvars.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/memory/memory.h"

namespace qv::addon {

namespace {

void writeJSON(base::JsonWriter* w, const Value& v);

void writeTable(base::JsonWriter* w, const Table& t) {
  if (t.Fields().empty()) {
    w->BeginArray();
    for (const Value& item : t.Items()) writeJSON(w, item);
    w->EndArray();
    return;
  }
  if (t.Items().empty() && isSequence(t.Fields())) {
    // Keys are exactly 1..n, but the map holds them in byte order ("10"
    // before "2"): place each by its number.
    std::vector<const Value*> at(t.Fields().size());
    for (const auto& [key, value] : t.Fields()) at[std::stoul(std::string(key)) - 1] = &value;
    w->BeginArray();
    for (const Value* v : at) writeJSON(w, *v);
    w->EndArray();
    return;
  }
  // The positional entries go under "1", "2", ...: taken in the byte order
  // of those keys (1, 10, 100, ..., 11, ..., 2, ...) and merged with the
  // keyed entries, which are in that order already; a keyed entry wins.
  const ItemList items = t.Items();
  const FieldList fields = t.Fields();
  const uint64_t n = items.size();
  uint64_t place = 1;  // the next positional entry's key, while left > 0
  uint64_t left = n;
  auto nextPlace = [&] {
    if (--left == 0) return;
    if (place * 10 <= n) {
      place *= 10;
      return;
    }
    while (place % 10 == 9 || place + 1 > n) place /= 10;
    ++place;
  };
  const Field* f = fields.begin();
  char buf[24];
  w->BeginObject();
  while (left > 0 || f != fields.end()) {
    std::string_view key;
    if (left > 0) {
      auto r = std::to_chars(buf, buf + sizeof buf, place);
      key = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
    }
    if (f != fields.end() && (left == 0 || f->first <= key)) {
      if (left > 0 && f->first == key) nextPlace();
      w->Key(f->first);
      writeJSON(w, f->second);
      ++f;
    } else {
      w->Key(key);
      writeJSON(w, items[place - 1]);
      nextPlace();
    }
  }
  w->EndObject();
}

void writeJSON(base::JsonWriter* w, const Value& v) {
  switch (v.Kind) {
    case ValueKind::kText:
      w->String(v.Text());
      break;
    case ValueKind::kNumber:
      w->Double(v.Number);
      break;
    case ValueKind::kBool:
      w->Bool(v.Boolean);
      break;
    case ValueKind::kTable:
      writeTable(w, *v.Table);
      break;
    default:
      w->Null();
  }
}

// An export as views into the parsed file: name, ruleset, region, export.
using exportView = std::array<std::string_view, 4>;

uint64_t viewHash(const exportView& v) {
  uint64_t h = 0;
  for (std::string_view part : v) h = (h ^ std::hash<std::string_view>()(part)) * 0x100000001b3;
  return h;
}

// The exports of a parse, each once, in the order met. A table of places
// (open addressing, at most half full) finds an export met before by its
// hash and then its fields, with one array for the whole file rather than
// a node per export.
class exportViews {
 public:
  void add(const exportView& v) {
    if ((found_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t h = viewHash(v);
    for (size_t i = slot(h);; i = (i + 1) & (slots_.size() - 1)) {
      const uint32_t at = slots_[i];
      if (at == 0) {
        found_.push_back(v);
        hashes_.push_back(h);
        slots_[i] = static_cast<uint32_t>(found_.size());
        return;
      }
      if (hashes_[at - 1] == h && found_[at - 1] == v) return;
    }
  }
  // The views; the table of places is let go.
  std::vector<exportView> take() {
    slots_ = {};
    hashes_ = {};
    return std::move(found_);
  }

 private:
  size_t slot(uint64_t h) const { return static_cast<size_t>((h * 0x9E3779B97F4A7C15) >> shift_); }
  void grow() {
    const size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    shift_ = 64 - std::countr_zero(size);
    slots_.assign(size, 0);
    for (uint32_t k = 0; k < found_.size(); ++k) {
      size_t i = slot(hashes_[k]);
      while (slots_[i] != 0) i = (i + 1) & (size - 1);
      slots_[i] = k + 1;
    }
  }

  std::vector<exportView> found_;
  std::vector<uint64_t> hashes_;  // of each in found_
  std::vector<uint32_t> slots_;   // 1 + its place in found_, 0 for none
  int shift_ = 64;
};

void collectFrom(const Table& t, exportViews* out) {
  // The five texts in one pass over the keys (Get would search for each).
  std::string_view name, ruleset, realm, region, exp;
  for (const auto& [key, value] : t.Fields()) {
    if (!value.IsText() || key.size() < 4 || key.size() > 7) continue;
    if (key == "export") {
      exp = value.Text();
    } else if (key == "name") {
      name = value.Text();
    } else if (key == "ruleset") {
      ruleset = value.Text();
    } else if (key == "realm") {
      realm = value.Text();
    } else if (key == "region") {
      region = value.Text();
    }
  }
  if (!exp.empty()) out->add({name, ruleset.empty() ? realm : ruleset, region, exp});
  for (const auto& [key, value] : t.Fields())
    if (value.IsTable()) collectFrom(*value.Table, out);
  for (const Value& item : t.Items())
    if (item.IsTable()) collectFrom(*item.Table, out);
}

std::vector<exportView> collectViews(const Globals& globals) {
  exportViews views;
  for (const auto& [name, value] : globals)
    if (value.IsTable()) collectFrom(*value.Table, &views);
  return views.take();
}

// The first 8 bytes of a text, zero-padded, as a big-endian number: where
// two of these differ they order the texts as their bytes do.
uint64_t prefixOf(std::string_view s) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) {
    p = (p << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  }
  return p;
}

// The order of `n` exports by Name, then Ruleset, those equal in both in
// the order given: their places. Sorted on the names' first bytes, held
// beside each place, so that most comparisons read no text.
template <class NameOf, class RulesetOf>
std::vector<uint32_t> exportOrder(size_t n, NameOf name, RulesetOf ruleset) {
  struct keyed {
    uint64_t prefix;
    uint32_t at;
  };
  std::vector<keyed> keys(n);
  for (uint32_t i = 0; i < n; ++i) keys[i] = {prefixOf(name(i)), i};
  std::sort(keys.begin(), keys.end(), [&](const keyed& a, const keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (int c = name(a.at).compare(name(b.at)); c != 0) return c < 0;
    if (int c = ruleset(a.at).compare(ruleset(b.at)); c != 0) return c < 0;
    return a.at < b.at;
  });
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = keys[i].at;
  return order;
}

Export exportOf(const exportView& v) {
  return Export{.Name = std::string(v[0]),
                .Ruleset = std::string(v[1]),
                .Region = std::string(v[2]),
                .Export = std::string(v[3])};
}

// collect and sortExports in one: the exports found, copied out once, in
// their sorted places.
std::vector<Export> sortedExports(const Globals& globals) {
  const std::vector<exportView> found = collectViews(globals);
  const std::vector<uint32_t> order = exportOrder(
      found.size(), [&](uint32_t i) { return found[i][0]; },
      [&](uint32_t i) { return found[i][1]; });
  std::vector<Export> out;
  out.reserve(found.size());
  for (uint32_t i : order) out.push_back(exportOf(found[i]));
  return out;
}

}  // namespace

std::string Outbox::key() const {
  std::string k = SavedAt + "|" + RequestedAt + "|" + RosterHash;
  if (!RaidAnswerHash.empty()) k += "|" + RaidAnswerHash;
  return k;
}

base::Result<Stamp> StatFile(const std::string& path, platform::FileSystem& fs) {
  auto info = fs.Stat(path);
  if (!info) return base::Fail(info.error());
  return Stamp{.Mod = info->ModTime, .Size = info->Size};
}

std::vector<Export> collect(const Globals& globals) {
  const std::vector<exportView> found = collectViews(globals);
  std::vector<Export> out;
  out.reserve(found.size());
  for (const exportView& v : found) out.push_back(exportOf(v));
  return out;
}

void sortExports(std::vector<Export>* exports) {
  // The places are sorted, then the exports moved once into their order.
  const std::vector<Export>& e = *exports;
  const std::vector<uint32_t> order = exportOrder(
      e.size(), [&](uint32_t i) -> std::string_view { return e[i].Name; },
      [&](uint32_t i) -> std::string_view { return e[i].Ruleset; });
  std::vector<Export> sorted;
  sorted.reserve(exports->size());
  for (uint32_t i : order) sorted.push_back(std::move((*exports)[i]));
  *exports = std::move(sorted);
}

bool isSequence(const FieldList& fields) {
  const size_t n = fields.size();
  for (const auto& [key, value] : fields) {
    if (key.empty() || key.size() > 19 || key[0] == '0') return false;
    uint64_t v = 0;
    for (char c : key) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v < 1 || v > n) return false;
  }
  return true;
}

std::string luaJSON(const Value& value) {
  // Written twice, its length first, so that the text is made once at its
  // size: an outbox may hold most of a large file.
  size_t size = 0;
  {
    base::JsonWriter w;
    w.SpillTo([&](std::string_view piece) { size += piece.size(); });
    writeJSON(&w, value);
    w.Flush();
  }
  std::string out;
  out.reserve(size);
  base::JsonWriter w;
  w.SpillTo([&](std::string_view piece) { out.append(piece); });
  writeJSON(&w, value);
  w.Flush();
  return out;
}

std::string shortHash(std::string_view bytes) {
  platform::Digest256 sum = platform::SHA256(bytes);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), 8));
}

base::Result<std::optional<Outbox>> outboxOf(const Globals& globals) {
  auto db = globals.find("QuorvaneDB");
  if (db == globals.end() || !db->second.IsTable()) return std::nullopt;
  const Table* box = db->second.Table->Sub("outbox");
  if (box == nullptr) return std::nullopt;
  const Value* format = box->Find("format");
  if (format == nullptr || !format->IsNumber() || format->Number != 1) return std::nullopt;
  const Table* exp = box->Sub("export");
  if (exp == nullptr || exp->Get("code").empty()) return std::nullopt;

  Outbox out;
  out.Body = luaJSON(*db->second.Table->Find("outbox"));
  out.Character = exp->Get("character");
  out.SavedAt = exp->Get("saved_at");
  out.RequestedAt = Get(box->Sub("sim_request"), "requested_at");
  if (const Value* roster = box->Find("roster_snapshot"); roster != nullptr && roster->IsTable())
    out.RosterHash = shortHash(luaJSON(*roster));
  if (const Value* answers = box->Find("raid_answer");
      answers != nullptr && answers->IsTable() &&
      (!answers->Table->Fields().empty() || !answers->Table->Items().empty()))
    out.RaidAnswerHash = shortHash(luaJSON(*answers));
  return out;
}

const base::Error ErrSavedTooLarge = base::Error::New(
    "addon: the saved variables file is larger than the 16 MiB the companion reads; not read");

namespace {

base::Error tooLarge(const std::string& path, int64_t size) {
  return base::Errorf("%s is %d bytes: %w", path, size, ErrSavedTooLarge);
}

// readSaved for a file whose Stat found `size` bytes (none: the Stat
// failed, and the read says why).
base::Result<std::string> readSized(const std::string& path, std::optional<int64_t> size,
                                    platform::FileSystem& fs) {
  if (size && *size > kMaxSavedBytes) return base::Fail(tooLarge(path, *size));
  auto text = fs.ReadFile(path, kMaxSavedBytes);
  if (!text && text.error().Is(platform::ErrTooLarge)) {
    // It grew past the ceiling since the Stat: the read stopped there.
    auto now = StatFile(path, fs);
    return base::Fail(
        tooLarge(path, now && now->Size > kMaxSavedBytes ? now->Size : kMaxSavedBytes + 1));
  }
  return text;
}

// Past this many bytes, of a file parsed or of its exports, what is freed
// is handed back to the system at once.
constexpr size_t kGiveBackFrom = size_t{1} << 20;

// The shared list; when a large one is let go of by its last holder (the
// cache, the status, the sync), its memory goes back to the system.
ExportList exportList(std::vector<Export> exports) {
  size_t bytes = exports.size() * sizeof(Export);
  for (const Export& e : exports) {
    bytes += e.Name.size() + e.Ruleset.size() + e.Region.size() + e.Export.size();
  }
  if (bytes < kGiveBackFrom) {
    return std::make_shared<const std::vector<Export>>(std::move(exports));
  }
  return ExportList(new std::vector<Export>(std::move(exports)), [](const std::vector<Export>* p) {
    delete p;
    platform::ReturnFreeMemory();
  });
}

base::Result<SavedVariables> scanText(const std::string& path,
                                      const base::Result<std::string>& text) {
  if (!text) return base::Fail(text.error());
  // The parse of a large file takes many times its size, freed here.
  struct giveBack {
    bool large;
    ~giveBack() {
      if (large) platform::ReturnFreeMemory();
    }
  } parsed{.large = text->size() >= kGiveBackFrom};
  auto globals = ParseLua(*text);
  if (!globals) return base::Fail(base::Errorf("%s: %w", path, globals.error()));
  std::vector<Export> exports = sortedExports(*globals);
  auto outbox = outboxOf(*globals);
  if (!outbox) return base::Fail(base::Errorf("%s: %w", path, outbox.error()));
  return SavedVariables{.Exports = exportList(std::move(exports)), .Outbox = std::move(*outbox)};
}

}  // namespace

base::Result<std::string> readSaved(const std::string& path, platform::FileSystem& fs) {
  auto stamp = StatFile(path, fs);
  return readSized(path, stamp ? std::optional<int64_t>(stamp->Size) : std::nullopt, fs);
}

base::Result<SavedVariables> scanSaved(const std::string& path) {
  return scanText(path, readSaved(path));
}

base::Result<Scanned> Cache::Saved(const std::string& path) {
  auto stamp = StatFile(path);
  if (!stamp) {
    if (platform::IsNotExist(stamp.error())) {
      // What it held goes with the file; freed outside the lock.
      std::optional<entry> gone;
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = entries_.find(path); it != entries_.end()) {
        gone = std::move(it->second);
        entries_.erase(it);
      }
    }
    return base::Fail(stamp.error());
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || !it->second.stamp.eq(*stamp)) {
    entry e{.stamp = *stamp};
    auto scanned = scanText(path, readSized(path, stamp->Size, platform::SystemFileSystem()));
    if (scanned) {
      e.vars = std::move(*scanned);
    } else {
      e.err = scanned.error();
    }
    it = entries_.insert_or_assign(path, std::move(e)).first;
  }
  if (it->second.err) return base::Fail(it->second.err);
  return Scanned{.Vars = it->second.vars, .Stamp = *stamp};
}

base::Result<ExportList> Cache::Exports(const std::string& path) {
  auto saved = Saved(path);
  if (!saved) return base::Fail(saved.error());
  return saved->Vars.Exports;
}

}  // namespace qv::addon
