// The setup and uninstall runs, their step tables, the Apps & Features
// entry and the setup-download test.
#include <algorithm>
#include <span>

#include "base/ascii.h"
#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::install {
namespace {

// The order must match the order in which RunSetup reports, because the numbers the user sees come
// from the position here: "copy" is at index 1 of five, so it is reported as 2 of 5. A step
// reported under a key that is not in the table passes in silence, so a new step needs its key
// here as well.
constexpr std::string_view kSetupSteps[] = {"stop", "copy", "shortcut", "register", "start"};
constexpr std::string_view kUninstallSteps[] = {"stop", "remove"};

// Reports a key of a step table to the progress function: its number
// from 1, the table's length and the key. Unknown keys report nothing.
class Stepper {
 public:
  Stepper(std::span<const std::string_view> steps, const Progress& progress)
      : steps_(steps), progress_(progress) {}
  void Report(std::string_view key) const {
    auto it = std::find(steps_.begin(), steps_.end(), key);
    if (it == steps_.end() || !progress_) return;
    progress_(static_cast<int>(it - steps_.begin()) + 1, static_cast<int>(steps_.size()), key);
  }

 private:
  std::span<const std::string_view> steps_;
  // Held by reference, so the function must outlive the Stepper. The runs below meet this by
  // building the Stepper on the stack from their own parameter.
  const Progress& progress_;
};

// The setup and its Apps & Features entry are Windows's: their paths are
// split and compared by its rules on every host (either separator serves,
// case does not count).
constexpr platform::PathStyle kSetupPaths = platform::PathStyle::kWindows;

}  // namespace

const std::string_view kProductName = "Quorvane";
const std::string_view kPublisher = QV_PUBLISHER;
const std::string_view kAboutURL = QV_ABOUT_URL;

#ifdef _WIN32
constexpr std::string_view kExeName = "quorvane-companion.exe";
constexpr std::string_view kShortcutName = "Quorvane.lnk";
#else
// Elsewhere the program has no extension and the menu reads desktop entries.
constexpr std::string_view kExeName = "quorvane-companion";
constexpr std::string_view kShortcutName = "quorvane.desktop";
#endif

std::string Folders::Exe() const { return platform::JoinPath(Install, kExeName); }
std::string Folders::Shortcut() const { return platform::JoinPath(StartMenu, kShortcutName); }

// Two conditions must hold: the file name contains "setup" in any letter case, and the file does
// not already lie in the install folder. Quorvane-Setup.exe in a downloads folder gives true. A
// setup.exe inside the install folder gives false, so a copy that is already in place does not set
// itself up again.
bool SetupMode(const std::string& exe, const std::string& installFolder) {
  if (base::LowerASCII(platform::BaseName(exe, kSetupPaths)).find("setup") == std::string::npos)
    return false;
  return !platform::SamePath(platform::ParentDir(exe, kSetupPaths), installFolder, kSetupPaths);
}

// The returned members refer to values that the flag set fills in when it parses, so dereference
// them after Parse and not before.
Finish RegisterFlags(flags::FlagSet& set) {
  Finish f;
  f.Moved = set.Bool("installed", false, "set by the first launch after it installs the app");
  f.OpenAtLogin = set.Bool("open-at-login", false, "with -installed: open the app at login");
  f.Eject = set.String("eject", "", "with -installed: the disk image volume to eject");
  f.Trash = set.String("trash-download", "", "with -installed: the download to put in the Trash");
  return f;
}

Entry NewEntry(const std::string& exe, const std::string& version, int64_t sizeBytes) {
  Entry e;
  e.DisplayName = kProductName;
  e.DisplayIcon = exe;
  e.DisplayVersion = version;
  e.Publisher = kPublisher;
  e.InstallLocation = platform::ParentDir(exe, kSetupPaths);
  // The path is quoted because it may hold spaces. Without the quotes the command would break
  // apart at the first one.
  e.UninstallString = "\"" + exe + "\" -uninstall";
  e.URLInfoAbout = kAboutURL;
  // Rounds up to whole KiB, and a negative size counts as zero. 1024 bytes give 2047 / 1024 = 1,
  // 1025 bytes give 2048 / 1024 = 2, and 0 stays 0.
  int64_t kib = (std::max<int64_t>(sizeBytes, 0) + 1023) / 1024;
  // The clamp comes before the cast, since a larger value would wrap round in 32 bits and show a
  // small size.
  e.EstimatedSize = static_cast<uint32_t>(std::min<int64_t>(kib, UINT32_MAX));
  return e;
}

