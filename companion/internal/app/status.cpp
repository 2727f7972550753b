// The status snapshot and the headline, built fresh on every call from
// short reads under the service lock; nothing is cached across calls but
// the character rows (characters.cpp), which follow the addon's files.
//
// The headline is the first matching row of:
//   1 connecting (a sign-in runs, not paired)   6 paired, not logging ("ready")
//   2 signed out by the site                    7 logging, credited
//   3 paired, no install                        8 logging, unmatched
//   4 paired, uploads behind                    9 logging, nobody yet
//   5 paired, advanced logging off             10 logging, other credit
//                                              11 not connected
// then the held override: a logging headline with a retrying upload turns
// "warn", and an "on" title becomes "Logging · an upload is retrying".
//
// Uploads are behind while a log poll fails (the log cannot be read, the
// queue or a report state cannot be written, the disk is full), while the
// device is signed out with fights waiting or a report open, or while the
// drain fails (the site cannot be reached, or answers with a failure),
// since the first failure of the run of failures; they are back to normal
// at the first success.

#include <cerrno>

#include "base/format.h"
#include "companion/internal/app/app.h"
#include "companion/internal/character/character.h"
#include "companion/internal/copygen/copygen.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/ui/copytext.h"
#include "logs/engine/session/session.h"

namespace qv::app {

namespace {

std::string text(std::string_view key) { return std::string(copytext::Text(key)); }

bool exists(const std::string& path) { return bool(platform::SystemFileSystem().Stat(path)); }

bool isDir(const std::string& path) {
  auto st = platform::SystemFileSystem().Stat(path);
  return st && st->IsDir;
}

// "14:05" on the day of `now`, else "Tue 5 Mar, 14:05" ("5 Mar 2025, 14:05"
// in another year), in the zone of `now`.
std::string clockWords(base::Time then, base::Time now) {
  // The table starts at Thu because day 0 of Unix time, 1 January 1970, was a Thursday, so a day
  // number modulo 7 indexes it directly.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Both times must be read in one zone: a stored time may be in UTC, and without the shift both
  // the clock and the same-day test could be wrong.
  base::Time t = then.In(now.OffsetMinutes());
  base::Civil c = t.Date(), n = now.Date();
  std::string clock = base::Sprintf("%02d:%02d", c.Hour, c.Minute);
  if (c.Year == n.Year && c.Month == n.Month && c.Day == n.Day) return clock;
  if (c.Year != n.Year) {
    return base::Sprintf("%d %s %d, %s", c.Day, kMonths[c.Month - 1], c.Year, clock);
  }
  int64_t local = t.Unix() + int64_t{t.OffsetMinutes()} * 60;
  // C++ division rounds toward zero, so a negative time is rounded down by hand: -3600 gives
  // -((3600 + 86399) / 86400) = -1, the day before the epoch.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  // The double modulo keeps the index within 0 to 6 for negative days too: -1 gives 6, "Wed". 19
  // December 2026 is day 20806, remainder 2, "Sat".
  return base::Sprintf("%s %d %s, %s", kDays[((days % 7) + 7) % 7], c.Day, kMonths[c.Month - 1],
                       clock);
}

// One row of kCauses: the cause as the snapshot carries it, the headline's tone, and the copy keys
// (not the texts) of the title's second half and of the sub line.
struct causeWords {
  std::string_view cause, tone, why, sub;
};
constexpr causeWords kCauses[] = {
    {"offline", "warn", "headlineBehindOffline", "headlineBehindOfflineSub"},
    {"server", "warn", "headlineBehindServer", "headlineBehindServerSub"},
    {"disk_full", "bad", "headlineBehindDiskFull", "headlineBehindDiskFullSub"},
    {"log_unreadable", "bad", "headlineBehindLog", "headlineBehindLogSub"},
    {"queue_unwritable", "bad", "headlineBehindQueue", "headlineBehindQueueSub"},
};

// An unknown cause gets the "offline" row. "signed_out" has no row here: behind() words it itself,
// and headlineFor must keep it away from this lookup.
const causeWords& wordsOf(std::string_view cause) {
  for (const causeWords& w : kCauses) {
    if (w.cause == cause) return w;
  }
  return kCauses[0];
}

// Why a failing step keeps uploads behind. A log poll's failure that names
// no place of its own is the log's; a drain's that carries no answer of the
// site is the network's.
std::string_view causeOf(std::string_view source, const base::Error& err) {
  // A full disk is tested before the place, since the same error can also be marked as the
  // queue's, and the user can act on the disk.
  if (platform::IsNoSpace(err)) return "disk_full";
  if (std::optional<pipeline::Where> w = pipeline::WhereOf(err)) {
    switch (*w) {
      case pipeline::Where::kLog:
        return "log_unreadable";
      case pipeline::Where::kQueue:
      case pipeline::Where::kState:
        return "queue_unwritable";
      case pipeline::Where::kRefused:
        return "server";
      default:
        break;
    }
  }
  if (source == "tail") return "log_unreadable";
  // Only an answer from the site converts to a client error. The place was tested above, so a
  // marked error keeps its own cause.
  if (client::AsError(err) != nullptr) return "server";
  return "offline";
}

// Why a stored folder cannot be used, in the user's words: what the
// install search met there (Pick's error).
std::string unusableReason(const base::Error& err) {
  // The first match wins and the last line takes whatever is left, for example a path that runs
  // through a file, which is not "gone".
  if (err.As<wow::MissingWTF>() != nullptr) return text("folderUnusableNoWTF");
  if (const wow::Refusal* r = err.As<wow::Refusal>()) return r->Words();
  if (err.Is(wow::ErrNotInstall)) return text("folderUnusableNoInstall");
  if (platform::IsNotExist(err)) return text("folderUnusableGone");
  return text("folderUnusableUnreadable");
}

// The fights of a report that the site confirmed. A state that counts its
// fights by index (`next_fight`) holds the site's confirmations exactly; one
// written by an older build counted none, and a done one had them all up.
int64_t uploadedOf(const state::Report& r) {
  // With 66 fights: Uploaded 10 gives 10; NextFight 66 with Uploaded 0 gives 0, as the site took
  // none; both zero gives 66 if done, else 0.
  if (r.Uploaded > 0 || r.NextFight > 0) return r.Uploaded;
  return r.Done ? r.Fights : 0;
}

void applyHeld(app::Headline& h, const pipeline::Status& st) {
  if (h.Key != "logging" || !st.Held) return;
  // The tone is read before it is overwritten below. A headline that already warns keeps its
  // title, so "not credited" is not hidden by the retry.
  if (h.Tone == "on")
    h.Title = text("headlineLoggingTitle") + text("joint") + text("headlineLoggingHeld");
  h.Tone = "warn";
}

}  // namespace

// Returns a row per install, and whether the folder that should be watched differs from the one
// being watched now. The shared fields are copied under mu_, and the lookups per install run after
// it is released.
std::pair<std::vector<InstallStatus>, bool> App::installStatuses() {
  std::vector<wow::Install> installs;
  std::set<std::string> added;
  std::string watching, should;
  {
    std::lock_guard l(mu_);
    installs = installs_;
    added = added_;
    watching = watching_;
    should = logsDir();
  }
  std::vector<InstallStatus> out;
  for (const wow::Install& in : installs) {
    InstallStatus s{.Path = in.Path, .Flavor = in.Flavor, .FlavorName = wow::FlavorName(in.Flavor)};
    s.Watching = in.Logs == watching;
    s.Added = added.count(in.Path) != 0;
    if (s.Watching) s.AdvancedLogHelp = text("headlineAdvancedHow");
    wow::Activity act = wow::LastActivity(in);
    if (act.Any) s.LastPlayed = act.At;
    // Without an answer AdvancedKnown stays false, and headlineFor then raises no warning: unknown
    // is not the same as off.
    if (auto adv = in.AdvancedLogging()) {
      s.Advanced = *adv;
      s.AdvancedKnown = true;
    }
    out.push_back(std::move(s));
  }
  return {std::move(out), should != watching};
}

std::vector<UnusableFolder> App::unusableFolders() {
  std::vector<unusable> list;
  {
    std::lock_guard l(mu_);
    list = unusable_;
  }
  std::vector<UnusableFolder> out;
  for (const unusable& u : list) out.push_back({u.path, unusableReason(u.err)});
  return out;
}

// Picks the one reason to show, in a fixed order: a failing log poll, then the sign-out, then a
// failing drain. The failures are copied under failMu_, a different lock from the mu_ that guards
// the installs.
std::optional<app::Behind> App::behind(base::Time now, bool paired,
                                       const std::optional<app::SignedOut>& signedOut,
                                       const pipeline::Status& ps) {
  std::map<std::string, failing> f;
  {
    std::lock_guard l(failMu_);
    f = failing_;
  }
  // Builds the result for a cause in kCauses. `since` is when the run of failures began, not the
  // latest failure, and is shown in the zone of `now`.
  auto made = [&](std::string_view cause, base::Time since) {
    const causeWords& w = wordsOf(cause);
    std::string when = clockWords(since, now);
    return app::Behind{.Cause = std::string(cause),
                       .Tone = std::string(w.tone),
                       .Since = since.In(now.OffsetMinutes()),
                       .Line = copygen::Fill(text("headlineBehindTitle"), {{"{when}", when}}) +
                               text("joint") + text(w.why)};
  };
  // This needs no pairing: a log that cannot be read loses nothing of its urgency when the device
  // is signed out, so it goes first.
  if (auto tail = f.find("tail"); tail != f.end()) {
    return made(causeOf("tail", tail->second.err), tail->second.since);
  }
  if (signedOut) {
    // With no report open and nothing queued, a sign-out holds nothing back. Returning here also
    // keeps a drain failure from being named as the cause.
    if (!ps.Logging && ps.Queued == 0) return std::nullopt;
    app::Behind b{
        .Cause = "signed_out", .Tone = "bad", .Since = signedOut->At.In(now.OffsetMinutes())};
    b.Line =
        text("headlineSignedOutTitle") + text("joint") +
        copygen::Fill(text("headlineSignedOutSince"), {{"{when}", clockWords(signedOut->At, now)}});
    return b;
  }
  if (auto drain = f.find("drain"); paired && drain != f.end()) {
    return made(causeOf("drain", drain->second.err), drain->second.since);
  }
  return std::nullopt;
}

// Each return is one row of the table at the top, and the order of the tests is the priority. It
// reads only its arguments, so Headline() and Snapshot() agree as long as they pass the same
// facts.
app::Headline App::headlineFor(bool paired, bool connecting, bool signedOut, bool logging,
                               const app::Credit& credit, const std::vector<InstallStatus>& st,
                               const std::optional<app::Behind>& behind) {
  // This goes before the signed-out test, so that a user who is signing in again sees the progress
  // and not the old sign-out.
  if (connecting && !paired) {
    return {"connecting", "off", text("headlineConnectingTitle"), text("headlineConnectingSub"),
            HeadlineAction{text("headlineConnectingButton"), "device"}};
  }
  if (signedOut) {
    std::string title = text("headlineSignedOutTitle");
    // If a log poll fails as well, `behind` carries that cause instead, and the plain sign-out
    // title stays.
    if (behind && behind->Cause == "signed_out") title = behind->Line;
    return {"signed_out", "bad", title, text("headlineSignedOutSub"),
            HeadlineAction{text("signIn"), "device"}};
  }
  if (paired) {
    if (st.empty()) {
      return {"no_folder", "bad", text("headlineNoFolderTitle"), text("headlineNoFolderSub"),
              HeadlineAction{text("headlineNoFolderButton"), "settings"}};
    }
    if (behind && behind->Cause != "signed_out") {
      return {"behind", behind->Tone, behind->Line, text(wordsOf(behind->Cause).sub), std::nullopt};
    }
    // While some install is watched, only that one is judged, so a second folder with logging off
    // raises nothing. With none watched, the folders the user added are judged instead.
    bool anyWatched = false;
    for (const InstallStatus& s : st) anyWatched = anyWatched || s.Watching;
    for (const InstallStatus& s : st) {
      bool examined = anyWatched ? s.Watching : s.Added;
      if (examined && s.AdvancedKnown && !s.Advanced) {
        return {"advanced_off", "warn", text("headlineAdvancedOffTitle"),
                text("headlineAdvancedOffSub") + " " + text("headlineAdvancedHow"), std::nullopt};
      }
    }
    // A paired device leaves this block only while logging, which the credit rows below depend on.
    if (!logging) {
      return {"ready", "off", text("headlineReadyTitle"), text("headlineReadySub"), std::nullopt};
    }
  }
  if (logging && paired) {
    const std::string title = text("headlineLoggingTitle");
    if (credit.State == "credited") {
      return {"logging", "on", title, copytext::CopyLoggingSubAs(credit.Name), std::nullopt};
    }
    if (credit.State == "unmatched") {
      return {"logging", "warn", title + text("joint") + text("headlineLoggingNotCredited"),
              text("headlineLoggingSubNotMatched"), std::nullopt};
    }
    if (credit.State == "none") {
      return {"logging", "on", title, text("headlineLoggingSubNoName"), std::nullopt};
    }
    return {"logging", "on", title, text("headlineLoggingSub"), std::nullopt};
  }
  // What remains is a device that is neither paired nor signing in, whether or not the pipeline is
  // logging.
  return {"not_connected", "bad", text("headlineNotConnectedTitle"),
          text("headlineNotConnectedSub"), HeadlineAction{text("signIn"), "device"}};
}

// A chosen character with a name wins over a detected one. A detected name counts only for an
// automatic report, and only as "unmatched"; anything else is "none".
app::Credit App::creditOf(const state::Report& r) {
  if (r.LoggingCharacter && !r.LoggingCharacter->Name.empty()) {
    return {copytext::SpacedName(r.LoggingCharacter->Name), "credited"};
  }
  if (r.Auto && !r.DetectedName.empty()) return {copytext::SpacedName(r.DetectedName), "unmatched"};
  return {"", "none"};
}

// Reads one report's state where Snapshot() goes through the whole list. No open report, or one
// that cannot be loaded, gives "none" and no error.
app::Credit App::currentCredit(const std::string& key) {
  if (key.empty()) return {"", "none"};
  auto r = loadReport(key);
  if (!r) return {"", "none"};
  return creditOf(*r);
}

// Either sign is enough: the addon's folder in an install, or a saved-variables file it left. An
// install whose saved files cannot be listed is skipped, and the search goes on.
bool App::addonInstalled() {
  std::vector<wow::Install> installs;
  {
    std::lock_guard l(mu_);
    installs = installs_;
  }
  for (const wow::Install& in : installs) {
    if (isDir(platform::JoinPath(
            platform::JoinPath(platform::JoinPath(in.Path, "Interface"), "AddOns"), "Quorvane"))) {
      return true;
    }
    auto svs = in.SavedVariables("Quorvane");
    if (!svs) continue;
    for (const std::string& p : *svs) {
      if (exists(p)) return true;
    }
  }
  return false;
}

LastSyncView App::lastSyncView(base::Time now, const addon::Status& st) {
  // A refusal counts only if it came after the last list that was sent. One from 6 March hides a
  // list sent on 5 March, and a list sent on 7 March hides the refusal.
  if (!st.Refusal.empty() && st.RefusedAt.After(st.SentAt)) {
    return {.State = "refused", .Line = copytext::CopySiteRefused(st.Refusal)};
  }
  // Nothing was ever sent: "none" tells a user who has the addon what to do, while "absent"
  // carries no line.
  if (st.SentAt.IsZero()) {
    if (addonInstalled()) return {.State = "none", .Line = text("addonNoCharactersSent")};
    return {.State = "absent"};
  }
  base::Time at = st.SentAt.In(now.OffsetMinutes());
  return {.State = "sent", .Count = st.SentCount, .At = at, .Title = TitleTime(at)};
}

// Gathers only what the headline needs and skips the report list and the character rows. Change it
// together with Snapshot(), since the two must give the same headline.
app::Headline App::Headline() {
  auto [installs, pending] = installStatuses();
  (void)pending;
  bool connecting = device_->Active();
  pipeline::Status ps = pipe_->Status();
  std::optional<app::SignedOut> out = device_->SignedOut();
  bool signedOut = out.has_value();
  // A signed-out device is not paired, even if a token is still stored.
  bool paired = !signedOut && !deviceToken().empty();
  app::Headline h =
      headlineFor(paired, connecting, signedOut, ps.Logging, currentCredit(ps.ReportKey), installs,
                  behind(now_(), paired, out, ps));
  applyHeld(h, ps);
  return h;
}

app::Snapshot App::Snapshot() {
  app::Snapshot s;
  config::Config cfg;
  {
    // The lock covers only the copy of the settings; installStatuses and unusableFolders below
    // take mu_ themselves.
    std::lock_guard l(mu_);
    cfg = settings();
  }
  s.SignedOut = device_->SignedOut();
  s.AppVersion = std::string(Version());
  s.EngineVersion = std::string(session::EngineVersion);
  s.Paired = !s.SignedOut && !deviceToken().empty();
  s.AccountLabel = s.Paired ? cfg.AccountLabel : "";
  s.DeviceName = deviceName();
  s.Connect = device_->View();
  s.TokenBackend = std::string(o_.Secret->Backend());
  s.TokenBackendName = secret::Name(s.TokenBackend, hostPlatform());
  s.TokenBackendNote = tokenNote(s.TokenBackend);
  s.APIBaseURL = cfg.APIBaseURL;
  s.SiteBaseURL = cfg.SiteBaseURL;
  s.Visibility = cfg.ReportVisibility;
  s.LoggingCharacter = cfg.LoggingCharacter;
  s.KeepAddonUpdated = cfg.AddonUpdates();

  s.Pipeline = pipe_->Status();
  s.DetectedCharacter = s.Pipeline.Detected;
  // This stands when no report is open, or when the list below cannot be read.
  s.Credit = {"", "none"};
  std::tie(s.Installs, s.WatchPending) = installStatuses();
  s.UnusableFolders = unusableFolders();
  bool connecting = SignInActive(s.Connect.State);

  auto list = listReports();
  if (!list) {
    // A failed listing costs the rows and the credit, not the snapshot.
    log_.Warn("could not list the reports", {{"err", list.error()}});
  } else {
    std::set<std::string> seen;
    // Walked from the back so that the newest report comes first. If a key occurs twice, the entry
    // nearest the end is kept.
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      const state::Report& r = *it;
      if (!seen.insert(r.Key).second) continue;
      app::Credit c = creditOf(r);
      // Takes the open report's credit on the way past, which saves loading its state a second
      // time.
      if (r.Key == s.Pipeline.ReportKey) s.Credit = c;
      ReportRow row{.Key = r.Key,
                    .ReportID = r.ReportID,
                    .Zone = r.Zone,
                    .Fights = r.Fights,
                    .StartedAt = r.StartedAt,
                    .Done = r.Done,
                    .Credit = c,
                    .Uploaded = uploadedOf(r)};
      if (!r.ReportID.empty()) row.URL = cfg.SiteBaseURL + "/reports/" + r.ReportID;
      s.Reports.push_back(std::move(row));
    }
  }

