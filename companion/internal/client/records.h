// What the site API calls send and answer, and the helpers that encode
// the ingest bodies.
//
//   client::FightBundle b{.Summary = summaryJson, .Events = parquet,
//                         .Metrics = rows, .Range = range};
//   auto enc = b.Encode();         // multipart, boundary "quorvane-fight-bundle"
//   auto held = c.PutFight(ctx, reportId, index, enc->contentType, enc->body);
//
// Engine records travel here already encoded: the fight summary and the
// health record as their JSON text (compact, no trailing newline), the
// events file as its Parquet bytes; the capture pipeline provides them.
//
// May use: base, addon, character, fight, logging, summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/character/character.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/summary/summary.h"

namespace qv::client {

// Every device token the site issues begins with this.
inline constexpr std::string_view kDeviceTokenPrefix = "qvd_";

using character::Character;

// One installed addon folder.
struct InstalledAddon {
  std::string Folder;
  std::string Version;
};

// The answer of a claim.
struct Device {
  std::string DeviceID;
  std::string Token;
  std::string AccountLabel;  // may be empty
};

// The answer of starting a browser sign-in.
struct Connect {
  std::string ConnectID;
  std::string UserCode;
  std::string URL;  // the sign-in link
  int64_t ExpiresIn = 0;
  int64_t Interval = 0;  // seconds between status polls
};

// A browser sign-in's state: "pending", "approved", "expired", "used" or
// whatever else the site says.
struct ConnectState {
  std::string Status;
  std::string DeviceID;
  std::string Token;
  std::string AccountLabel;
};

// A report the site created.
struct Report {
  std::string ID;
  base::Time CreatedAt;
};

struct UpdateReport {
  std::optional<Character> LoggingCharacter;  // absent: key left out
};

// A live snapshot of the open fight. The summary is written into the body
// as it is (JSON by construction), never as text to be checked again.
struct Live {
  summary::Summary Summary;  // the fight's summary so far
  int64_t ElapsedMS = 0;
  base::Time UpdatedAt;
};

// A report's completion.
struct Complete {
  int64_t FinalOffset = 0;
  std::string EngineVersion;
  std::string HealthJSON;  // the engine's health record as JSON
};

// Where a fight's raw bytes lie in the report, and their SHA-256 (empty
// when they could not be read again).
struct RawRange {
  int64_t StartOffset = 0;
  int64_t EndOffset = 0;
  std::string SHA256;
};

// One player's metrics of a closed fight.
struct MetricsRow {
  std::string PlayerGUID;
  std::string Name;
  std::string Class;
  std::string Spec;
  std::string Role;
  int64_t ItemLevel = 0;
  double MetricDPS = 0;
  double MetricHPS = 0;
  int64_t DamageTaken = 0;
  int64_t ActiveMS = 0;
  int Deaths = 0;
  int64_t EncounterID = 0;
  int64_t Difficulty = 0;
  int64_t Size = 0;
  int64_t DurationMS = 0;
  bool Kill = false;
};

// The fixed boundary of fight bundles.
inline constexpr std::string_view kBundleBoundary = "quorvane-fight-bundle";

// What one closed fight sends.
struct FightBundle {
  std::string Summary;  // the fight's summary as JSON
  std::string Events;   // the Parquet events file
  std::vector<MetricsRow> Metrics;
  RawRange Range;

  struct Encoded {
    std::string ContentType;  // multipart/form-data; boundary=quorvane-fight-bundle
    std::string Body;
  };
  // Four parts in order: "summary", "events" (file "events.parquet",
  // application/octet-stream), "metrics" (a JSON array, [] when empty),
  // "raw_range"; JSON parts end in a newline, framing lines in CR LF.
  // Errors: "fight bundle: the summary is not JSON" (no body made).
  base::Result<Encoded> Encode() const;
};

// The metrics rows of a closed fight: one per row of the summary's roster,
// in roster order, with the fight's encounter, difficulty, size and kill
// flag and the summary's duration. An empty roster gives none (its JSON
// is "[]").
std::vector<MetricsRow> MetricsRowsOf(const fight::Fight& f, const summary::Summary& s);

// The JSON forms of the records above, as the site reads them.
std::string MetricsJSON(const std::vector<MetricsRow>& rows);
std::string RawRangeJSON(const RawRange& range);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string SHA256(std::string_view bytes);

// `raw` compressed as one Zstandard frame, as PutRaw sends it (in
// qv_client: the client's core has no zstd). Errors: "zstd: %s" with the
// library's reason.
base::Result<std::string> CompressRaw(std::string_view raw);

}  // namespace qv::client
