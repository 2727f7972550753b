// The site's inbox for the game addon, and the Lua file the game loads it
// from (`QuorvaneInbox.lua` beside each account's `Quorvane.lua`).
//
//   addon::Inbox inbox;
//   if (base::Error err = inbox.UnmarshalJSON(bytes)) ...      // the whole document is bad
//   for (const addon::SkippedMessage& s : inbox.Skipped) ...   // single unreadable messages
//   std::string body = addon::RenderInbox(inbox, now);
//   auto wrote = addon::WriteInbox(addon::InboxPath(savedPath), body);
//   if (!wrote && wrote.error().Is(addon::errInboxBusy)) ... the game holds it open ...
//
// Every site text reaches the file through `quote`, so no text of the site
// can become Lua code in a file the game runs.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::addon {

struct WeightEntry {
  std::string Stat;
  double Weight = 0;
  friend bool operator==(const WeightEntry&, const WeightEntry&) = default;
};

struct SimSlot {
  std::string Slot;
  int64_t ItemID = 0;
  double Delta = 0;
  friend bool operator==(const SimSlot&, const SimSlot&) = default;
};

struct LastRaidBoss {
  std::string Name;
  int64_t Percentile = 0;
  std::string BiggestLoss;
  int64_t LossSeconds = 0;
  int64_t Deaths = 0;
  std::vector<std::string> ConsumablesMissed;
  friend bool operator==(const LastRaidBoss&, const LastRaidBoss&) = default;
};

struct LootItemValue {
  double Value = 0;
  std::string Unit;
  bool Planned = false;
  friend bool operator==(const LootItemValue&, const LootItemValue&) = default;
};

struct RosterSignups {
  int64_t In = 0, Late = 0, Bench = 0, Maybe = 0, Out = 0;
  int64_t NotSigned = 0;  // JSON "none"
  friend bool operator==(const RosterSignups&, const RosterSignups&) = default;
};

struct RosterRole {
  std::string Role;
  int64_t Coming = 0;
  int64_t Late = 0;
  std::optional<int64_t> Wanted;
  friend bool operator==(const RosterRole&, const RosterRole&) = default;
};

struct RosterJobs {
  int64_t Held = 0;
  int64_t Total = 0;
  friend bool operator==(const RosterJobs&, const RosterJobs&) = default;
};

struct RosterMember {
  std::string Name, Class, Answer, Role;
  friend bool operator==(const RosterMember&, const RosterMember&) = default;
};

struct RosterAssignment {
  std::string Encounter;
  std::string Label;
  int64_t Count = 0;
  std::vector<std::string> Holders;
  friend bool operator==(const RosterAssignment&, const RosterAssignment&) = default;
};

// A field of a message of a type this build does not know: a number or a text.
using ExtraValue = std::variant<double, std::string>;

// One inbox message. Each type fills its own fields; optional ones tell
// absence (or JSON null) from zero. `==` is the equality that decides
// whether the file must be rendered again (an absent list differs from an
// empty one; a number never equals a text).
struct Message {
  std::string Type;
  std::string Character;
  // upgrade
  std::string Slot;
  int64_t ItemID = 0;
  std::string ItemName;
  std::string Source;
  double Delta = 0;
  std::string Unit;
  // weights, sim_result
  std::string Spec;
  std::vector<WeightEntry> Weights;
  std::vector<std::string> Caps;
  std::optional<double> DPSPerPoint;
  std::optional<double> DPS;
  std::optional<double> Error;
  std::string GeneratedAt;
  std::optional<std::vector<SimSlot>> Slots;
  // last_raid
  std::string ReportID;
  std::string Date;
  std::string Zone;
  std::string ZoneKey;
  std::vector<LastRaidBoss> Bosses;
  // loot_values, raid_roster
  std::string Raid;
  std::map<int64_t, LootItemValue> Items;
  // guild
  std::string GuildName;
  std::string ClaimState;
  int64_t PendingApprovals = 0;
  std::string Rank;
  // raid_roster
  int64_t RaidID = 0;
  std::string Title;
  std::string StartsAt;
  std::optional<int64_t> Size;
  std::optional<RosterSignups> Signups;
  std::vector<RosterRole> Roles;
  std::optional<RosterJobs> Jobs;
  std::optional<std::vector<RosterMember>> Members;
  std::optional<std::vector<RosterAssignment>> Assignments;
  // ack
  std::string ExportSeenAt;
  std::string SimRequestState;
  std::string RequestedAt;
  // any other type
  std::map<std::string, ExtraValue> Extra;