// Runs the steps in table order and returns at the first failure, with an error that names the
// step. Steps already done are not undone. The one exception is stopping running copies, where a
// failure is logged and the setup goes on.
base::Error RunSetup(WinSystem& sys, const Folders& folders, bool startWithWindows,
                     const std::string& self, const std::string& version, const Progress& progress,
                     const logging::Logger& log) {
  Stepper step(kSetupSteps, progress);
  step.Report("stop");
  if (base::Error err = sys.StopCompanions()) {
    log.Warn("could not stop a running companion", {{"err", err}});
  }
  step.Report("copy");
  auto size = sys.CopyExe(self, folders.Exe());
  if (!size) return base::Errorf("copy the companion to %s: %w", folders.Install, size.error());
  step.Report("shortcut");
  if (base::Error err = sys.CreateShortcut(folders.Shortcut(), folders.Exe())) {
    return base::Errorf("add the Start menu shortcut: %w", err);
  }
  step.Report("register");
  if (base::Error err = sys.SetUninstallEntry(NewEntry(folders.Exe(), version, *size))) {
    return base::Errorf("add the Apps & Features entry: %w", err);
  }
  // The choice is applied both ways: when it is off, a startup entry left by an earlier setup is
  // deleted. The command is passed in quotes so that a path with spaces stays one argument.
  base::Error startup =
      startWithWindows ? sys.SetStartup("\"" + folders.Exe() + "\"") : sys.DeleteStartup();
  if (startup) return base::Errorf("set Start with Windows: %w", startup);
  step.Report("start");
  // Starts the copy in the install folder, not the file the setup runs from, so it has to come
  // after the copy.
  if (base::Error err = sys.Start(folders.Exe())) {
    return base::Errorf("start the installed companion: %w", err);
  }
  log.Info("installed the companion",
           {{"to", folders.Exe()}, {"version", version}, {"startup", startWithWindows}});
  return {};
}

// Unlike the setup, this goes on after a failure, so one locked item does not leave the rest
// behind. The errors are gathered and returned as one. With keepSettings both the data folder and
// the device token stay.
base::Error RunUninstall(WinSystem& sys, const Folders& folders, bool keepSettings,
                         const Progress& progress, const logging::Logger& log,
                         const paths::Getenv& getenv) {
  Stepper step(kUninstallSteps, progress);
  step.Report("stop");
  if (base::Error err = sys.StopCompanions()) {
    log.Warn("could not stop a running companion", {{"err", err}});
  }
  step.Report("remove");
  std::vector<base::Error> failed;
  // Drops empty results, so an empty list at the end means that nothing failed.
  auto keep = [&failed](base::Error err) {
    if (err) failed.push_back(std::move(err));
  };
  keep(sys.DeleteStartup());
  keep(sys.Remove(folders.Shortcut()));
  keep(sys.DeleteUninstallEntry());
  if (!keepSettings) {
    // The data folder is checked before the recursive removal. A refusal becomes one of the run's
    // errors, and the token and the install folder are still dealt with.
    if (base::Error refused = CheckRemovableData(folders.Data, getenv)) {
      keep(std::move(refused));
    } else {
      keep(sys.Remove(folders.Data));
    }
    keep(sys.ForgetToken());
  }
  // Comes last and is only scheduled here, because the uninstall command runs the program from
  // this very folder. Success means that the later removal was started, not that the folder is
  // gone.
  keep(sys.RemoveAfterExit(folders.Install));
  if (!failed.empty()) return base::Error::Join(std::move(failed));
  log.Info("removed the companion", {{"kept settings", keepSettings}});
  return {};
}

}  // namespace qv::install
