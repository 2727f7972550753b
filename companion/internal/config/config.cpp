// config.json: {"api_base_url", "site_base_url", "device_token",
// ["account_label"], "wow_paths", "report_visibility",
// ["logging_character"], ["keep_addon_updated"]}, two-space indent, "\n".
#include "companion/internal/config/config.h"

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "base/url.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/syserr/syserr.h"

#ifndef QV_DEFAULT_API_BASE_URL
// The #ifndef lets a build set its own address. Load returns Default() for a missing file without
// validating it, so a value that checkBaseURL refuses would show up only later, for example in
// Save.
#define QV_DEFAULT_API_BASE_URL "https://api.quorvane.com"
#endif
#ifndef QV_DEFAULT_SITE_BASE_URL
#define QV_DEFAULT_SITE_BASE_URL "https://quorvane.com"
#endif

namespace qv::config {
namespace {

base::Error checkBaseURL(std::string_view name, const std::string& value) {
  if (value.empty()) return base::Errorf("%s is empty", name);
  auto u = base::ParseURL(value);
  if (!u) return base::Errorf("%s is not a URL: %w", name, u.error());
  if (u->Scheme != "http" && u->Scheme != "https") {
    return base::Errorf("%s must be an http or https URL, not %q", name, u->Scheme);
  }
  if (u->Host.empty()) return base::Errorf("%s has no host", name);
  return {};
}

// Starts from Default() and overwrites it key by key, so a key the file leaves out keeps its
// default. An empty text does replace the default, and Validate then refuses it for the two
// addresses.
base::Result<Config> decode(const std::string& text) {
  auto doc = base::jsonread::Parse(text);
  if (!doc) return base::Fail(doc.error());
  Config cfg = Default();
  const nlohmann::json& j = *doc;
  if (base::Error err = base::jsonread::Object(j)) return base::Fail(err);
  for (auto [key, out] : {std::pair{"api_base_url", &cfg.APIBaseURL},
                          {"site_base_url", &cfg.SiteBaseURL},
                          {"device_token", &cfg.DeviceToken},
                          {"account_label", &cfg.AccountLabel},
                          {"report_visibility", &cfg.ReportVisibility}}) {
    if (base::Error err = base::jsonread::String(j, key, out)) return base::Fail(err);
  }
  cfg.WoWPaths.clear();  // missing or null: an empty list
  if (base::Error err = base::jsonread::Strings(j, "wow_paths", &cfg.WoWPaths))
    return base::Fail(err);
  // A missing key and null both leave LoggingCharacter empty, so Encode leaves the key out again.
  auto ch = base::jsonread::Field(j, "logging_character");
  if (*ch) {
    auto c = character::Read(**ch);
    if (!c) return base::Fail(base::Errorf("logging_character: %w", c.error()));
    cfg.LoggingCharacter = *c;
  }
  auto keep = base::jsonread::Field(j, "keep_addon_updated");
  if (*keep) {
    // Read into a local first: KeepAddonUpdated must stay empty unless the file holds a bool,
    // because AddonUpdates and Encode treat an absent value differently from false.
    bool v = false;
    if (base::Error err = base::jsonread::Bool(j, "keep_addon_updated", &v)) return base::Fail(err);
    cfg.KeepAddonUpdated = v;
  }
  return cfg;
}

}  // namespace

bool Config::AddonUpdates() const { return KeepAddonUpdated.value_or(true); }

const std::vector<std::string>& Visibilities() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<std::string> list = {"public", "unlisted", "private", "guild"};
  return list;
}

base::Error Config::Validate() const {
  if (base::Error err = checkBaseURL("api_base_url", APIBaseURL)) return err;
  if (base::Error err = checkBaseURL("site_base_url", SiteBaseURL)) return err;
  for (const std::string& v : Visibilities()) {
    // An exact, case-sensitive comparison: "Public" is refused.
    if (ReportVisibility == v) return {};
  }
  return base::Errorf("report_visibility %q is not one of %v", ReportVisibility, Visibilities());
}

// No settings file comes near this; a larger one is not ours.
constexpr int64_t kMaxFile = 16 * 1024 * 1024;

Config Default() {
  Config cfg;
  cfg.APIBaseURL = QV_DEFAULT_API_BASE_URL;
  cfg.SiteBaseURL = QV_DEFAULT_SITE_BASE_URL;
  cfg.ReportVisibility = "public";
  return cfg;
}

base::Result<Config> Load(const std::string& path, platform::FileSystem& fs) {
  auto text = fs.ReadFile(path, kMaxFile);
  if (!text) {
    // Only a missing file means defaults. Other read failures are returned, so that settings that
    // exist but cannot be read are not mistaken for none and then overwritten by a save.
    if (platform::IsNotExist(text.error())) return Default();
    return base::Fail(base::Errorf("read %s: %w", path, text.error()));
  }
  auto cfg = decode(*text);
  if (!cfg) return base::Fail(base::Errorf("parse %s: %w", path, cfg.error()));
  if (base::Error err = cfg->Validate()) return base::Fail(base::Errorf("%s: %w", path, err));
  return cfg;
}

std::string Encode(const Config& cfg) {
  base::JsonWriter w(2);
  w.BeginObject();
  w.Key("api_base_url").String(cfg.APIBaseURL);
  w.Key("site_base_url").String(cfg.SiteBaseURL);
  w.Key("device_token").String(cfg.DeviceToken);
  if (!cfg.AccountLabel.empty()) w.Key("account_label").String(cfg.AccountLabel);
  w.Key("wow_paths").Strings(cfg.WoWPaths);
  w.Key("report_visibility").String(cfg.ReportVisibility);
  if (cfg.LoggingCharacter) {
    w.Key("logging_character");
    character::Write(w, *cfg.LoggingCharacter);
  }
  if (cfg.KeepAddonUpdated) w.Key("keep_addon_updated").Bool(*cfg.KeepAddonUpdated);
  w.EndObject();
  return base::EscapeHTMLInJSON(w.Take()) + "\n";
}

base::Error Save(const std::string& path, const Config& cfg, platform::FileSystem& fs) {
  // Checked before the file system is touched, so refused settings leave the previous file as it
  // was.
  if (base::Error err = cfg.Validate()) return err;
  return fileio::WriteAtomic(path, Encode(cfg), {".config-", ".json", /*modeFirst=*/true}, fs);
}

}  // namespace qv::config
