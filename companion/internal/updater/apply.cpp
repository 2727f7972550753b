// The start-up apply.
//
// ApplyPending's decision, after the pair verified:
//   bundle?  zip?   action
//   yes      yes    ApplyBundle (pair cleared on success, kept on failure)
//   yes      no     pair cleared; "not an app bundle"
//   no       yes    pair cleared; "is an app bundle"
//   no       no     a file that is no program of this platform: pair
//                   cleared, "the staged update is <what it is>, not ...";
//                   the running executable byte for byte: pair cleared,
//                   nothing applied; else applyBinary (pair cleared on
//                   success, kept on failure)
//
// applyBinary: <exe dir>/<exe base>.update-<digits>, made new (never
// through a link), is written, flushed and made 0755,
// <exe>.previous removed, exe renamed to <exe>.previous, the temporary file
// renamed to exe; a failed last rename puts <exe>.previous back.
#include "companion/internal/updater/apply.h"

#include "base/format.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/updater/executable.h"
#include "companion/internal/updater/files.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/shortcut/shortcut.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::updater {

const base::Error ErrNoSuchKey = base::Error::New("updater: no such registry key");

namespace {

base::Error osRename(const std::string& from, const std::string& to) {
  return platform::Move(from, to);
}

void clearPending(const std::string& dir) {
  (void)platform::SystemFileSystem().Remove(PendingPath(dir));
  (void)platform::SystemFileSystem().Remove(PendingPath(dir) + ".minisig");
}

// The folder of `exe` by the host's rules; its own folder when the path
// names none.
std::string exeDir(const std::string& exe) {
  std::string dir = platform::ParentDir(exe);
  return dir.empty() ? "." : dir;
}

base::Error applyBinary(std::string_view content, const std::string& exe) {
  auto staged = platform::CreateTemp(exeDir(exe), platform::BaseName(exe) + ".update-", "", 0600);
  if (!staged)
    return base::Errorf("stage the new binary next to the running one: %w", staged.error());
  const std::string tmp = staged->Path;
  platform::WritableFile& file = *staged->File;
  auto fail = [&](base::Error err) {
    (void)file.Close();
    (void)platform::SystemFileSystem().Remove(tmp);
    return err;
  };
  if (base::Error err = file.Write(content))
    return fail(base::Errorf("write the new binary: %w", err));
  // On disk before it takes the executable's name, so a power cut cannot
  // leave an empty executable behind.
  if (base::Error err = file.Sync()) return fail(base::Errorf("write the new binary: %w", err));
  if (base::Error err = file.Close()) return fail(base::Errorf("write the new binary: %w", err));
  if (base::Error err = platform::Chmod(tmp, 0755))
    return fail(base::Errorf("make the new binary executable: %w", err));
  const std::string previous = exe + ".previous";
  (void)platform::SystemFileSystem().Remove(previous);
  if (base::Error err = hooks().rename(exe, previous))
    return fail(base::Errorf("move the running binary aside: %w", err));
  if (base::Error err = hooks().rename(tmp, exe)) {
    if (base::Error back = hooks().rename(previous, exe))
      return fail(base::Errorf(
          "swap in the new binary: %w; restoring the previous binary also failed: %w", err, back));
    return fail(base::Errorf("swap in the new binary: %w", err));
  }
  return {};
}

bool sameContent(std::string_view content, const std::string& exe) {
  auto running = fileio::ReadFile(exe);
  return running && *running == content;
}

void refreshIcons(const std::string& exe, const logging::Logger& log, base::Time now) {
  if (std::string root = BundleRoot(exe); !root.empty()) {
    if (base::Error err = platform::SetModTime(root, now))
      log.Warn("the update was installed; the Dock may show the old icon until the next login",
               {{"err", err}});
  }
  if (base::Error err = hooks().notifyIconChange())
    log.Warn("the update was installed; Explorer may show the old icon until it refreshes",
             {{"err", err}});
}

}  // namespace

Hooks& hooks() {
  static Hooks h{osRename, platform::ShellNotifyIconChange};
  return h;
}

base::Result<std::unique_ptr<platform::RegistryKey>> OpenUserKey(const std::string& path) {
  auto key = platform::OpenUserKey(path);
  if (!key && key.error().Is(platform::ErrNoSuchKey)) return base::Fail(ErrNoSuchKey);
  return key;
}

