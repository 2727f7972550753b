// Report state:  <folder>/<key>.json            via ".state-*.json"
// Last sync:     <folder>/addon/last-sync.json  via ".last-sync-*.json"
// Outbox sent:   <folder>/addon/outbox-sent.json via ".outbox-*.json"
// each one JSON object, two-space indent, "\n" at the end.
#include "companion/internal/state/state.h"

#include <algorithm>
#include <optional>

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/paths/paths.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::state {
namespace {

// Changes only a to z, whatever the locale. Bytes of multi-byte characters stay as they are, which
// the superscript digits in `reservedDeviceName` rely on.
std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Whether Windows reads `name` (the part before the first dot, trailing
// spaces ignored) as a device.
bool reservedDeviceName(std::string_view key) {
  // "nul .tar" gives "nul " here, then "nul" once the space is gone, and is refused as NUL.
  // Without a dot the whole key is taken.
  std::string_view base = key.substr(0, key.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string up = asciiUpper(base);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" ||
      up == "CONOUT$") {
    return true;
  }
  if (!up.starts_with("COM") && !up.starts_with("LPT")) return false;
  std::string_view digit = std::string_view(up).substr(3);
  // COM1 to COM9 are devices, but COM0 is not. Longer endings such as the "10" of COM10 fall
  // through to the comparison below, and a bare "COM" leaves an empty ending that matches nothing.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits one to three: U+00B9, U+00B2, U+00B3.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool hasControl(std::string_view key) {
  // Unsigned on purpose: where `char` is signed, bytes from 0x80 up would be negative, count as
  // below 0x20 and make every non-ASCII key invalid.
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The offsets count bytes of the log: never negative.
base::Error checkOffsets(const Report& r) {
  struct Field {
    std::string_view name;
    int64_t value;
  } fields[] = {{"start_offset", r.StartOffset}, {"offset", r.Offset}, {"raw_sent", r.RawSent}};
  for (const Field& f : fields) {
    // Reports the first negative field in the order above; zero is allowed.
    if (f.value < 0) return base::Errorf("%s %d is negative", f.name, f.value);
  }
  return {};
}

// No state file comes near this; a larger one is not ours.
constexpr int64_t kMaxFile = 256 * 1024 * 1024;

std::string addonDir(const std::string& folder) { return platform::JoinPath(folder, "addon"); }

// The text of the file at `path`; no value when it does not exist.
base::Result<std::optional<std::string>> readIfExists(const std::string& path,
                                                      platform::FileSystem& fs) {
  // There are three outcomes for callers to keep apart: the text, an empty optional for a missing
  // file, and an error for anything else. An empty file still counts as text.
  auto text = fs.ReadFile(path, kMaxFile);
  if (text) return std::optional<std::string>(std::move(*text));
  if (platform::IsNotExist(text.error())) return std::nullopt;
  return base::Fail(text.error());
}

// Writes <folder>/addon/<name> whole, making the addon folder first.
base::Error writeAddonFile(const std::string& folder, std::string_view name, std::string_view text,
                           fileio::TempName temp, platform::FileSystem& fs) {
  std::string dir = addonDir(folder);
  // On a first run the folder does not exist yet, and the file is written inside it.
  if (base::Error err = fs.MakeDirs(dir)) return err;
  return fileio::WriteAtomic(platform::JoinPath(dir, name), text, temp, fs);
}

// [[first, last], ...], ascending and apart; absent or null is empty.
base::Error readFightSet(const nlohmann::json& j, const char* key, FightSet* out) {
  // Appends to `out`, which has to be empty at the start. A bad range can leave earlier ones in
  // it, so the caller must drop the result on error.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  base::Error bad = base::Errorf("%s is not a list of fight ranges", key);
  if (!it->is_array()) return bad;
  for (const nlohmann::json& r : *it) {
    if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer()) {
      return bad;
    }
    FightRange f{r[0].get<int64_t>(), r[1].get<int64_t>()};
    // Ranges that touch are refused as well: after [1,3] a range from 4 fails, since 4 <= 3 + 1,
    // while one from 5 passes. `AddFight` and `HasFight` search by halves and need this order.
    if (f.First < 0 || f.Last < f.First || (!out->empty() && f.First <= out->back().Last + 1)) {
      return bad;
    }
    out->push_back(f);
  }
  return {};
}

// Builds the report field by field and returns it only when every check has passed, so callers
// never see a half-read one.
base::Result<Report> decodeReport(const std::string& text) {
  auto doc = base::jsonread::Parse(text);
  if (!doc) return base::Fail(doc.error());
  const nlohmann::json& j = *doc;
  Report r;
  using base::jsonread::Bool;
  using base::jsonread::Int;
  using base::jsonread::String;
  // All the fields are read before any result is looked at. The entries run from top to bottom, so
  // the error returned is that of the first bad field in this list.
  base::Error errs[] = {
      String(j, "key", &r.Key),
      String(j, "report_id", &r.ReportID),
      String(j, "log_path", &r.LogPath),
      Int(j, "start_offset", &r.StartOffset),
      Int(j, "offset", &r.Offset),
      Int(j, "raw_sent", &r.RawSent),
      String(j, "layout", &r.Layout),
      String(j, "visibility", &r.Visibility),
      Bool(j, "auto", &r.Auto),
      String(j, "detected_name", &r.DetectedName),
      String(j, "detected_realm", &r.DetectedRealm),
      String(j, "detected_class", &r.DetectedClass),
      Bool(j, "credited", &r.Credited),
      String(j, "zone", &r.Zone),
      String(j, "title", &r.Title),
      base::jsonread::Time(j, "started_at", &r.StartedAt),
      base::jsonread::Time(j, "last_append", &r.LastAppend),
      Int(j, "fights", &r.Fights),
      Bool(j, "closed", &r.Closed),
      Bool(j, "done", &r.Done),
      base::jsonread::Bytes(j, "session", &r.Session),
      String(j, "engine_version", &r.EngineVersion),
      Int(j, "uploaded", &r.Uploaded),
      Int(j, "next_fight", &r.NextFight),
  };
  for (const base::Error& err : errs) {
    if (err) return base::Fail(err);
  }
  // The same check as in `Save`, so a file edited by hand cannot bring in an offset that could not
  // have been saved.
  if (base::Error err = checkOffsets(r)) return base::Fail(err);
  if (base::Error err = readFightSet(j, "uploaded_fights", &r.UploadedFights)) {
    return base::Fail(err);
  }
  // Absent and null both leave the field without a value, which is not the same as a refusal at
  // offset 0.
  if (auto it = j.find("raw_refused_at"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0) {
      return base::Fail(base::Error::New("raw_refused_at is not an offset"));
    }
    r.RawRefusedAt = it->get<int64_t>();
  }
  auto ch = base::jsonread::Field(j, "logging_character");
  if (*ch) {
    auto c = character::Read(**ch);
    if (!c) return base::Fail(base::Errorf("logging_character: %w", c.error()));
    r.LoggingCharacter = *c;
  }
  return r;
}

// The count is written even when it is 0; the times and the refusal are left out while unset.
std::string encodeLastSync(const LastSync& s) {
  base::JsonWriter w(2);
  w.BeginObject();
  w.Key("count").Int(s.Count);
  if (!s.At.IsZero()) w.Key("at").Time(s.At);
  if (!s.Refusal.empty()) w.Key("refusal").String(s.Refusal);
  if (!s.RefusedAt.IsZero()) w.Key("refused_at").Time(s.RefusedAt);
  w.EndObject();
  return w.Take() + "\n";
}

}  // namespace

// Keeps the set ascending, with at least one missing index between ranges, and returns false when
// the index was already there. The search finds the one range that could hold or touch the index
// from below, or else the next one up.
bool AddFight(FightSet* set, int64_t index) {
  // The first range that ends at or after the index less one.
  auto it = std::lower_bound(set->begin(), set->end(), index,
                             [](const FightRange& f, int64_t i) { return f.Last + 1 < i; });
  if (it != set->end() && it->First <= index && index <= it->Last) return false;
  if (it != set->end() && it->Last + 1 == index) {
    it->Last = index;
    auto next = it + 1;
    // The index may have closed a gap. Adding 4 to [1,3] and [5,6] first gives [1,4], then takes
    // over the end of the next range and erases it, leaving [1,6].
    if (next != set->end() && next->First == index + 1) {
      it->Last = next->Last;
      set->erase(next);
    }
    return true;
  }
  // Adding 4 to [5,6] gives [4,6]. The range before needs no look: had it ended at 3, the search
  // would have stopped there.
  if (it != set->end() && it->First == index + 1) {
    it->First = index;
    return true;
  }
  // Touches nothing, so it becomes a range of its own just before `it`, which keeps the order; at
  // the end of the set it is appended.
  set->insert(it, FightRange{index, index});
  return true;
}

// Finds the first range that ends at or after the index, which holds it only if it also starts no
// later. For 5 in [1,3] and [7,9] that is [7,9], so the answer is false.
bool HasFight(const FightSet& set, int64_t index) {
  auto it = std::lower_bound(set.begin(), set.end(), index,
                             [](const FightRange& f, int64_t i) { return f.Last < i; });
  return it != set.end() && it->First <= index;
}

int64_t CountFights(const FightSet& set) {
  int64_t n = 0;
  // Both ends belong to the range: [1,3] and [7,7] count 3 + 1 = 4.
  for (const FightRange& f : set) n += f.Last - f.First + 1;
  return n;
}

bool AddFights(FightSet* to, const FightSet& from) {
  bool added = false;
  for (const FightRange& f : from) {
    // `AddFight` has to stand left of the `||`. The other way round, the first fight added would
    // stop all later ones from being added.
    for (int64_t i = f.First; i <= f.Last; i++) added = AddFight(to, i) || added;
  }
  return added;
}

// The key is the second in UTC followed by eight hex digits from four random bytes, which tell
// apart reports begun in the same second. The fixed-width date and time make keys sort as text in
// order of time, to the second.
std::string NewKey(const base::Time& now) {
  // A source that fails leaves the second's stamp alone to tell keys apart.
  std::string bytes = platform::RandomBytes(4).value_or(std::string(4, '\0'));
  base::Civil c = now.UTC().Date();
  return base::Sprintf("%04d%02d%02d-%02d%02d%02d-", c.Year, c.Month, c.Day, c.Hour, c.Minute,
                       c.Second) +
         base::HexEncode(bytes);
}

// Guards the step from key to file name: `Save`, `Load` and `Remove` call it before they build a
// path. The empty key is refused first because the checks below read its last character.
base::Error ValidateKey(const std::string& key) {
  if (key.empty()) return base::Error::New("state: the report key is empty");
  // A key, not a file path: no separator of either form may make it one.
  if (key.find_first_of("/\\") != std::string::npos) {
    return base::Errorf("state: report key %q must not contain a path separator", key);
  }
  // The rules of Windows hold on every system. There a colon has a meaning of its own in a path,
  // and a dot or space at the end of a name is dropped. A device name stays one with ".json"
  // behind it.
  if (key == "." || key == ".." || key.find(':') != std::string::npos || key.back() == '.' ||
      key.back() == ' ' || hasControl(key) || reservedDeviceName(key)) {
    return base::Errorf("state: report key %q is not a valid file name", key);
  }
  return {};
}

// Joins without checking, so the key must have passed `ValidateKey`.
std::string Path(const std::string& folder, const std::string& key) {
  return platform::JoinPath(folder, key + ".json");
}

// Writes the fields in a fixed order. Those that may be missing are left out while empty, false or
// zero; the offsets, times and the closed and done flags are always written.
std::string Encode(const Report& r) {
  base::JsonWriter w(2);
  w.BeginObject();
  w.Key("key").String(r.Key);
  w.Key("report_id").String(r.ReportID);
  w.Key("log_path").String(r.LogPath);
  w.Key("start_offset").Int(r.StartOffset);
  w.Key("offset").Int(r.Offset);
  w.Key("raw_sent").Int(r.RawSent);
  if (!r.Layout.empty()) w.Key("layout").String(r.Layout);
  w.Key("visibility").String(r.Visibility);
  if (r.LoggingCharacter) {
    w.Key("logging_character");
    character::Write(w, *r.LoggingCharacter);
  }
  if (r.Auto) w.Key("auto").Bool(true);
  if (!r.DetectedName.empty()) w.Key("detected_name").String(r.DetectedName);
  if (!r.DetectedRealm.empty()) w.Key("detected_realm").String(r.DetectedRealm);
  if (!r.DetectedClass.empty()) w.Key("detected_class").String(r.DetectedClass);
  if (r.Credited) w.Key("credited").Bool(true);
  if (!r.Zone.empty()) w.Key("zone").String(r.Zone);
  if (!r.Title.empty()) w.Key("title").String(r.Title);
  w.Key("started_at").Time(r.StartedAt);
  w.Key("last_append").Time(r.LastAppend);
  w.Key("fights").Int(r.Fights);
  w.Key("closed").Bool(r.Closed);
  w.Key("done").Bool(r.Done);
  if (!r.Session.empty()) w.Key("session").Bytes(r.Session);
  w.Key("engine_version").String(r.EngineVersion);
  if (r.Uploaded != 0) w.Key("uploaded").Int(r.Uploaded);
  if (!r.UploadedFights.empty()) {
    w.Key("uploaded_fights").BeginArray();
    // One pair per range, both ends included, as in [[1,3],[7,7]]; this is the form that
    // `readFightSet` takes back.
    for (const FightRange& f : r.UploadedFights) w.BeginArray().Int(f.First).Int(f.Last).EndArray();
    w.EndArray();
  }
  if (r.NextFight != 0) w.Key("next_fight").Int(r.NextFight);
  // Asks whether there is a value, not whether it is nonzero, so a refusal at offset 0 survives.
  if (r.RawRefusedAt) w.Key("raw_refused_at").Int(*r.RawRefusedAt);
  w.EndObject();
  return w.Take() + "\n";
}

// Both checks come before the write, so a report that is refused leaves the file already there
// untouched.
base::Error Save(const std::string& folder, const Report& report, platform::FileSystem& fs) {
  if (base::Error err = ValidateKey(report.Key)) return err;
  if (base::Error err = checkOffsets(report)) {
    return base::Errorf("state: report %s: %w", report.Key, err);
  }
  // The temporary name starts with a dot, and `List` skips such names, so a leftover is never
  // taken for a report.
  return fileio::WriteAtomic(Path(folder, report.Key), Encode(report), {".state-", ".json"}, fs);
}

base::Result<Report> Load(const std::string& folder, const std::string& key,
                          platform::FileSystem& fs) {
  if (base::Error err = ValidateKey(key)) return base::Fail(err);
  std::string path = Path(folder, key);
  auto text = fs.ReadFile(path, kMaxFile);
  // Passed on as it is, so a caller can test for a missing file; only parse errors get the path
  // added.
  if (!text) return base::Fail(text.error());
  auto r = decodeReport(*text);
  if (!r) return base::Fail(base::Errorf("parse %s: %w", path, r.error()));
  return r;
}

base::Result<std::vector<Report>> List(const std::string& folder, platform::FileSystem& fs) {
  auto names = fs.ListDir(folder);
  if (!names) {
    // No folder yet means no reports, not a failure.
    if (platform::IsNotExist(names.error())) return std::vector<Report>{};
    return base::Fail(names.error());
  }
  std::vector<std::string> keys;
  for (std::string_view name : *names) {
    // Leaves out hidden names, temporary files among them, and whatever does not end in ".json".
    // Cutting those five characters from "a.json" gives the key "a".
    if (name.empty() || name[0] == '.' || name.size() < 5 || !name.ends_with(".json")) continue;
    keys.emplace_back(name.substr(0, name.size() - 5));
  }
  // Sorts as text, which puts keys made by `NewKey` oldest first, whatever order the folder was
  // read in.
  std::sort(keys.begin(), keys.end());
  std::vector<Report> out;
  // Load reads regular files only, without blocking: a folder or a FIFO
  // named like a report is skipped with the unreadable ones.
  for (const std::string& key : keys) {
    // `Load` checks the key again, so a file whose name is no valid key is dropped here too. Its
    // error is not reported: one damaged file does not hide the other reports.
    if (auto r = Load(folder, key, fs)) out.push_back(std::move(*r));
  }
  return out;
}

base::Error Remove(const std::string& folder, const std::string& key, platform::FileSystem& fs) {
  // Without this check a key with separators could delete a file outside the folder.
  if (base::Error err = ValidateKey(key)) return err;
  return fs.Remove(Path(folder, key));
}

base::Result<LastSync> LoadLastSync(const std::string& folder, platform::FileSystem& fs) {
  std::string path = platform::JoinPath(addonDir(folder), "last-sync.json");
  auto text = readIfExists(path, fs);
  if (!text) return base::Fail(text.error());
  // Never synced yet: the default value, without an error.
  if (!*text) return LastSync{};
  auto doc = base::jsonread::Parse(**text);
  LastSync s;
  // Each step runs only while no earlier one has failed, so `*doc` is not touched after a failed
  // parse, and the first error is the one returned.
  base::Error err = doc ? base::Error() : doc.error();
  if (!err) err = base::jsonread::Int(*doc, "count", &s.Count);
  if (!err) err = base::jsonread::Time(*doc, "at", &s.At);
  if (!err) err = base::jsonread::String(*doc, "refusal", &s.Refusal);
  if (!err) err = base::jsonread::Time(*doc, "refused_at", &s.RefusedAt);
  if (err) return base::Fail(base::Errorf("parse %s: %w", path, err));
  return s;
}

base::Error SaveLastSync(const std::string& folder, const LastSync& sync,
                         platform::FileSystem& fs) {
  return writeAddonFile(folder, "last-sync.json", encodeLastSync(sync), {".last-sync-", ".json"},
                        fs);
}

// Returns the map and the error side by side. The map is empty whenever there is an error, and a
// missing file gives an empty map with no error.
LoadedOutboxSent LoadOutboxSent(const std::string& folder, platform::FileSystem& fs) {
  std::string path = platform::JoinPath(addonDir(folder), "outbox-sent.json");
  auto text = readIfExists(path, fs);
  if (!text) return {{}, text.error()};
  if (!*text) return {};
  auto doc = base::jsonread::Parse(**text);
  if (!doc) return {{}, base::Errorf("parse %s: %w", path, doc.error())};
  if (doc->is_null()) return {{}, base::Errorf("%s holds null", path)};
  if (base::Error err = base::jsonread::Object(*doc)) {
    return {{}, base::Errorf("parse %s: %w", path, err)};
  }
  OutboxSent sent;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    // One value of the wrong type fails the whole file; the entries read before it are dropped
    // with `sent`.
    if (!it->is_string()) {
      return {
          {},
          base::Errorf("parse %s: %w", path, base::jsonread::WrongType(it.key(), "string", *it))};
    }
    sent[it.key()] = it->get<std::string>();
  }
  return {std::move(sent), {}};
}

// Replaces the whole file with the map it is given, so an entry missing from `sent` is gone from
// the file afterwards. An empty map is written as an object without members.
base::Error SaveOutboxSent(const std::string& folder, const OutboxSent& sent,
                           platform::FileSystem& fs) {
  base::JsonWriter w(2);
  w.BeginObject();
  for (const auto& [path, key] : sent) w.Key(path).String(key);
  w.EndObject();
  return writeAddonFile(folder, "outbox-sent.json", w.Take() + "\n", {".outbox-", ".json"}, fs);
}

}  // namespace qv::state
