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
// Without either program in the caller's search there is no dialog
// (ErrDialogMissing); one left open past the time limit is killed.
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "companion/platform/folderdialog/folderdialog.h"
#include "companion/platform/process/process.h"

namespace qv::platform {

const base::Error ErrDialogCancelled = base::Error::New("the dialog was cancelled");
const base::Error ErrDialogMissing = base::Error::New("no folder dialog");
const std::vector<std::string> kDialogPrograms = {"zenity", "kdialog"};

namespace {

std::vector<std::string> argsFor(const std::string& name, const std::string& title) {
  if (name == "zenity") return {"--file-selection", "--directory", "--title=" + title};
  return {"--getexistingdirectory", "--title", title};
}

}  // namespace

base::Result<std::string> ChooseFolder(const std::string& title, const DialogOptions& options) {
  std::string name, exe;
  for (const std::string& candidate : kDialogPrograms) {
    exe = options.Programs ? options.Programs(candidate) : std::string();
    if (!exe.empty()) {
      name = candidate;
      break;
    }
  }
  if (exe.empty()) {
    return base::Fail(base::Error::Typed(
        MissingPrograms{kDialogPrograms},
        base::Sprintf("%s: %s or %s is needed, and neither was found", ErrDialogMissing.Message(),
                      kDialogPrograms[0], kDialogPrograms[1]),
        ErrDialogMissing));
  }

  const base::Duration limit =
      options.TimeLimit > base::Duration::zero() ? options.TimeLimit : kDialogTimeLimit;
  base::Result<Ran> ran = RunForOutput(exe, argsFor(name, title), limit);
  if (!ran) return base::Fail(base::Errorf("folder dialog: %w", ran.error()));
  if (ran->TimedOut) {
    return base::Fail(base::Errorf("folder dialog: %s gave no answer within %s and was closed",
                                   name, base::FormatDuration(limit)));
  }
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