  // The order matters from here: behind() needs the pairing and the pipeline, the headline needs
  // `behind`, the installs and the credit, and the held override needs the finished headline.
  s.Behind = behind(now_(), s.Paired, s.SignedOut, s.Pipeline);
  s.Headline = headlineFor(s.Paired, connecting, s.SignedOut.has_value(), s.Pipeline.Logging,
                           s.Credit, s.Installs, s.Behind);
  applyHeld(s.Headline, s.Pipeline);

  characterRows(&s);
  s.UpdateStaged = exists(updater::PendingPath(o_.Dirs.Update));
  s.UpdatedTo = updatedTo_;

  base::Time now = now_();
  int off = now.OffsetMinutes();
  addon::Status st = sync_->Status();
  if (!st.Checked.At.IsZero()) s.Checked = app::Checked{st.Checked.At.In(off)};
  s.AddonLine = copytext::AddonLine(st.SeenAt, st.SimRequestState, now);
  s.AddonNever = st.SeenAt.IsZero();
  s.AddonUpdate = addonUpdateView();
  if (s.AddonNever) {
    s.AddonHelp =
        s.AddonUpdate.HasAddon ? text("addonNoCharacterYetHelp") : text("addonNeverSyncedHelp");
  }
  s.LastSync = lastSyncView(now, st);
  if (!st.SeenAt.IsZero()) {
    base::Time seen = st.SeenAt.In(off);
    s.AddonSeenAt = seen;
    s.SimRequestState = st.SimRequestState;
    s.AddonSeenTitle = TitleTime(seen);
    s.AddonStale = copytext::AddonStale(st.SeenAt, now);
    // Set only once the addon has been seen, so it cannot replace the help for an addon that never
    // was.
    if (s.AddonStale) s.AddonHelp = text("addonStaleHelp");
  }
  return s;
}

