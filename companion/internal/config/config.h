// The settings file `config.json` in Home: read, validated and written.
//
//   auto cfg = config::Load(dirs.ConfigFile());   // defaults when missing
//   cfg->ReportVisibility = "unlisted";
//   if (base::Error err = config::Save(dirs.ConfigFile(), *cfg)) ...
//
// The file is one JSON object indented by two spaces, with a line feed
// after the closing brace, its keys in this order: api_base_url,
// site_base_url, device_token, account_label (left out when empty),
// wow_paths, report_visibility, logging_character (left out when absent),
// keep_addon_updated (left out when absent). "<", ">" and "&" in texts are
// written as \u003c, \u003e and \u0026. Unknown keys are ignored on reading.
//
// May use: base, platform/fileid, platform/syserr, character, fileio.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "companion/internal/character/character.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::config {

struct Config {
  std::string APIBaseURL;
  std::string SiteBaseURL;
  std::string DeviceToken;  // only while the settings-file store keeps it
  std::string AccountLabel;
  std::vector<std::string> WoWPaths;
  std::string ReportVisibility;
  std::optional<character::Character> LoggingCharacter;
  std::optional<bool> KeepAddonUpdated;

  // KeepAddonUpdated when present, else true.
  bool AddonUpdates() const;

  // The first of: the base-URL checks of api_base_url and site_base_url
  // ("%s is empty", "%s is not a URL: %w", "%s must be an http or https
  // URL, not %q", "%s has no host"), then "report_visibility %q is not one
  // of [public unlisted private guild]".
  base::Error Validate() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// "public", "unlisted", "private", "guild".
const std::vector<std::string>& Visibilities();

// The defaults: the build's site and API origins, "public", nothing else.
Config Default();

// Reads `path`. A missing file gives Default(). Errors: "read %s: %w",
// "parse %s: %w" (an empty file included), "%s: %w" around Validate's.
base::Result<Config> Load(const std::string& path,
                          platform::FileSystem& fs = platform::SystemFileSystem());

// The file's bytes for `cfg` (no validation).
std::string Encode(const Config& cfg);

// Validates, then replaces `path` atomically through ".config-*.json",
// owner-only before anything is written. Errors: Validate's unchanged; the
// operating system's (unwrapped). Does not create the folder.
base::Error Save(const std::string& path, const Config& cfg,
                 platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::config
