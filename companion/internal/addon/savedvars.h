// The addon's SavedVariables file `Quorvane.lua`: character exports and
// the outbox, what goes up to the site, and the parsed-file cache.
//
//   addon::Cache cache;                              // shared by every reader
//   auto saved = cache.Saved(path);                  // parsed again only on change
//   for (const addon::Export& e : *saved->Vars.Exports) ...
//   auto batches = addon::exportBatches(*saved->Vars.Exports);   // exports.h
//
// Reading never changes the file. Exports are any table, at any depth,
// whose field "export" is a non-empty text; the outbox is
// QuorvaneDB.outbox when its "format" is 1 and its export.code is a
// non-empty text.
//
// May use: base, platform/crypto, platform/fileid, platform/memory, platform/syserr, fileio,
// logging, state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/addon/lua.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::addon {

// One character export, as the site takes it: JSON with all four keys
// always written, in this order: name, ruleset, region, export.
struct Export {
  std::string Name;     // the table's text "name"
  std::string Ruleset;  // its text "ruleset", or "realm" when that is empty or not a text
  std::string Region;   // its text "region"
  std::string Export;   // its text "export", passed on unread

  friend bool operator==(const struct Export&, const struct Export&) = default;
};

// The exports of one file, sorted by Name, then Ruleset (byte order),
// those equal in both in the order met.
// Shared between the cache's callers and never changed once made.
using ExportList = std::shared_ptr<const std::vector<Export>>;

// The addon's pending message to the site, from one file.
struct Outbox {
  std::string Character;       // export.character
  std::string SavedAt;         // export.saved_at
  std::string RequestedAt;     // sim_request.requested_at; empty without one
  std::string RosterHash;      // hash of roster_snapshot; empty without one
  std::string RaidAnswerHash;  // hash of raid_answer; empty when it holds nothing
  std::string Body;            // the whole outbox table as compact JSON, sent unchanged

  // Identifies one version of the outbox: SavedAt|RequestedAt|RosterHash,
  // and |RaidAnswerHash only when that is not empty.
  std::string key() const;

  friend bool operator==(const Outbox&, const Outbox&) = default;
};

// What one file holds for the site.
struct SavedVariables {
  ExportList Exports;  // never null once read
  std::optional<addon::Outbox> Outbox;
};

// A file's modification time and size; equal when both are.
struct Stamp {
  base::Time Mod;
  int64_t Size = 0;

  bool eq(const Stamp& o) const { return Size == o.Size && Mod.Equal(o.Mod); }
};

// The stamp of the file at `path` (platform::FileSystem's Stat). Errors:
// the system's (a missing file tests with platform::IsNotExist).
base::Result<Stamp> StatFile(const std::string& path,
                             platform::FileSystem& fs = platform::SystemFileSystem());

// The largest SavedVariables file the companion reads: far beyond any the
// addon writes (a few hundred KiB with a long history), and small enough
// that reading it, whatever it holds, takes a few hundred MB at most.
inline constexpr int64_t kMaxSavedBytes = int64_t{16} << 20;

// The error of a file larger than kMaxSavedBytes, wrapped as "<path> is %d
// bytes: addon: ...".
extern const base::Error ErrSavedTooLarge;

// The bytes of a SavedVariables file of at most kMaxSavedBytes. Errors:
// ErrSavedTooLarge, wrapped, for a larger one (its size is checked before
// it is read, and the read stops past the ceiling should it have grown
// since); the file system's ReadFile's.
base::Result<std::string> readSaved(const std::string& path,
                                    platform::FileSystem& fs = platform::SystemFileSystem());

// Reads and parses one `Quorvane.lua`: its exports, sorted, and its outbox.
// Errors: readSaved's unchanged; "<path>: lua line %d: ..." for a file
// that does not parse; "<path>: the addon's ... cannot be sent: ..." when
// the outbox cannot be encoded. On error nothing else is returned.
base::Result<SavedVariables> scanSaved(const std::string& path);

// Every table, at any depth under every top-level value, whose field
// "export" is a non-empty text, in the order met (depth first: a table
// before what it holds, Fields before Items), each export once: a table
// whose four fields equal those of one met before adds nothing. Not
// sorted.
std::vector<Export> collect(const Globals& globals);

// Sorts by Name, then Ruleset, in ascending byte order; exports equal in
// both keep their order.
void sortExports(std::vector<Export>* exports);

// The outbox of a parsed file, or none when a required part is missing
// (no error then). Errors: "the addon's outbox cannot be sent: %w", "the
// addon's roster snapshot cannot be sent: %w", "the addon's raid answers
// cannot be sent: %w" (they do not arise for what ParseLua gives).
base::Result<std::optional<addon::Outbox>> outboxOf(const Globals& globals);

// A Lua value as compact JSON: texts, numbers and booleans as themselves,
// absent as null, a table as a list (only positional entries, or keys
// exactly "1".."n"), else an object with the positional entries under
// "1", "2", ... and every keyed entry under its key (a keyed entry wins),
// keys in ascending byte order. Numbers in the shortest form that reads
// back ("1e+21" from 1e21 up, plain below).
std::string luaJSON(const Value& value);

// Whether every key is the canonical decimal form ("1", never "01" or
// "+1") of a whole n with 1 <= n <= the number of keys.
bool isSequence(const FieldList& fields);

// The first 8 bytes of the SHA-256 of `bytes` as 16 lower-case hex digits.
std::string shortHash(std::string_view bytes);

// What `Cache::Saved` gives: the file's content and the stamp it had.
struct Scanned {
  SavedVariables Vars;
  addon::Stamp Stamp;
};

// What a reader of the character exports asks of the cache; Cache is the
// real one, and the application service's tests put a fake in its place.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  virtual base::Result<ExportList> Exports(const std::string& path) = 0;
};

// The parsed SavedVariables files, one entry per path, parsed again only
// when the file's stamp changes; while it does not, every caller gets the
// same ExportList. A failed read or parse is cached too, so a broken file
// is not parsed on every pass. Safe to share between threads: the lock is
// held for a whole lookup (parse included), so a file is parsed at most
// once per change and no caller sees a half-made entry. A file found gone
// loses its entry.
class Cache : public ExportSource {
 public:
  // Errors: StatFile's (not cached; a missing file tests with
  // platform::IsNotExist, and its entry is dropped); otherwise the cached
  // or new scanSaved error.
  base::Result<Scanned> Saved(const std::string& path);
  // The exports part of Saved.
  base::Result<ExportList> Exports(const std::string& path) override;

 private:
  struct entry {
    addon::Stamp stamp;
    SavedVariables vars;
    base::Error err;
  };
  std::mutex mu_;
  std::map<std::string, entry, std::less<>> entries_;
};

}  // namespace qv::addon
