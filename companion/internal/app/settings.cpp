// Settings, game folders, the watch's move, the tray-notice marker and the
// addon: the updater's callbacks and tick, the version lines and install
// offers, the install button and the installed-addon report.
//
// A save validates in this order: the visibility, the logging character,
// then each folder's pick; nothing is written unless all pass, and the
// settings file's `device_token` is carried over unchanged.

#include <cerrno>

#include "base/format.h"
#include "companion/internal/app/app.h"
#include "companion/internal/picker/picker.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/ui/copytext.h"

namespace qv::app {

namespace {

// Changes to the stored settings go one way: copy the current config, edit the copy under mu_, and
// hand it to persist, which saves it, searches for installs again and passes the new config to the
// pipeline. SaveSettings alone then calls retarget, which moves the log tail once mu_ is free. The
// addon half copies what it needs from installs_ under mu_ and calls the updater after releasing
// it. Its background pass is guarded by addonsBusy_, and its report to the site by the lock inside
// addonReport_.
std::optional<AddonVersionLine> familyLine(std::string_view label,
                                           const addonupdater::FamilyView& v) {
  if (!v.Ready.empty()) return AddonVersionLine{copytext::CopyVersionLine(label, v.Ready, "ready")};
  if (!v.Version.empty()) {
    return AddonVersionLine{
        copytext::CopyVersionLine(label, v.Version, v.Fresh ? "installed" : "current")};
  }
  return std::nullopt;
}

struct addonInstall {
  std::string Path;
  std::string Folder;
  addonupdater::InstallView View;
};

// Counts the installs that have the addon before building any line, because the folder prefix
// depends on the total. With two present and one absent, both present ones get "Folder: " in
// front; with one present, its lines stay bare. A data view is ignored when the addon itself is
// absent.
AddonUpdateView buildAddonView(bool enabled, bool keyed, const std::vector<addonInstall>& ins) {
  AddonUpdateView out{.Enabled = enabled};
  int present = 0;
  for (const addonInstall& in : ins) present += in.View.Addon.Present ? 1 : 0;
  for (const addonInstall& in : ins) {
    if (in.View.Addon.Present) {
      const std::pair<std::string_view, const addonupdater::FamilyView*> families[] = {
          {copytext::Text("versionAddon"), &in.View.Addon},
          {copytext::Text("versionData"), &in.View.Data}};
      for (const auto& [label, view] : families) {
        auto line = familyLine(label, *view);
        if (!line) continue;
        if (present > 1) line->Text = in.Folder + ": " + line->Text;
        out.Lines.push_back(std::move(*line));
      }
      continue;
    }
    out.Lines.push_back({copytext::CopyAddonNotFound(in.Folder), "muted"});
    // An offer carries the install's path, which comes back to InstallAddon when the button is
    // pressed. Without a key the line still says the addon is absent, but no button is offered.
    if (keyed) out.Offers.push_back({in.Path, copytext::CopyInstallAddon(in.Folder)});
  }
  out.HasAddon = present > 0;
  return out;
}

struct newest {
  std::string version;
  bool found = false;
};

// Looks for one addon folder in every install and keeps the highest version by the family's own
// ordering; on a tie the earlier install stays. The found flag is separate because an addon can be
// present with an empty version, so an empty string cannot mean absent.
newest newestInstalled(const addonupdater::Family& family, const std::string& folder,
                       const std::vector<std::string>& installs, addonupdater::Keeper& up) {
  newest out;
  for (const std::string& in : installs) {
    addonupdater::TocVersion r = up.InstalledVersion(
        platform::JoinPath(platform::JoinPath(in, "Interface"), "AddOns"), folder);
    if (!r.Found) continue;
    // The first hit is taken without a comparison, as there is no version yet to compare it with.
    if (!out.found || family.Newer(r.Version, out.version)) {
      out = {r.Version, true};
    }
  }
  return out;
}

// Compares position by position, so the same addons in another order count as different. That
// works because ScanAddons lists folders in family order, whatever the order of the installs.
bool sameAddons(const std::vector<client::InstalledAddon>& a,
                const std::vector<client::InstalledAddon>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Folder != b[i].Folder || a[i].Version != b[i].Version) return false;
  }
  return true;
}

}  // namespace

// Gives at most one entry per listed folder, however many installs hold it. Folders found nowhere
// are left out; those found without a version stay, with an empty one.
std::vector<client::InstalledAddon> ScanAddons(const std::vector<std::string>& installs,
                                               addonupdater::Keeper& addons) {
  std::vector<client::InstalledAddon> out;
  for (const addonupdater::Family& f : addonupdater::Families()) {
    for (const std::string& folder : f.Folders) {
      newest n = newestInstalled(f, folder, installs, addons);
      if (n.found) out.push_back({folder, n.version});
    }
  }
  return out;
}

// ---- Settings ----

base::Error App::SaveSettings(const Settings& s) {
  if (base::Error err = store(s)) return err;
  // Runs after store has returned and let go of mu_, since retarget takes that lock itself.
  retarget();
  return {};
}

