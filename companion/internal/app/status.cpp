// The status snapshot and the headline, built fresh on every call from
// short reads under the service lock; nothing is cached across calls.
//
// The headline is the first matching row of:
//   1 connecting (a sign-in runs, not paired)   6 logging, credited
//   2 signed out by the site                    7 logging, unmatched
//   3 paired, no install                        8 logging, nobody yet
//   4 paired, advanced logging off             9 logging, other credit
//   5 paired, not logging ("ready")            10 not connected
// then the held override: a logging headline with a retrying upload turns
// "warn", and an "on" title becomes "Logging · an upload is retrying".

#include <cerrno>

#include "base/format.h"
#include "companion/internal/app/app.h"
#include "companion/internal/character/character.h"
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

void applyHeld(app::Headline& h, const pipeline::Status& st) {
  if (h.Key != "logging" || !st.Held) return;
  if (h.Tone == "on")
    h.Title = text("headlineLoggingTitle") + text("joint") + text("headlineLoggingHeld");
  h.Tone = "warn";
}

}  // namespace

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
    if (auto adv = in.AdvancedLogging()) {
      s.Advanced = *adv;
      s.AdvancedKnown = true;
    }
    out.push_back(std::move(s));
  }
  return {std::move(out), should != watching};
}

app::Headline App::headlineFor(bool paired, bool connecting, bool signedOut, bool logging,
                               const app::Credit& credit, const std::vector<InstallStatus>& st) {
  if (connecting && !paired) {
    return {"connecting", "off", text("headlineConnectingTitle"), text("headlineConnectingSub"),
            HeadlineAction{text("headlineConnectingButton"), "device"}};
  }
  if (signedOut) {
    return {"signed_out", "bad", text("headlineSignedOutTitle"), text("headlineSignedOutSub"),
            HeadlineAction{text("signIn"), "device"}};
  }
  if (paired) {
    if (st.empty()) {
      return {"no_folder", "bad", text("headlineNoFolderTitle"), text("headlineNoFolderSub"),
              HeadlineAction{text("headlineNoFolderButton"), "settings"}};
    }
    bool anyWatched = false;
    for (const InstallStatus& s : st) anyWatched = anyWatched || s.Watching;
    for (const InstallStatus& s : st) {
      bool examined = anyWatched ? s.Watching : s.Added;
      if (examined && s.AdvancedKnown && !s.Advanced) {
        return {"advanced_off", "warn", text("headlineAdvancedOffTitle"),
                text("headlineAdvancedOffSub") + " " + text("headlineAdvancedHow"), std::nullopt};
      }
    }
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
  return {"not_connected", "bad", text("headlineNotConnectedTitle"),
          text("headlineNotConnectedSub"), HeadlineAction{text("signIn"), "device"}};
}

app::Credit App::creditOf(const state::Report& r) {
  if (r.LoggingCharacter && !r.LoggingCharacter->Name.empty()) {
    return {copytext::SpacedName(r.LoggingCharacter->Name), "credited"};
  }
  if (r.Auto && !r.DetectedName.empty()) return {copytext::SpacedName(r.DetectedName), "unmatched"};
  return {"", "none"};
}

app::Credit App::currentCredit(const std::string& key) {
  if (key.empty()) return {"", "none"};
  auto r = loadReport(key);
  if (!r) return {"", "none"};
  return creditOf(*r);
}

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
  if (!st.Refusal.empty() && st.RefusedAt.After(st.SentAt)) {
    return {.State = "refused", .Line = copytext::CopySiteRefused(st.Refusal)};
  }
  if (st.SentAt.IsZero()) {
    if (addonInstalled()) return {.State = "none", .Line = text("addonNoCharactersSent")};
    return {.State = "absent"};
  }
  base::Time at = st.SentAt.In(now.OffsetMinutes());
  return {.State = "sent", .Count = st.SentCount, .At = at, .Title = TitleTime(at)};
}

