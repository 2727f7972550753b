// The folder dialog of zenity or of kdialog, whichever is installed (zenity
// first), run as a program of its own that prints the chosen folder:
//
//   zenity --file-selection --directory --title=<title>
//   kdialog --getexistingdirectory --title <title>
//
//   exit 0   the folder on standard output, ended by a line feed
//   exit 1   cancelled (or closed)
//   other    failed; its standard error says why
//
// Without either program on PATH there is no dialog (ErrDialogMissing).
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "companion/platform/folderdialog/folderdialog.h"
#include "companion/platform/process/process.h"

namespace qv::platform {

const base::Error ErrDialogCancelled = base::Error::New("the dialog was cancelled");
const base::Error ErrDialogMissing = base::Error::New("no folder dialog");

base::Result<std::string> ChooseFolder(const std::string& title) {
  std::string name = "zenity";
  std::vector<std::string> args = {"--file-selection", "--directory", "--title=" + title};
  std::string exe = FindOnPath(name);
  if (exe.empty()) {
    name = "kdialog";
    args = {"--getexistingdirectory", "--title", title};
    exe = FindOnPath(name);
  }
  if (exe.empty()) return base::Fail(ErrDialogMissing);

  base::Result<Ran> ran = RunForOutput(exe, args);
  if (!ran) return base::Fail(base::Errorf("folder dialog: %w", ran.error()));
  if (ran->ExitCode == 1) return base::Fail(ErrDialogCancelled);
  if (ran->ExitCode != 0) {
    std::string why(base::TrimASCII(ran->Errors, base::kSpaceTabCRLF));
    if (!why.empty()) why.insert(0, ": ");
    return base::Fail(
        base::Errorf("folder dialog: %s ended with exit code %d%s", name, ran->ExitCode, why));
  }
  std::string folder = std::move(ran->Output);
  if (folder.ends_with('\n')) folder.pop_back();
  if (folder.empty()) return base::Fail(ErrDialogCancelled);
  return folder;
}

}  // namespace qv::platform