base::Error App::store(const Settings& s) {
  std::lock_guard l(mu_);
  // All edits go to this copy, so a refusal further down leaves the live settings as they were.
  config::Config next = settings();
  next.ReportVisibility = s.Visibility;
  const auto& allowed = config::Visibilities();
  if (std::find(allowed.begin(), allowed.end(), s.Visibility) == allowed.end()) {
    return MakeFault(Code::kBadRequest,
                     base::Errorf("report visibility %q is not one of %v", s.Visibility, allowed));
  }
  // An absent list keeps the stored folders, while a present but empty one clears them.
  if (s.WoWPaths) next.WoWPaths = *s.WoWPaths;
  // Unlike the folders and the addon switch, an absent character is not kept: it clears the stored
  // one.
  next.LoggingCharacter = s.LoggingCharacter;
  if (s.KeepAddonUpdated) next.KeepAddonUpdated = *s.KeepAddonUpdated;
  if (next.LoggingCharacter && !next.LoggingCharacter->Valid()) {
    return MakeFault(Code::kBadCharacter, base::Error::New("the logging character needs a region, "
                                                           "a ruleset and a name"));
  }
  for (const std::string& folder : next.WoWPaths) {
    // The pick serves only as a check here. The folders are stored as given, whereas AddFolder
    // stores the paths of the installs it finds.
    auto picked = wow::Pick(folder);
    if (!picked) return MakeFault(Code::kNotWoWFolder, picked.error());
  }
  return persist(std::move(next));
}

// The caller must hold mu_, as installs_ is replaced here. The save comes first, so a failed write
// leaves installs_ and the pipeline on the old config.
base::Error App::persist(config::Config next) {
  if (base::Error err = o_.Settings->Save(std::move(next))) return MakeFault(Code::kSettings, err);
  installs_ = detect();
  // Reads the config back through settings(), since next has been moved from.
  pipe_->SetConfig(settings());
  return {};
}

void App::retarget() {
  std::string dir;
  {
    std::lock_guard l(mu_);
    dir = logsDir();
    // Without this test each save would restart the tail, even one that only changes the
    // visibility.
    if (dir == watching_) return;
  }
  // The watcher is swapped without holding mu_. If the pipeline refuses it, watching_ keeps the
  // old folder, so a later call sees the difference and tries again.
  if (!pipe_->SetWatch(newWatcher(dir))) return;
  std::lock_guard l(mu_);
  watching_ = dir;
  log_.Info("the tail moved to a new game folder", {{"dir", dir}});
}

// ---- Folders ----

base::Error App::PickFolder() {
  auto folder = o_.PickFolder();
  if (!folder) {
    // Cancelling the dialog is not an error: the caller gets success and nothing changes.
    if (folder.error().Is(picker::ErrNotChosen)) return {};
    if (folder.error().Is(picker::ErrNoDialog)) {
      // Said once a run: the page answers every press of the button.
      if (!noDialogLogged_.exchange(true)) {
        if (const picker::MissingPrograms* m = folder.error().As<picker::MissingPrograms>()) {
          std::string names;
          for (const std::string& n : m->Names) names += (names.empty() ? "" : ", ") + n;
          log_.Warn("no folder dialog program is installed; installing one makes Add a folder work",
                    {{"looked_for", names}, {"err", folder.error()}});
        } else {
          log_.Warn("no folder dialog can be shown", {{"err", folder.error()}});
        }
      }
      return MakeFault(Code::kNoPicker, folder.error());
    }
    log_.Warn("the folder dialog failed", {{"err", folder.error()}});
    return MakeFault(Code::kNoPicker, folder.error());
  }
  return AddFolder(*folder);
}

base::Error App::AddFolder(const std::string& folder) {
  // The pick is made before mu_ is taken, so a slow disk does not hold up other users of the lock.
  auto picked = wow::Pick(folder);
  if (!picked) return MakeFault(Code::kNotWoWFolder, picked.error());
  std::lock_guard l(mu_);
  config::Config next = settings();
  // Starts from all current installs, those found automatically included, and grows in the loop,
  // so a path that the pick names twice is stored once.
  std::set<std::string> known;
  for (const wow::Install& in : installs_) known.insert(in.Path);
  int appended = 0;
  for (const wow::Install& in : *picked) {
    if (known.count(in.Path) != 0) continue;
    next.WoWPaths.push_back(in.Path);
    known.insert(in.Path);
    ++appended;
  }
  // Refused only when nothing new was found. If a pick yields two installs and one is known, the
  // other is added and the call succeeds.
  if (appended == 0) return MakeFault(Code::kKnownFolder);
  if (base::Error err = persist(std::move(next))) return err;
  log_.Info("a game folder was added", {{"folder", folder}, {"installs", appended}});
  return {};
}