app::Headline App::Headline() {
  auto [installs, pending] = installStatuses();
  (void)pending;
  bool connecting = device_->Active();
  pipeline::Status ps = pipe_->Status();
  bool signedOut = device_->SignedOut().has_value();
  bool paired = !signedOut && !deviceToken().empty();
  app::Headline h =
      headlineFor(paired, connecting, signedOut, ps.Logging, currentCredit(ps.ReportKey), installs);
  applyHeld(h, ps);
  return h;
}

app::Snapshot App::Snapshot() {
  app::Snapshot s;
  config::Config cfg;
  {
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
  s.TokenBackendName = s.TokenBackend == secret::kFile ? text("secretFile") : text("secretWindows");
  s.TokenBackendNote = tokenNote(s.TokenBackend);
  s.APIBaseURL = cfg.APIBaseURL;
  s.SiteBaseURL = cfg.SiteBaseURL;
  s.Visibility = cfg.ReportVisibility;
  s.LoggingCharacter = cfg.LoggingCharacter;
  s.KeepAddonUpdated = cfg.AddonUpdates();

  s.Pipeline = pipe_->Status();
  s.DetectedCharacter = s.Pipeline.Detected;
  s.Credit = {"", "none"};
  std::tie(s.Installs, s.WatchPending) = installStatuses();
  bool connecting = SignInActive(s.Connect.State);

  auto list = listReports();
  if (!list) {
    log_.Warn("could not list the reports", {{"err", list.error()}});
  } else {
    std::set<std::string> seen;
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      const state::Report& r = *it;
      if (!seen.insert(r.Key).second) continue;
      app::Credit c = creditOf(r);
      if (r.Key == s.Pipeline.ReportKey) s.Credit = c;
      ReportRow row{.Key = r.Key,
                    .ReportID = r.ReportID,
                    .Zone = r.Zone,
                    .Fights = r.Fights,
                    .StartedAt = r.StartedAt,
                    .Done = r.Done,
                    .Credit = c};
      if (!r.ReportID.empty()) row.URL = cfg.SiteBaseURL + "/reports/" + r.ReportID;
      s.Reports.push_back(std::move(row));
    }
  }

  s.Headline = headlineFor(s.Paired, connecting, s.SignedOut.has_value(), s.Pipeline.Logging,
                           s.Credit, s.Installs);
  applyHeld(s.Headline, s.Pipeline);

  for (const std::string& p : savedVariables()) {
    auto exports = exports_->Exports(p);
    if (!exports || !*exports) continue;
    s.Characters.insert(s.Characters.end(), (*exports)->begin(), (*exports)->end());
  }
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
    if (s.AddonStale) s.AddonHelp = text("addonStaleHelp");
  }
  return s;
}

std::string App::ReportsURL() { return o_.Settings->Settings().SiteBaseURL + "/logs"; }

base::Error App::CheckNow(const base::Context& ctx) {
  bool signedOut = device_->SignedOut().has_value();
  const std::string tok = signedOut ? "" : deviceToken();
  if (tok.empty()) return MakeFault(Code::kNotPaired);
  auto checked = sync_->CheckNow(ctx, now_());
  if (!checked) {
    const base::Error& err = checked.error();
    if (signOutIfRefused(err, tok)) return MakeFault(Code::kNotPaired, err);
    log_.Warn("checking the inbox failed", {{"err", err}});
    return MakeFault(NetCode(err, Code::kServer), err);
  }
  log_.Info("checked the inbox");
  return {};
}

void App::noteVersion() {
  const std::string path = platform::JoinPath(o_.Dirs.Home, "last-version");
  auto held = fileio::ReadFile(path);
  std::string was = held ? std::string(character::TrimSpace(*held)) : "";
  if (held && was == Version()) return;
  bool newBuild =
      (held && !was.empty()) || (!held && platform::IsNotExist(held.error()) &&
                                 exists(platform::JoinPath(o_.Dirs.Home, "tray-notice-seen")));
  if (newBuild) updatedTo_ = std::string(Version());
  std::string line = std::string(Version()) + "\n";
  if (base::Error err = platform::WriteFileMode(path, line, 0600))
    log_.Warn("could not record the running version", {{"err", err}});
}

}  // namespace qv::app
