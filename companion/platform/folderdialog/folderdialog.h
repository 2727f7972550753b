// The system's folder-choosing dialog.
//
//   auto folder = platform::ChooseFolder("Choose your World of Warcraft folder");
//   if (!folder && folder.error().Is(platform::ErrDialogCancelled)) ...
//
// Shows the dialog in folder mode, with no start folder and no owner
// window, and blocks the calling thread until it closes. On Windows it is
// the shell's own dialog; on Linux that of zenity or kdialog (zenity
// first), found on PATH, and without either it fails at once with
// ErrDialogMissing.
//
// May use: base, platform/process, platform/win32.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::platform {

extern const base::Error ErrDialogCancelled;
extern const base::Error ErrDialogMissing;

// The chosen folder's path as the dialog gives it. Errors:
// ErrDialogCancelled, ErrDialogMissing, any other failure of the dialog.
base::Result<std::string> ChooseFolder(const std::string& title);

}  // namespace qv::platform
