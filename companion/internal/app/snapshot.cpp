// The snapshot's JSON form. Keys in order:
//   app_version engine_version paired account_label device_name
//   signed_out? behind? headline connect token_backend token_backend_name
//   token_backend_note? api_base_url site_base_url visibility
//   logging_character? detected_character installs unusable_folders
//   watch_pending pipeline
//   reports characters characters_left_out addon_skipped update_staged
//   updated_to addon_seen_at?
//   sim_request_state? addon_line addon_never addon_stale addon_help?
//   addon_seen_title? last_sync credit checked? keep_addon_updated
//   addon_update
// ("?" marks a key left out when empty or absent).
#include "companion/internal/app/snapshot.h"

namespace qv::app {

namespace {

// Streams a snapshot into JSON key by key, so the order of the calls is the order of the keys in
// the output. Each record has a helper that writes one complete object; WriteFields names a key
// and then calls the helper for its value, and Encode puts the outer braces around it all.
// Optional text goes through optString, which drops the key when the string is empty. The writers
// keep nothing between calls; all state is in the JsonWriter passed along. TitleTime stands apart
// and turns a time into a short English date.
void optString(base::JsonWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

void writeCharacter(base::JsonWriter& w, const CharacterRow& c) {
  w.BeginObject();
  w.Key("name").String(c.Name);
  w.Key("ruleset").String(c.Ruleset);
  w.Key("region").String(c.Region);
  w.EndObject();
}

// Serves both the account's credit and the one inside each report row. The state is always
// written, the name only when there is one.
void writeCredit(base::JsonWriter& w, const Credit& c) {
  w.BeginObject();
  optString(w, "name", c.Name);
  w.Key("state").String(c.State);
  w.EndObject();
}

void writeInstall(base::JsonWriter& w, const InstallStatus& s) {
  w.BeginObject();
  w.Key("path").String(s.Path);
  w.Key("flavor").String(s.Flavor);
  w.Key("flavor_name").String(s.FlavorName);
  w.Key("watching").Bool(s.Watching);
  w.Key("added").Bool(s.Added);
  if (s.LastPlayed) w.Key("last_played").Time(*s.LastPlayed);
  w.Key("advanced_logging").Bool(s.Advanced);
  // Both flags go out together because a false advanced_logging alone does not tell "off" from
  // "not known".
  w.Key("advanced_logging_known").Bool(s.AdvancedKnown);
  optString(w, "advanced_logging_help", s.AdvancedLogHelp);
  w.EndObject();
}

void writeReport(base::JsonWriter& w, const ReportRow& r) {
  w.BeginObject();
  w.Key("key").String(r.Key);
  optString(w, "report_id", r.ReportID);
  optString(w, "zone", r.Zone);
  w.Key("fights").Int(r.Fights);
  w.Key("started_at").Time(r.StartedAt);
  w.Key("done").Bool(r.Done);
  optString(w, "url", r.URL);
  // Key writes only the name, so the value must follow at once. Anything written in between would
  // break the pairing.
  w.Key("credit");
  writeCredit(w, r.Credit);
  w.Key("uploaded").Int(r.Uploaded);
  w.EndObject();
}

void writeLastSync(base::JsonWriter& w, const LastSyncView& v) {
  w.BeginObject();
  w.Key("state").String(v.State);
  // A count of zero is left out, so a reader must take a missing count as zero.
  if (v.Count != 0) w.Key("count").Int(v.Count);
  if (v.At) w.Key("at").Time(*v.At);
  optString(w, "title", v.Title);
  optString(w, "line", v.Line);
  w.EndObject();
}

void writeAddonUpdate(base::JsonWriter& w, const AddonUpdateView& v) {
  w.BeginObject();
  w.Key("enabled").Bool(v.Enabled);
  // The array is opened and closed even when there are no lines, so the page gets [] and not a
  // missing key.
  w.Key("lines").BeginArray();
  for (const AddonVersionLine& l : v.Lines) {
    w.BeginObject();
    w.Key("text").String(l.Text);
    optString(w, "tone", l.Tone);
    w.EndObject();
  }
  w.EndArray();
  w.Key("offers").BeginArray();
  for (const AddonOffer& o : v.Offers) {
    w.BeginObject();
    w.Key("path").String(o.Path);
    w.Key("label").String(o.Label);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace

void Write(base::JsonWriter& w, const ConnectView& v) {
  w.BeginObject();
  w.Key("state").String(SignInText(v.State));
  optString(w, "user_code", v.UserCode);
  optString(w, "url", v.URL);
  if (v.Expires) w.Key("expires_at").Time(*v.Expires);
  w.Key("trouble").Bool(v.Trouble);
  // The reason is turned into a std::string because optString takes one; a reason whose text is
  // empty leaves no key.
  optString(w, "reason", std::string(SignInReasonText(v.Reason)));
  optString(w, "message", v.Message);
  w.EndObject();
}

void Write(base::JsonWriter& w, const Headline& h) {
  w.BeginObject();
  w.Key("key").String(h.Key);
  w.Key("tone").String(h.Tone);
  w.Key("title").String(h.Title);
  w.Key("sub").String(h.Sub);
  // A headline without an action has no "action" key at all, rather than a null.
  if (h.Action) {
    w.Key("action").BeginObject();
    w.Key("label").String(h.Action->Label);
    w.Key("page").String(h.Action->Page);
    w.EndObject();
  }
  w.EndObject();
}

// The calls must stay in the order of the list at the top. A new key needs its place both there
// and here.
void WriteFields(base::JsonWriter& w, const Snapshot& s) {
  w.Key("app_version").String(s.AppVersion);
  w.Key("engine_version").String(s.EngineVersion);
  w.Key("paired").Bool(s.Paired);
  w.Key("account_label").String(s.AccountLabel);
  w.Key("device_name").String(s.DeviceName);
  // The object appears only when the device holds a sign-out, so the presence of the key is itself
  // the signal.
  if (s.SignedOut) {
    w.Key("signed_out").BeginObject();
    w.Key("reason").String(s.SignedOut->Reason);
    w.Key("account_label").String(s.SignedOut->AccountLabel);
    w.Key("at").Time(s.SignedOut->At);
    w.EndObject();
  }
  if (s.Behind) {
    w.Key("behind").BeginObject();
    w.Key("cause").String(s.Behind->Cause);
    w.Key("tone").String(s.Behind->Tone);
    w.Key("since").Time(s.Behind->Since);
    w.Key("line").String(s.Behind->Line);
    w.EndObject();
  }
  w.Key("headline");
  Write(w, s.Headline);
  w.Key("connect");
  Write(w, s.Connect);
  w.Key("token_backend").String(s.TokenBackend);
  w.Key("token_backend_name").String(s.TokenBackendName);
  optString(w, "token_backend_note", s.TokenBackendNote);
  w.Key("api_base_url").String(s.APIBaseURL);
  w.Key("site_base_url").String(s.SiteBaseURL);
  w.Key("visibility").String(s.Visibility);
  if (s.LoggingCharacter) {
    w.Key("logging_character");
    character::Write(w, *s.LoggingCharacter);
  }
  w.Key("detected_character").String(s.DetectedCharacter);
  w.Key("installs").BeginArray();
  for (const InstallStatus& in : s.Installs) writeInstall(w, in);
  w.EndArray();
  w.Key("unusable_folders").BeginArray();
  for (const UnusableFolder& f : s.UnusableFolders) {
    w.BeginObject();
    w.Key("path").String(f.Path);
    w.Key("reason").String(f.Reason);
    w.EndObject();
  }
  w.EndArray();
  w.Key("watch_pending").Bool(s.WatchPending);
  // The pipeline writes its own value, so only the key is written here.
  w.Key("pipeline");
  pipeline::WriteJSON(w, s.Pipeline);
  w.Key("reports").BeginArray();
  for (const ReportRow& r : s.Reports) writeReport(w, r);
  w.EndArray();
  w.Key("characters").BeginArray();
  for (const CharacterRow& c : s.Characters) writeCharacter(w, c);
  w.EndArray();
  w.Key("characters_left_out").Int(s.CharactersLeftOut);
  w.Key("addon_skipped").Strings(s.AddonSkipped);
  w.Key("update_staged").Bool(s.UpdateStaged);
  w.Key("updated_to").String(s.UpdatedTo);
  if (s.AddonSeenAt) w.Key("addon_seen_at").Time(*s.AddonSeenAt);
  optString(w, "sim_request_state", s.SimRequestState);
  w.Key("addon_line").String(s.AddonLine);
  w.Key("addon_never").Bool(s.AddonNever);
  w.Key("addon_stale").Bool(s.AddonStale);
  optString(w, "addon_help", s.AddonHelp);
  optString(w, "addon_seen_title", s.AddonSeenTitle);
  w.Key("last_sync");
  writeLastSync(w, s.LastSync);
  w.Key("credit");
  writeCredit(w, s.Credit);
  if (s.Checked) {
    w.Key("checked").BeginObject();
    w.Key("at").Time(s.Checked->At);
    w.EndObject();
  }
  w.Key("keep_addon_updated").Bool(s.KeepAddonUpdated);
  w.Key("addon_update");
  writeAddonUpdate(w, s.AddonUpdate);
}

// The outer object must be closed before Take hands over the finished text.
std::string Encode(const Snapshot& s) {
  base::JsonWriter w;
  w.BeginObject();
  WriteFields(w, s);
  w.EndObject();
  return w.Take();
}

// The date and clock parts come from t.Date(), but the weekday is worked out from the day count.
// For 5 Mar 2024, 09:07 UTC the count is 19787, and 19787 % 7 = 5 picks "Tue".
std::string TitleTime(const base::Time& t) {
  // Starts at Thursday because day 0, 1 January 1970, was a Thursday. Putting the names in the
  // usual order would shift every weekday.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::Civil c = t.Date();
  // Shifts to the time's own zone before days are counted. With an offset of +120 minutes, 23:30
  // UTC is 01:30 on the next day, and the weekday must move with it.
  int64_t local = t.Unix() + int64_t{t.OffsetMinutes()} * 60;
  // Rounds down for times before 1970, where plain division would round towards zero. For local =
  // -1 this gives -(86400 / 86400) = -1, the day before, and not 0.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  // In C++ the remainder of a negative number is negative, which would index before the array. Day
  // -1 gives -1 + 7 = 6, "Wed", the right name for 31 December 1969.
  int64_t wd = ((days % 7) + 7) % 7;
  char buf[64];
  // Months count from 1 and the table from 0. The year is cast to match %lld, and snprintf cuts
  // the text off rather than run past the buffer.
  std::snprintf(buf, sizeof buf, "%s %d %s %04lld, %02d:%02d", kDays[wd], c.Day,
                kMonths[c.Month - 1], static_cast<long long>(c.Year), c.Hour, c.Minute);
  return buf;
}

}  // namespace qv::app
