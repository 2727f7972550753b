// The companion's small state files: one per report in the state folder,
// and the addon sync's two files in its `addon` subfolder.
//
//   state::Report r{.Key = state::NewKey(base::Now()), .LogPath = path};
//   if (base::Error err = state::Save(dirs.State, r)) ...
//   auto all = state::List(dirs.State);       // oldest key first
//   auto one = state::Load(dirs.State, r.Key);
//
// Every file is JSON indented by two spaces with a final line feed,
// written atomically (a new dot-named temporary file beside the target,
// flushed to disk, closed, made owner-only, renamed over it). Nothing here
// creates the state folder itself; the addon writes create `addon`. Every
// function takes the file system last (the machine's by default).
//
// May use: base, platform/crypto, platform/fileid, platform/syserr, character, fileio, paths.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/character/character.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::state {

// Fight indexes First to Last, both included.
struct FightRange {
  int64_t First = 0;
  int64_t Last = 0;
  friend bool operator==(const FightRange&, const FightRange&) = default;
};
// A set of fight indexes as ascending, disjoint, non-adjacent ranges.
using FightSet = std::vector<FightRange>;
// Adds `index` to `set`; whether it was not there yet.
bool AddFight(FightSet* set, int64_t index);
bool HasFight(const FightSet& set, int64_t index);
int64_t CountFights(const FightSet& set);
// Every index of `from` added to `to`; whether any was new.
bool AddFights(FightSet* to, const FightSet& from);

// The saved state of one report, file <State>/<Key>.json. Keys are written
// in field order; Layout, LoggingCharacter, Auto, the Detected fields,
// Credited, Zone, Title, Session, Uploaded, UploadedFights, NextFight and
// RawRefusedAt are left out when empty.
struct Report {
  std::string Key;
  std::string ReportID;
  std::string LogPath;
  int64_t StartOffset = 0;
  int64_t Offset = 0;
  int64_t RawSent = 0;
  std::string Layout;
  std::string Visibility;
  std::optional<character::Character> LoggingCharacter;
  bool Auto = false;
  std::string DetectedName;
  std::string DetectedRealm;
  std::string DetectedClass;
  bool Credited = false;
  std::string Zone;
  std::string Title;
  base::Time StartedAt;
  base::Time LastAppend;
  int64_t Fights = 0;
  bool Closed = false;
  bool Done = false;
  std::string Session;  // the engine's saved session state: opaque bytes, base64 in JSON
  std::string EngineVersion;
  // Fight bundles of this report that the site confirmed, stored or
  // already held (JSON "uploaded", after every other key but the three
  // below, left out when 0): the count of UploadedFights once that holds any.
  int64_t Uploaded = 0;
  // The fight indexes the site confirmed, each once however often sent
  // (JSON "uploaded_fights": [[first, last], ...]).
  FightSet UploadedFights;
  // The index after the last fight counted in Fights (JSON "next_fight"):
  // a fight queued again with a lower index (replayed after a restart) is
  // not counted twice.
  int64_t NextFight = 0;
  // The report offset of a raw chunk the site refused (JSON
  // "raw_refused_at"): the site holds no raw bytes past it, and the later
  // chunks are not sent.
  std::optional<int64_t> RawRefusedAt;

  friend bool operator==(const Report&, const Report&) = default;
};

// The last upload of the character list. At and RefusedAt are left out
// when zero, Refusal when empty.
struct LastSync {
  int64_t Count = 0;
  base::Time At;
  std::string Refusal;
  base::Time RefusedAt;

  friend bool operator==(const LastSync&, const LastSync&) = default;
};

// SavedVariables path to the key of the last outbox finished with.
using OutboxSent = std::map<std::string, std::string>;

// "YYYYMMDD-HHMMSS-xxxxxxxx": `now` in UTC and 4 secure random bytes.
std::string NewKey(const base::Time& now);

// The check every function taking a key applies first. Errors:
// "state: the report key is empty"; "state: report key %q must not contain
// a path separator"; "state: report key %q is not a valid file name" for
// ".", "..", a key with ":" or a control character (NUL included), a key
// ending in a dot or a space, and the names Windows keeps for devices (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9 and COM¹-COM³,
// LPT¹-LPT³ with superscript digits, in any case, with or without an
// extension).
base::Error ValidateKey(const std::string& key);

// folder/key.json.
std::string Path(const std::string& folder, const std::string& key);

// Errors: ValidateKey's; "state: report %s: offset %d is negative" (also
// start_offset, raw_sent); the file system's, unwrapped.
base::Error Save(const std::string& folder, const Report& report,
                 platform::FileSystem& fs = platform::SystemFileSystem());

// Errors: ValidateKey's; the read error unchanged (a missing file tests
// with platform::IsNotExist; a folder or FIFO gives platform::ErrNotRegular
// without blocking); "parse %s: %w", a negative offset included ("parse
// %s: offset -1 is negative").
base::Result<Report> Load(const std::string& folder, const std::string& key,
                          platform::FileSystem& fs = platform::SystemFileSystem());

// Every readable report of the folder in ascending key order: entries
// ending in ".json" that are not folders and do not begin with ".";
// unreadable ones are skipped. A missing folder gives an empty list.
// Errors: any other failure to list the folder, unchanged.
base::Result<std::vector<Report>> List(const std::string& folder,
                                       platform::FileSystem& fs = platform::SystemFileSystem());

// Deletes folder/key.json; a file already gone is no error.
base::Error Remove(const std::string& folder, const std::string& key,
                   platform::FileSystem& fs = platform::SystemFileSystem());

// folder/addon/last-sync.json. A missing file gives the zero record.
// Errors: the read error unchanged; "parse %s: %w".
base::Result<LastSync> LoadLastSync(const std::string& folder,
                                    platform::FileSystem& fs = platform::SystemFileSystem());
base::Error SaveLastSync(const std::string& folder, const LastSync& sync,
                         platform::FileSystem& fs = platform::SystemFileSystem());

// folder/addon/outbox-sent.json. The map is always usable (empty on any
// failure). Errors: the read error unchanged; "parse %s: %w"; "%s holds
// null".
struct LoadedOutboxSent {
  OutboxSent Sent;
  base::Error Err;
};
LoadedOutboxSent LoadOutboxSent(const std::string& folder,
                                platform::FileSystem& fs = platform::SystemFileSystem());
base::Error SaveOutboxSent(const std::string& folder, const OutboxSent& sent,
                           platform::FileSystem& fs = platform::SystemFileSystem());

// The JSON bytes of a report, as Save writes them.
std::string Encode(const Report& report);

}  // namespace qv::state
