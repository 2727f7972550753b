// Per-user setup and uninstall: turns a downloaded executable into an
// installation for the current user, with no installer program and no
// administrator rights, and removes that installation again.
//
//   auto folders = install::WindowsFolders();
//   if (folders && install::SetupMode(self, folders->Install)) {
//     install::ShowSetup({.Mode = "setup", .System = install::SystemWinSystem(), ...});
//   }
//
// The steps run behind `WinSystem`, so that tests run them on a recording
// fake (testing/installfake). The window is a small page of the embedded
// UI (install.html), served without a token by the caller's page server on
// a loopback port and shown by the caller's `Prompter`. Log records carry
// the component "setup".
//
// Used by the entry point.
//
// May use: base, platform/fileid, platform/knownfolders, platform/process, platform/registry,
// platform/shortcut, platform/syserr, fileio, flags, localhttp, logging, paths, secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/flags/flags.h"
#include "companion/internal/localhttp/localhttp.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/paths/paths.h"

namespace qv::install {

// The per-user places of an installation.
struct Folders {
  std::string Install;    // Programs\Quorvane under the local application-data folder
  std::string StartMenu;  // the user's Start-menu Programs folder
  std::string Data;       // the data folder Home

  // quorvane-companion.exe in Install ("quorvane-companion" on Linux).
  std::string Exe() const;
  // Quorvane.lnk in StartMenu ("quorvane.desktop" on Linux).
  std::string Shortcut() const;
};

// The Apps & Features entry, one field per registry value, in this order.
struct Entry {
  std::string DisplayName;
  std::string DisplayIcon;
  std::string DisplayVersion;
  std::string Publisher;
  std::string InstallLocation;
  std::string UninstallString;
  std::string URLInfoAbout;
  uint32_t EstimatedSize = 0;  // KiB, rounded up

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The first-launch flags another platform uses; Windows parses and ignores them.
struct Finish {
  bool* Moved = nullptr;         // -installed
  bool* OpenAtLogin = nullptr;   // -open-at-login
  std::string* Eject = nullptr;  // -eject
  std::string* Trash = nullptr;  // -trash-download
};

// The system steps of a setup and an uninstall. Every operation but
// `StartupEnabled` returns an error value (none for success).
class WinSystem {
 public:
  virtual ~WinSystem() = default;
  // Copies the executable into place; gives its size in bytes.
  virtual base::Result<int64_t> CopyExe(const std::string& source, const std::string& dest) = 0;
  // Writes a shell link at `link` to `target`.
  virtual base::Error CreateShortcut(const std::string& link, const std::string& target) = 0;
  // Deletes the run-at-login value; a missing value is success.
  virtual base::Error DeleteStartup() = 0;
  // Deletes the Apps & Features key; a missing key is success.
  virtual base::Error DeleteUninstallEntry() = 0;
  // Deletes the device token from the credential store; none is success.
  virtual base::Error ForgetToken() = 0;
  // Removes a file or a whole folder tree; a missing path is success.
  virtual base::Error Remove(const std::string& path) = 0;
  // Has another process remove the folder tree a few seconds later; a
  // folder that CheckRemovableLater refuses is kept and the refusal returned.
  virtual base::Error RemoveAfterExit(const std::string& folder) = 0;
  // Writes the run-at-login value.
  virtual base::Error SetStartup(const std::string& command) = 0;
  // Writes the Apps & Features key.
  virtual base::Error SetUninstallEntry(const Entry& entry) = 0;
  // Starts the executable without waiting.
  virtual base::Error Start(const std::string& exe) = 0;
  // Whether the run-at-login value exists.
  virtual bool StartupEnabled() = 0;
  // Ends every other running companion process.
  virtual base::Error StopCompanions() = 0;
};

// The system's steps. On Windows: taskkill, the registry, a shell link, the
// command interpreter for the late removal. On Linux their stand-ins:
// desktop entries for the shortcut and for start at login
// ($XDG_CONFIG_HOME/autostart), the file-backed registry, a /proc walk over
// this user's processes named exactly `programName`, and sh for the late
// removal.
std::shared_ptr<WinSystem> SystemWinSystem(std::string programName = "");

// Copies `source` to `dest` through "<dest>.new" and a rename retried up to
// 30 times 100 ms apart (an ended companion may hold its file a moment);
// gives the size. The ".new" file never stays behind.
base::Result<int64_t> CopyExecutable(const std::string& source, const std::string& dest,
                                     base::Duration retryEvery = std::chrono::milliseconds(100));

// The Apps & Features key of the current user.
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane";

// Writes `entry` into kUninstallKey (created when missing): the seven text
// fields, then NoModify 1, NoRepair 1 and EstimatedSize as numbers. The
// first failure is returned; the key is closed in every case.
base::Error WriteUninstallEntry(const Entry& entry);

// The prompt window as the setup drives it, from any thread, also after the
// prompter has returned (it then does nothing).
class Window {
 public:
  virtual ~Window() = default;
  // Ends the window.
  virtual void Close() = 0;
  // Runs `script` in the window's page.
  virtual void Eval(const std::string& script) = 0;
};

// A function bound into the page: given its arguments as a JSON array,
// gives its result as JSON text.
using PageFunction = std::function<std::string(const std::string& argsJson)>;
// Given the window (which the run keeps), the page functions to bind, by name.
using Binder =
    std::function<std::map<std::string, PageFunction>(const std::shared_ptr<Window>& window)>;

// One file of the embedded page tree: its bytes and content type.
struct PageFile {
  std::string_view Content;
  std::string ContentType;
};
// Looks a path of the page tree up ("install.html", "fonts/x.woff2").
using PageFiles = std::function<std::optional<PageFile>(std::string_view path)>;

// A request to the window's page server (its method as sent, its path
// percent-decoded and without the query, its headers and body) and the
// server's answer: the loopback server's own records.
using PageRequest = localhttp::Request;
using PageAnswer = localhttp::Response;
// Answers the page's requests, on the page server's threads, concurrently.
using PageHandler = std::function<PageAnswer(const PageRequest&)>;
// A prompter's own answers on the page server, asked first for every
// request; nullopt for the requests it leaves to the page's files.
using PageRoute = std::function<std::optional<PageAnswer>(const PageRequest&)>;
// Installs a prompter's route on the page server; an empty one removes it.
using PageRouter = std::function<void(PageRoute route)>;
// Shows the page at `url`, binds the functions and returns when the window
// has ended; an error when showing failed. A prompter that shows the page
// in the browser carries the page's calls over the page server through
// `router`, and removes its route before it returns.
using Prompter = std::function<base::Error(const std::string& url, const Binder& bind,
                                           const PageRouter& router)>;

// A page server that runs; it stops when destroyed.
class PageServer {
 public:
  virtual ~PageServer() = default;
  // Where it listens: "127.0.0.1:<port>".
  virtual std::string Address() const = 0;
};
// Starts a page server on 127.0.0.1 at a port the system picks, answering
// every request with `handler`. Errors: the listener's.
using ServePages = std::function<base::Result<std::unique_ptr<PageServer>>(PageHandler handler)>;

// Progress of a run: the step's number (from 1), the step count, its key.
using Progress = std::function<void(int step, int count, std::string_view key)>;

struct SetupOptions {
  std::string Mode;  // "setup" or "uninstall"
  std::shared_ptr<WinSystem> System;
  install::Folders Folders;
  std::string Self;  // the running executable, links resolved
  std::string Version;
  logging::Logger Log;
  Prompter Prompt;
  // The embedded page tree the window's page server serves.
  PageFiles Files;
  // Starts the window's page server (the program's loopback server); it is
  // stopped once the window has ended.
  install::ServePages ServePages;
  // How long a successful setup stays on screen at the least, from the press.
  base::Duration MinSetupShown = std::chrono::milliseconds(1200);
  // How long the uninstall's finished state stays on screen.
  base::Duration UninstallDoneShown = std::chrono::milliseconds(1500);
  // Waits; replaced in tests.
  std::function<void(base::Duration)> Sleep;
};

// The product name, the publisher and the site's home address (build settings).
extern const std::string_view kProductName;
extern const std::string_view kPublisher;
extern const std::string_view kAboutURL;

// Whether the executable at `exe` is a setup download: its file name
// contains "setup" in any case, and its folder is not `installFolder`
// (both cleaned, compared without regard to case).
bool SetupMode(const std::string& exe, const std::string& installFolder);

// The current user's folders: on Windows the local application-data and
// Programs known folders, on Linux their XDG counterparts; then Home.
// Errors: "find the local app data folder: %w", "find the Start menu
// folder: %w", Home's own error.
base::Result<Folders> WindowsFolders(const paths::Getenv& getenv = paths::SystemGetenv);

// Registers -installed, -open-at-login, -eject and -trash-download.
Finish RegisterFlags(flags::FlagSet& set);

// The Apps & Features entry of the installed executable.
Entry NewEntry(const std::string& exe, const std::string& version, int64_t sizeBytes);

// The setup steps: stop, copy, shortcut, register, start. A failure
// returns at once; what was done stays done.
base::Error RunSetup(WinSystem& sys, const Folders& folders, bool startWithWindows,
                     const std::string& self, const std::string& version, const Progress& progress,
                     const logging::Logger& log);

// The uninstall steps: stop, remove. Every removal is attempted; their
// failures are joined, one per line. The data folder is removed only when
// it is not a file-system root, the user's home or profile folder, nor a
// parent of one (`getenv` gives HOME and USERPROFILE); otherwise it is
// kept and the refusal is one of the joined errors.
base::Error RunUninstall(WinSystem& sys, const Folders& folders, bool keepSettings,
                         const Progress& progress, const logging::Logger& log,
                         const paths::Getenv& getenv = paths::SystemGetenv);

// Shows the window for the options' Mode and returns when it has ended.
// Errors: "listen for the install window: %w"; the prompter's error.
base::Error ShowSetup(const SetupOptions& options);

// Why the data folder `data` must not be removed; no error when it may.
base::Error CheckRemovableData(const std::string& data, const paths::Getenv& getenv);

// Why `RemoveAfterExit` must not remove `folder`: the root of a drive, the
// user's home or profile folder (HOME, USERPROFILE) or a folder above one.
// No error when it may.
base::Error CheckRemovableLater(const std::string& folder, const paths::Getenv& getenv);

}  // namespace qv::install
