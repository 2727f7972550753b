// Asks the user for a folder with the system's folder dialog.
//
//   auto folder = picker::Pick();
//   if (!folder && folder.error().Is(picker::ErrNoDialog)) ...  // none installed
//
// The dialog is titled "Choose your World of Warcraft folder", chooses
// folders (not files), has no start folder and no owner window, and blocks
// the calling thread until it closes.
//
// May use: base, platform/folderdialog.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace qv::picker {

// "no folder was chosen"
extern const base::Error ErrNotChosen;
// "there is no folder dialog on this machine"
extern const base::Error ErrNoDialog;

inline constexpr const char* kTitle = "Choose your World of Warcraft folder";

// The system dialog, replaceable in tests: returns the chosen path or the
// platform's error.
using Dialog = std::function<base::Result<std::string>(const std::string& title)>;

// The chosen folder's path as the dialog gives it. Errors: ErrNotChosen on
// cancel, ErrNoDialog without a dialog, any other failure unchanged.
base::Result<std::string> Pick(const Dialog& dialog = {});

}  // namespace qv::picker