std::string App::ReportsURL() { return o_.Settings->Settings().SiteBaseURL + "/logs"; }

// Without a usable token no request is made. On success the returned error is empty.
base::Error App::CheckNow(const base::Context& ctx) {
  bool signedOut = device_->SignedOut().has_value();
  const std::string tok = signedOut ? "" : deviceToken();
  if (tok.empty()) return MakeFault(Code::kNotPaired);
  auto checked = sync_->CheckNow(ctx, now_());
  if (!checked) {
    const base::Error& err = checked.error();
    // Tried before the general wording, so that a refused token signs the device out and reads as
    // not paired, not as a server failure. It gets the token the check was made with.
    if (signOutIfRefused(err, tok)) return MakeFault(Code::kNotPaired, err);
    log_.Warn("checking the inbox failed", {{"err", err}});
    return MakeFault(NetCode(err, Code::kServer), err);
  }
  log_.Info("checked the inbox");
  return {};
}

// Compares the running version with the one recorded at an earlier start, fills updatedTo_ if they
// differ, and records the running one.
void App::noteVersion() {
  const std::string path = platform::JoinPath(o_.Dirs.Home, "last-version");
  auto held = fileio::ReadFile(path);
  std::string was = held ? std::string(character::TrimSpace(*held)) : "";
  if (held && was == Version()) return;
  // Any different version counts, a lower one too. With no record, the tray notice's marker shows
  // that this home was used before. A record that exists but is empty or unreadable announces
  // nothing.
  bool newBuild =
      (held && !was.empty()) || (!held && platform::IsNotExist(held.error()) &&
                                 exists(platform::JoinPath(o_.Dirs.Home, "tray-notice-seen")));
  if (newBuild) updatedTo_ = std::string(Version());
  std::string line = std::string(Version()) + "\n";
  // A failed write is only logged: the start goes on, and the next one compares again.
  if (base::Error err = platform::WriteFileMode(path, line, 0600))
    log_.Warn("could not record the running version", {{"err", err}});
}

}  // namespace qv::app
