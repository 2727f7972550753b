// Applying a staged update at start-up, and the version Apps & Features shows.
//
//   if (updater::ApplyAndRelaunch(dirs.Update, key, exe, args, cwd, log,
//                                 platform::StartDetached, releaseLock, reacquireLock))
//     return 0;   // the new build runs now
//   auto wrote = updater::SyncInstalledVersion(updater::OpenUserKey, exe, version);
//
// A staged pair (`pending`, `pending.minisig`) whose signature still
// verifies is swapped in for the running executable, whose old file stays
// beside it as `<exe>.previous`. A pair that is unsigned, fails the check or
// does not fit the way the program runs is deleted; one that failed for a
// reason of the file system stays and is tried at the next launch.
//
// Bundle branch: an executable at `<name>.app/Contents/MacOS/<exe>` takes a
// staged zip holding one `.app` folder, unpacked beside the bundle and
// swapped in for it.
//
// Single-threaded: runs on the main thread before any other thread exists.
//
// May use: base, platform/fileid, platform/filetree, platform/process, platform/registry,
// platform/shortcut, platform/syserr, client, fileio, logging.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/logging/logging.h"
#include "companion/platform/process/process.h"
#include "companion/platform/registry/registry.h"

namespace qv::updater {

// The four bytes "PK" 3 4 a zipped bundle begins with.
inline constexpr std::string_view kZipMagic{"PK\x03\x04", 4};

// The Apps & Features entry's key under the current user's hive.
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane";

// "updater: no such registry key".
extern const base::Error ErrNoSuchKey;

// platform::OpenUserKey with a missing key answered as ErrNoSuchKey.
base::Result<std::unique_ptr<platform::RegistryKey>> OpenUserKey(const std::string& path);

// Replaceable for tests: the rename every swap uses (by default the file
// system's) and the shell's icon-change notification (by default
// platform::ShellNotifyIconChange).
struct Hooks {
  std::function<base::Error(const std::string& from, const std::string& to)> rename;
  std::function<base::Error()> notifyIconChange;
};
Hooks& hooks();

// Applies a staged update. Returns whether one was applied; a staged file
// that is the running executable byte for byte is cleared and not applied.
// Errors: "the staged update has no signature: %w", Verify's, "the staged
// update is not an app bundle, but this companion runs from %s", "the
// staged update is an app bundle, but this companion is not running from
// one", "the staged update is %w" with CheckExecutable's words for a file
// that is no program of the running platform (the pair is deleted), the
// swap's
// ("stage the new binary next to the running one: %w", "write the new
// binary: %w", "make the new binary executable: %w", "move the running
// binary aside: %w", "swap in the new binary: %w[; restoring the previous
// binary also failed: %w]"), the bundle's, and the read error of `pending`.
base::Result<bool> ApplyPending(const std::string& dir, const std::string& publicKey,
                                const std::string& exe);

// ApplyPending, then (when applied) releases the lock through `release`
// and starts the new build with the same arguments and folder. Returns true
// when the new build was started: the caller ends the process at once. A
// failure is logged at WARN and the launch goes on; a failed start calls
// `reacquire`. `release` and `reacquire` may be empty.
bool ApplyAndRelaunch(const std::string& dir, const std::string& publicKey, const std::string& exe,
                      const std::vector<std::string>& args, const std::string& workDir,
                      const logging::Logger& log, const platform::DetachedStarter& start,
                      const std::function<base::Error()>& release,
                      const std::function<void()>& reacquire);

// Writes the running version as the entry's DisplayVersion when the entry
// exists, its InstallLocation is the executable's folder (by sameDir) and
// the version differs. Returns whether it wrote. Errors: the opener's (but
// ErrNoSuchKey, which is no error), the write's.
base::Result<bool> SyncInstalledVersion(const platform::KeyOpener& open, const std::string& exe,
                                        const std::string& version);

// The `.app` folder an executable lies in (`X.app/Contents/MacOS/exe`), or "".
std::string BundleRoot(const std::string& exe);

// Whether two folder paths name the same folder by Windows's path rules
// (platform::SamePath: cleaned, "\" and "/" alike, trailing separators
// aside, without regard to case); false when either is empty.
bool SameDir(const std::string& a, const std::string& b);

// Bundle ceilings: bytes in all, entries.
inline constexpr uint64_t kBundleCeiling = uint64_t{512} << 20;
inline constexpr int64_t kBundleMaxEntries = 100000;

// Unpacks a zipped bundle into `dest` and returns the unpacked `.app`
// folder. Errors: "the staged app is not a readable zip: %w", "the staged
// zip holds %q, not one app bundle", "the staged zip holds %d entries, over
// the %d ceiling", "the staged app unpacks to more than any companion could
// be", "the staged zip names %q, outside the app", "the staged zip holds
// %q, which is neither a file, a folder nor a link", "the staged zip links
// %q outside the app", "read %s from the staged zip: %w", "unpack %s: %w",
// "the staged zip is empty", the file system's.
// `ceiling` bounds the declared sizes and the bytes written alike (tests
// pass a small one).
base::Result<std::string> UnpackBundle(std::string_view zip, const std::string& dest,
                                       uint64_t ceiling = kBundleCeiling);

// The whole bundle swap (see apply.cpp).
base::Error ApplyBundle(std::string_view zip, const std::string& root, const std::string& exe);

}  // namespace qv::updater
