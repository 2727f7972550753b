// The status snapshot: the one document the window draws, answered by
// `GET /api/status` and by every successful action of the local API.
//
//   app::Snapshot s = svc->Snapshot();
//   std::string json = app::Encode(s);      // keys in the document's order
//
// Keys are written in the order of the records below; the optional ones
// are left out when empty or absent, lists are always arrays. Times are
// in the zone of the service's clock.
//
// May use: base, platform/fileid, platform/syserr, addon, addonupdater, browser,
// character, client, config, fileio, logger, logging, paths, picker, pipeline, queue, secret,
// session, state, ui, updater, watch, wow, device.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/internal/character/character.h"
#include "companion/internal/device/device.h"
#include "companion/internal/pipeline/pipeline.h"

namespace qv::app {

// The device's sign-out and browser sign-in, as the snapshot shows them.
using device::ConnectView;
using device::SignedOut;
using device::SignIn;
using device::SignInActive;
using device::SignInReason;
using device::SignInReasonText;
using device::SignInText;

struct HeadlineAction {
  std::string Label;
  std::string Page;  // "device" or "settings"
};

struct Headline {
  std::string Key;
  std::string Tone;  // "on", "warn", "bad", "off"
  std::string Title;
  std::string Sub;
  std::optional<HeadlineAction> Action;
};

// Uploads are behind: why, how the headline tones it, since when, and the
// line that says so (the headline's title).
struct Behind {
  // "offline" (the site cannot be reached), "server" (the site fails or
  // turned a report down), "signed_out", "disk_full", "log_unreadable",
  // "queue_unwritable" (the upload queue or a report state cannot be
  // written or read).
  std::string Cause;
  std::string Tone;  // "warn": it mends by itself; "bad": it needs the user
  base::Time Since;
  std::string Line;
};

struct InstallStatus {
  std::string Path;
  std::string Flavor;
  std::string FlavorName;
  bool Watching = false;
  bool Added = false;
  std::optional<base::Time> LastPlayed;
  bool Advanced = false;
  bool AdvancedKnown = false;
  std::string AdvancedLogHelp;
};

// A stored game folder that the last install search could not use (its
// drive unplugged, its WTF folder gone, ...), and why, in the user's words.
struct UnusableFolder {
  std::string Path;
  std::string Reason;
};

struct Credit {
  std::string Name;
  std::string State;  // "credited", "unmatched", "none"
};

struct ReportRow {
  std::string Key;
  std::string ReportID;
  std::string Zone;
  int64_t Fights = 0;
  base::Time StartedAt;
  bool Done = false;
  std::string URL;
  app::Credit Credit;
  int64_t Uploaded = 0;  // fight bundles the site confirmed
};

// One character of the addon's exports, as the page lists it (the export
// itself stays with the addon exchange).
struct CharacterRow {
  std::string Name;
  std::string Ruleset;
  std::string Region;
  friend bool operator==(const CharacterRow&, const CharacterRow&) = default;
};

struct LastSyncView {
  std::string State;  // "sent", "refused", "none", "absent"
  int64_t Count = 0;
  std::optional<base::Time> At;
  std::string Title;
  std::string Line;
};

struct Checked {
  base::Time At;
};

struct AddonVersionLine {
  std::string Text;
  std::string Tone;  // "" or "muted"
};

struct AddonOffer {
  std::string Path;
  std::string Label;
};

struct AddonUpdateView {
  bool Enabled = false;
  std::vector<AddonVersionLine> Lines;
  std::vector<AddonOffer> Offers;
  bool HasAddon = false;  // not written
};

struct Snapshot {
  std::string AppVersion;
  std::string EngineVersion;
  bool Paired = false;
  std::string AccountLabel;
  std::string DeviceName;
  std::optional<app::SignedOut> SignedOut;
  std::optional<app::Behind> Behind;
  app::Headline Headline;
  ConnectView Connect;
  std::string TokenBackend;
  std::string TokenBackendName;
  std::string TokenBackendNote;
  std::string APIBaseURL;
  std::string SiteBaseURL;
  std::string Visibility;
  std::optional<character::Character> LoggingCharacter;
  std::string DetectedCharacter;
  std::vector<InstallStatus> Installs;
  std::vector<UnusableFolder> UnusableFolders;
  bool WatchPending = false;
  pipeline::Status Pipeline;
  std::vector<ReportRow> Reports;
  std::vector<CharacterRow> Characters;
  int64_t CharactersLeftOut = 0;          // characters past an install's share of the list
  std::vector<std::string> AddonSkipped;  // a sentence per SavedVariables file too large to read
  bool UpdateStaged = false;
  std::string UpdatedTo;
  std::optional<base::Time> AddonSeenAt;
  std::string SimRequestState;
  std::string AddonLine;
  bool AddonNever = false;
  bool AddonStale = false;
  std::string AddonHelp;
  std::string AddonSeenTitle;
  LastSyncView LastSync;
  app::Credit Credit;
  std::optional<app::Checked> Checked;
  bool KeepAddonUpdated = true;
  AddonUpdateView AddonUpdate;
};

// The records' JSON forms.
void Write(base::JsonWriter& w, const ConnectView& v);
void Write(base::JsonWriter& w, const Headline& h);
// Writes the snapshot's keys into an object the caller has begun, so that
// a caller may add keys after them (the unpair answer adds "revoked").
void WriteFields(base::JsonWriter& w, const Snapshot& s);
// The whole snapshot as one compact JSON object.
std::string Encode(const Snapshot& s);

// "Tue 5 Mar 2024, 09:07" in the time's own zone.
std::string TitleTime(const base::Time& t);

}  // namespace qv::app