  friend bool operator==(const Message&, const Message&) = default;
};

// A message that could not be read, with its 1-based place in the
// document's `messages`, its `type` when that was a text, and why.
struct SkippedMessage {
  int64_t Position = 0;
  std::string Type;
  std::string Why;
  friend bool operator==(const SkippedMessage&, const SkippedMessage&) = default;
};

struct Inbox {
  int64_t Format = 0;
  std::string GeneratedAt;
  std::vector<Message> Messages;
  std::vector<SkippedMessage> Skipped;

  // Reads the document (JSON null: an empty inbox of format 0). A message
  // that cannot be read goes to Skipped with its reason; only a document
  // that is not an object with an integer `format`, a text `generated_at`
  // and an array `messages` fails, with the JSON reader's error.
  base::Error UnmarshalJSON(std::string_view bytes);
  // The same over an already parsed document (the site client's `data`,
  // parsed with base::jsonread::ParseKeepingHugeNumbers).
  base::Error Decode(const nlohmann::json& doc);
};

// The message types read field by field; others carry their fields in Extra.
bool knownType(std::string_view type);

// "addon: the inbox is held open by another process"; tested with Is.
extern const base::Error errInboxBusy;

// The whole text of QuorvaneInbox.lua: format 2, `generated_at` = `now` in
// UTC to the second, the messages in order. Cannot fail.
std::string RenderInbox(const Inbox& inbox, const base::Time& now);

// A number as the inbox writes it: below 1e15 in magnitude rounded to three
// decimals (halves away from zero), then the shortest plain decimal that
// reads back, no exponent, no trailing zeros ("2", "1.235", "0").
std::string formatFloat(double v);

// The folder of a SavedVariables path joined with "QuorvaneInbox.lua".
std::string InboxPath(const std::string& savedVariablesPath);

// Renames `from` over `to` in place of platform::FileSystem's Rename (whose
// Windows errors carry the system error code); the error unchanged. Tests
// hand in their own (a Windows rename of a file the game holds open fails
// with a sharing violation, which Linux never reports).
using RenameFunc = std::function<base::Error(const std::string& from, const std::string& to)>;

// Replaces the file at `path` (whose name must be "QuorvaneInbox.lua")
// with `body` through `<path>.tmp`, creating its folders; an identical
// file is left alone (not written). Errors: "addon: refusing to write %s:
// the companion writes only QuorvaneInbox.lua"; the file system's;
// errInboxBusy wrapping the rename's error when the game holds the file
// open. The `.tmp` file never outlives the call. `WriteInboxCopy` writes
// over a held-open file in place instead of failing busy.
// Everything goes through `fs`; a null `rename` is its Rename.
base::Result<bool> WriteInbox(const std::string& path, std::string_view body,
                              const RenameFunc& rename = nullptr,
                              platform::FileSystem& fs = platform::SystemFileSystem());
base::Result<bool> WriteInboxCopy(const std::string& path, std::string_view body,
                                  const RenameFunc& rename = nullptr,
                                  platform::FileSystem& fs = platform::SystemFileSystem());

// Whether the error carries a Windows system error 5, 32 or 33 (a file
// held open by another process), through wrapping.
bool isSharingViolation(const base::Error& err);

}  // namespace qv::addon
