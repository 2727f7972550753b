// The addon's SavedVariables file `Quorvane.lua`: character exports and
// the outbox, what goes up to the site, and the parsed-file cache.
//
//   addon::Cache cache;                              // shared by every reader
//   auto saved = cache.Saved(path);                  // parsed again only on change
//   for (const addon::Export& e : *saved->vars.Exports) ...
//   auto batches = addon::exportBatches(*saved->vars.Exports);
//
// Reading never changes the file. Exports are any table, at any depth,
// whose field "export" is a non-empty text; the outbox is
// QuorvaneDB.outbox when its "format" is 1 and its export.code is a
// non-empty text.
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

// The exports of one file, sorted by Name, then Ruleset (byte order).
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

}  // namespace qv::addon
