// The stand-ins of the Windows steps on Linux.

#include <cstdlib>

#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/internal/secret/secret.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/fileid/tree.h"
#include "companion/platform/process/process.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/shortcut/shortcut.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::install {
namespace {

// $XDG_CONFIG_HOME/autostart/quorvane-companion.desktop.
base::Result<std::string> autostartEntry() {
  std::string config;
  // A value counts only if it is an absolute path. A relative or empty XDG_CONFIG_HOME falls
  // through to HOME, so HOME=/home/u gives /home/u/.config/autostart/quorvane-companion.desktop.
  // Without either the caller gets an error, not a path relative to the working folder.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    config = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    config = std::string(h) + "/.config";
  } else {
    return base::Fail(base::Error::New("find the autostart folder: no home folder"));
  }
  return config + "/autostart/quorvane-companion.desktop";
}

// The command the setup passes: the executable in double quotes.
std::string unquote(const std::string& command) {
  // The length check keeps a lone quote from counting as both the opening and the closing one. A
  // command without a pair of quotes is returned unchanged.
  if (command.size() >= 2 && command.front() == '"' && command.back() == '"')
    return command.substr(1, command.size() - 2);
  return command;
}

// Maps the setup's steps to Linux: startup is a desktop entry in the autostart folder, and the
// uninstall entry goes through the platform's registry functions under the same key as on Windows.
// The program name decides which processes StopCompanions ends.
class LinuxSystem : public WinSystem {
 public:
  explicit LinuxSystem(std::string programName) : program_(std::move(programName)) {}

  base::Result<int64_t> CopyExe(const std::string& source, const std::string& dest) override {
    return CopyExecutable(source, dest);
  }

  base::Error CreateShortcut(const std::string& link, const std::string& target) override {
    return platform::CreateShortcut(link, target, std::string(kProductName));
  }

  base::Error DeleteStartup() override {
    auto entry = autostartEntry();
    if (!entry) return entry.error();
    return platform::RemoveTree(*entry);
  }

  base::Error DeleteUninstallEntry() override {
    return platform::DeleteUserKey(std::string(kUninstallKey));
  }

  base::Error ForgetToken() override { return secret::Keyring().Clear(); }

  // Removes whatever tree it is given and makes no check of its own. RunUninstall checks the data
  // folder before it calls this.
  base::Error Remove(const std::string& path) override { return platform::RemoveTree(path); }

  // The folder is an argument of its own, never part of the script.
  base::Error RemoveAfterExit(const std::string& folder) override {
    // Must come before the shell is started, because nothing can call the removal back afterwards.
    if (base::Error refused = CheckRemovableLater(folder, paths::SystemGetenv)) return refused;
    // "sh" fills $0 and the folder becomes $1, so the shell does not parse the name. The "--"
    // keeps a name with a leading dash from being read as an option. The three seconds give this
    // process time to exit, and starting in "/" keeps the shell's working folder out of the tree
    // it removes.
    return platform::StartDetached("/bin/sh",
                                   {"-c", "sleep 3; exec rm -rf -- \"$1\"", "sh", folder}, "/");
  }

  base::Error SetStartup(const std::string& command) override {
    auto entry = autostartEntry();
    if (!entry) return entry.error();
    // CreateShortcut takes a plain path and puts the quotes into the Exec line itself, so the
    // quotes around the command are taken off first.
    return platform::CreateShortcut(*entry, unquote(command), std::string(kProductName));
  }

  base::Error SetUninstallEntry(const Entry& entry) override { return WriteUninstallEntry(entry); }

  base::Error Start(const std::string& exe) override {
    return platform::StartDetached(exe, {}, platform::ParentDir(exe));
  }

  bool StartupEnabled() override {
    auto entry = autostartEntry();
    if (!entry) return false;
    auto st = platform::SystemFileSystem().Stat(*entry);
    // A missing entry, a failed lookup and something other than a regular file all read as not
    // enabled.
    return st && st->IsRegular;
  }

  // Only this user's processes: another user's image cannot be read, so it
  // has no path and is left alone.
  base::Error StopCompanions() override {
    auto procs = platform::ListProcesses([&](std::string_view name) { return name == program_; });
    if (!procs) return procs.error();
    std::vector<base::Error> errs;
    for (const platform::Proc& p : *procs) {
      // Skips this process, which would otherwise end itself in the middle of the setup or
      // uninstall.
      if (p.Name != program_ || p.Path.empty() || p.Pid == platform::SelfPid()) continue;
      // A result is added for successes too, and joining nothing but empty errors gives success.
      // One process that cannot be ended does not keep the others from being tried.
      errs.push_back(platform::KillProcess(p.Pid));
    }
    return base::Error::Join(std::move(errs));
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<WinSystem> SystemWinSystem(std::string programName) {
  // An empty name selects the installed program's name. A caller can pass another one to keep
  // StopCompanions away from real copies.
  return std::make_shared<LinuxSystem>(programName.empty() ? "quorvane-companion" : programName);
}

}  // namespace qv::install
