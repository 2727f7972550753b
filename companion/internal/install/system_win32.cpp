// The setup's steps on Windows.

#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/internal/secret/secret.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/fileid/tree.h"
#include "companion/platform/process/process.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/shortcut/shortcut.h"

namespace qv::install {
namespace {

// The current user's Run key: Windows runs the commands stored in its values when that user logs
// in.
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Setting, deleting and querying the startup must use the same value name. After a rename, the
// value of an existing installation would no longer be found or removed.
constexpr char kRunValue[] = "Quorvane";

// Carries out the setup's steps through the user's registry, the system's own programs and the
// credential store. Registry work here follows one pattern: open or create the key, do one
// operation, close the key, and return the operation's error ahead of the closing one.
class Win32System : public WinSystem {
 public:
  explicit Win32System(std::string programName) : program_(std::move(programName)) {}

  base::Result<int64_t> CopyExe(const std::string& source, const std::string& dest) override {
    return CopyExecutable(source, dest);
  }

  base::Error CreateShortcut(const std::string& link, const std::string& target) override {
    return platform::CreateShortcut(link, target, std::string(kProductName));
  }

  base::Error DeleteStartup() override {
    auto key = platform::OpenUserKey(kRunKey);
    // Without a Run key there is no startup value to delete, which counts as success. Other errors
    // are passed on.
    if (!key) return key.error().Is(platform::ErrNoSuchKey) ? base::Error() : key.error();
    base::Error err = (*key)->DeleteValue(kRunValue);
    base::Error closed = (*key)->Close();
    return err ? err : closed;
  }

  base::Error DeleteUninstallEntry() override {
    return platform::DeleteUserKey(std::string(kUninstallKey));
  }

  base::Error ForgetToken() override { return secret::Keyring().Clear(); }

  base::Error Remove(const std::string& path) override { return platform::RemoveTree(path); }

  // The folder goes inside the interpreter's command line, so characters
  // that line would read as its own are refused.
  base::Error RemoveAfterExit(const std::string& folder) override {
    // The check for roots and the home folder comes first, since the command below removes the
    // tree without asking.
    if (base::Error refused = CheckRemovableLater(folder, paths::SystemGetenv)) return refused;
    // The folder stands between quotes in the command line, so a quote in its name would end the
    // argument early. The interpreter expands %NAME% even inside quotes, which could turn the path
    // into another one.
    if (folder.find_first_of("%\"") != std::string::npos)
      return base::Errorf("remove %s later: the folder's name holds %% or \"", folder);
    // The interpreter starts in the temporary folder, because Windows does not remove a folder
    // that is a process's working folder.
    std::string temp = platform::TempDir();
    // Four pings to the local machine go out about a second apart, which gives this process
    // roughly three seconds to exit. The single & runs rmdir whatever ping returns, /s takes the
    // whole tree and /q suppresses the question. Success means that the interpreter was started.
    return platform::StartHiddenCommandLine(
        platform::SystemProgram("cmd.exe"),
        "cmd.exe /c ping -n 4 127.0.0.1 >nul & rmdir /s /q \"" + folder + "\"", temp);
  }

  base::Error SetStartup(const std::string& command) override {
    auto key = platform::CreateUserKey(kRunKey);
    if (!key) return key.error();
    // The command is stored with its quotes, since Windows reads the value as a command line and a
    // path may hold spaces.
    base::Error err = (*key)->SetString(kRunValue, command);
    base::Error closed = (*key)->Close();
    return err ? err : closed;
  }

  base::Error SetUninstallEntry(const Entry& entry) override { return WriteUninstallEntry(entry); }

  base::Error Start(const std::string& exe) override {
    return platform::StartDetached(exe, {}, platform::ParentDir(exe));
  }

  bool StartupEnabled() override {
    auto key = platform::OpenUserKey(kRunKey);
    if (!key) return false;
    // Any readable text under the name counts as enabled. The command is not compared with the
    // installed path.
    bool enabled = static_cast<bool>((*key)->GetString(kRunValue));
    (void)(*key)->Close();
    return enabled;
  }

  // Every other copy of the companion, by force; this process is spared.
  base::Error StopCompanions() override {
    // /IM picks processes by image name and /F ends them without asking. The filter leaves out
    // this process id, so a setup or uninstall running under the same name does not end itself.
    auto code = platform::RunHidden(
        platform::SystemProgram("taskkill.exe"),
        {"/F", "/IM", program_, "/FI", "PID ne " + std::to_string(platform::SelfPid())});
    // An error here means that taskkill gave no exit code. Its own failures arrive as a code and
    // are judged next.
    if (!code) return code.error();
    if (*code != 0 && *code != 128)  // 128: no such process
      return base::Errorf("stop the running companions: taskkill ended with %d", *code);
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<WinSystem> SystemWinSystem(std::string programName) {
  // An empty name selects the installed program's file name, with the extension that taskkill's
  // image name needs.
  return std::make_shared<Win32System>(programName.empty() ? "quorvane-companion.exe"
                                                           : programName);
}

}  // namespace qv::install
