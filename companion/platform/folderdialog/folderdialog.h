// The system's folder-choosing dialog.
//
//   auto folder = platform::ChooseFolder("Choose your World of Warcraft folder",
//                                        {.Programs = platform::FindOnPath});
//   if (!folder && folder.error().Is(platform::ErrDialogCancelled)) ...
//
// Shows the dialog in folder mode, with no start folder and no owner
// window, and blocks the calling thread until it closes. On Windows it is
// the shell's own dialog. On Linux it is that of zenity or kdialog (zenity
// first), found through the caller's program search: the program searches
// its PATH, a test a folder of stand-ins. Without either it fails at once
// with ErrDialogMissing, carrying the names looked for (MissingPrograms).
//
// May use: base, platform/process, platform/win32.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/process/process.h"

namespace qv::platform {

extern const base::Error ErrDialogCancelled;
extern const base::Error ErrDialogMissing;

// The programs the dialog is shown with, in the order looked for: on
// Linux zenity, kdialog; none on Windows.
extern const std::vector<std::string> kDialogPrograms;

// How long the Linux dialog may stay open before it is closed.
inline constexpr base::Duration kDialogTimeLimit = std::chrono::minutes(10);

// The payload of the ErrDialogMissing error of a system whose dialog is a
// program and none of those looked for was found: their names, in order.
struct MissingPrograms {
  std::vector<std::string> Names;
};

struct DialogOptions {
  // Where the Linux dialog's programs are found; unset finds none. Not
  // used on Windows.
  ProgramSearch Programs;
  // How long the Linux dialog may stay open: past it the dialog is ended
  // and the call fails. Zero or less: kDialogTimeLimit. Not used on Windows,
  // whose dialog belongs to the calling thread.
  base::Duration TimeLimit{};
};

// The chosen folder's path as the dialog gives it. Errors:
// ErrDialogCancelled (the user closed it, or it gave no folder);
// ErrDialogMissing (no dialog: on Linux with a MissingPrograms payload and
// the text "no folder dialog: zenity or kdialog is needed, and neither was
// found"); "folder dialog: %s ended with exit code %d[: <its errors>]";
// "folder dialog: %s gave no answer within %s and was closed"; any other
// failure to run it.
base::Result<std::string> ChooseFolder(const std::string& title, const DialogOptions& options);

}  // namespace qv::platform