std::string BundleRoot(const std::string& exe) {
  std::string macos = platform::ParentDir(platform::CleanPath(exe));
  std::string contents = platform::ParentDir(macos);
  std::string app = platform::ParentDir(contents);
  if (platform::BaseName(macos) != "MacOS" || platform::BaseName(contents) != "Contents") return "";
  if (!app.ends_with(".app")) return "";
  return app;
}

// The entry is Windows's, so are its rules: on every host a folder there
// is compared without regard to case, "\" a separator like "/".
bool SameDir(const std::string& a, const std::string& b) {
  return platform::SamePath(a, b, platform::PathStyle::kWindows);
}

base::Result<bool> ApplyPending(const std::string& dir, const std::string& publicKey,
                                const std::string& exe) {
  auto content = fileio::ReadFile(PendingPath(dir));
  if (!content) {
    if (platform::IsNotExist(content.error())) return false;
    return base::Fail(content.error());
  }
  auto sig = fileio::ReadFile(PendingPath(dir) + ".minisig");
  if (!sig) {
    clearPending(dir);
    return base::Fail(base::Errorf("the staged update has no signature: %w", sig.error()));
  }
  if (base::Error err = Verify(publicKey, *content, *sig)) {
    clearPending(dir);
    return base::Fail(err);
  }
  std::string root = BundleRoot(exe);
  bool isZip = content->starts_with(kZipMagic);
  if (!root.empty() && isZip) {
    if (base::Error err = ApplyBundle(*content, root, exe)) return base::Fail(err);
  } else if (!root.empty()) {
    clearPending(dir);
    return base::Fail(base::Errorf(
        "the staged update is not an app bundle, but this companion runs from %s", root));
  } else if (isZip) {
    clearPending(dir);
    return base::Fail(base::Error::New(
        "the staged update is an app bundle, but this companion is not running from one"));
  } else if (base::Error err = CheckExecutable(*content, HostOS(), HostArch())) {
    // Signed, but no program that starts here (a build before this check
    // staged another platform's file): never swapped in.
    clearPending(dir);
    return base::Fail(base::Errorf("the staged update is %w", err));
  } else if (sameContent(*content, exe)) {
    // A launch that ended between the swap and the clearing: this build
    // is the update already, and <exe>.previous keeps the one before it.
    clearPending(dir);
    return false;
  } else if (base::Error err = applyBinary(*content, exe)) {
    return base::Fail(err);
  }
  clearPending(dir);
  return true;
}

bool ApplyAndRelaunch(const std::string& dir, const std::string& publicKey, const std::string& exe,
                      const std::vector<std::string>& args, const std::string& workDir,
                      const logging::Logger& logger, const platform::DetachedStarter& start,
                      const std::function<base::Error()>& release,
                      const std::function<void()>& reacquire) {
  logging::Logger log = logger.With({{"component", "updater"}});
  auto applied = ApplyPending(dir, publicKey, exe);
  if (!applied) {
    log.Warn("the staged update was not installed; staying on this build",
             {{"err", applied.error()}});
    return false;
  }
  if (!*applied) return false;
  log.Info("installed the staged update; starting the new build", {{"path", exe}});
  refreshIcons(exe, log, base::Now());
  if (release) (void)release();
  if (base::Error err = start(exe, args, workDir)) {
    log.Warn("the update was installed; it starts on the next launch", {{"err", err}});
    if (reacquire) reacquire();
    return false;
  }
  return true;
}

base::Result<bool> SyncInstalledVersion(const platform::KeyOpener& open, const std::string& exe,
                                        const std::string& version) {
  auto key = open(std::string(kUninstallKey));
  if (!key) {
    if (key.error().Is(ErrNoSuchKey) || key.error().Is(platform::ErrNoSuchKey)) return false;
    return base::Fail(key.error());
  }
  struct closer {
    platform::RegistryKey* k;
    ~closer() { (void)k->Close(); }
  } close{key->get()};
  auto location = (*key)->GetString("InstallLocation");
  if (!location || !SameDir(*location, exeDir(exe))) return false;
  auto shown = (*key)->GetString("DisplayVersion");
  if (shown && *shown == version) return false;
  if (base::Error err = (*key)->SetString("DisplayVersion", version)) return base::Fail(err);
  return true;
}

}  // namespace qv::updater