base::Error App::RemoveFolder(const std::string& path) {
  std::lock_guard l(mu_);
  config::Config next = settings();
  // Searches the stored folders by exact text, so an install that was only found automatically is
  // answered with kNotAdded.
  auto it = std::find(next.WoWPaths.begin(), next.WoWPaths.end(), path);
  if (it == next.WoWPaths.end()) return MakeFault(Code::kNotAdded);
  next.WoWPaths.erase(it);
  if (base::Error err = persist(std::move(next))) return err;
  log_.Info("a game folder was removed", {{"folder", path}});
  return {};
}

bool App::FirstClose() {
  std::lock_guard l(mu_);
  if (noticeShown_) return false;
  // Set before the disk is touched, so later calls in this run answer false even if the marker
  // could not be made.
  noticeShown_ = true;
  std::string marker = platform::JoinPath(o_.Dirs.Home, "tray-notice-seen");
  // Creating the file and testing for it are one step: success means no earlier run left a marker.
  auto made = platform::CreateNew(marker, 0600);
  if (made) {
    (void)(*made)->Close();
    return true;
  }
  // A marker that already exists ends up here and gives false. Only a not-exist error, such as a
  // missing home folder, still shows the notice.
  return platform::IsNotExist(made.error());
}

// ---- Addon ----

bool App::addonUpdatesOn() { return o_.Settings->Settings().AddonUpdates(); }

std::vector<std::string> App::installPaths() {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  for (const wow::Install& in : installs_) out.push_back(in.Path);
  return out;
}

// The exchange lets one caller turn the flag from false to true; others return while a pass is
// running.
void App::tickAddons(base::Time now) {
  if (!addons_->Due(now)) return;
  bool idle = false;
  if (!addonsBusy_.compare_exchange_strong(idle, true)) return;
  bool started = tasks_.Go([this, now] {
    addons_->Tick(tasks_.Context(), now);
    addonsBusy_.store(false);
  });
  // A refused task never reaches its own reset, so the flag is cleared here, or no later pass
  // could start.
  if (!started) addonsBusy_.store(false);
}

AddonUpdateView App::addonUpdateView() {
  std::vector<wow::Install> installs;
  bool enabled;
  {
    std::lock_guard l(mu_);
    installs = installs_;
    enabled = o_.Settings->Settings().AddonUpdates();
  }
  std::vector<addonInstall> ins;
  for (const wow::Install& in : installs) {
    wow::Activity act = wow::LastActivity(in);
    // An install with no known activity passes the zero time.
    ins.push_back({in.Path, wow::FlavorName(in.Flavor),
                   addons_->View(in.Path, act.Any ? act.At : base::Time())});
  }
  return buildAddonView(enabled, addons_->Keyed(), ins);
}

base::Error App::InstallAddon(const base::Context& ctx, const std::string& asked) {
  // The folder as the companion knows it, however the page wrote it.
  std::string path;
  bool known = false;
  {
    std::lock_guard l(mu_);
    for (const wow::Install& in : installs_) {
      // The first match wins, and its stored spelling is what the updater and the log receive.
      if (!known && platform::SamePath(in.Path, asked)) {
        path = in.Path;
        known = true;
      }
    }
  }
  if (!known) {
    return MakeFault(Code::kBadRequest, base::Error::New("that is not one of the game folders"));
  }
  base::Error err = addons_->Install(ctx, path);
  if (!err) {
    log_.Info("the addon was installed from the button", {{"install", path}});
    return {};
  }
  // The tests look through wrapped errors, so added detail does not change the code. What none of
  // them matches counts as a failed install.
  if (err.Is(addonupdater::ErrGameRunning)) return MakeFault(Code::kGameRunning, err);
  if (err.Is(addonupdater::ErrReleaseUnavailable) || err.Is(addonupdater::ErrNoRelease) ||
      err.Is(addonupdater::ErrNoKey)) {
    log_.Warn("the addon could not be fetched", {{"install", path}, {"err", err}});
    return MakeFault(Code::kAddonDownload, err);
  }
  log_.Warn("the addon could not be installed", {{"install", path}, {"err", err}});
  return MakeFault(Code::kAddonInstall, err);
}

base::Error App::reportAddons(const base::Context& ctx, base::Time now, const std::string& tok) {
  std::lock_guard l(addonReport_.mu);
  AddonReport& r = addonReport_;
  // The minute's pause holds only for a token the site has accepted a report under. Until then
  // sentTok differs and each call tries again; afterwards a scan at 0 s blocks calls up to 59 s,
  // and one at 60 s scans anew.
  if (tok == r.sentTok && !r.scanned.IsZero() && now.Sub(r.scanned) < std::chrono::seconds(60)) {
    return {};
  }
  r.scanned = now;
  std::vector<client::InstalledAddon> scan = ScanAddons(installPaths(), *addons_);
  // sentOnce tells an accepted empty list from no report at all.
  if (r.sentOnce && tok == r.sentTok && sameAddons(scan, r.sent)) return {};
  if (base::Error err = client_->ReportAddons(ctx, scan)) return err;
  // Recorded only after the site accepts, so a failed report is not mistaken for a sent one.
  r.sent = std::move(scan);
  r.sentTok = tok;
  r.sentOnce = true;
  return {};
}

}  // namespace qv::app
