// Asks the user for a folder with the system's folder dialog.
//
//   auto folder = picker::Pick(picker::SystemDialog(platform::FindOnPath));
//   if (!folder && folder.error().Is(picker::ErrNoDialog)) ...  // none installed
//
// The dialog is titled "Choose your World of Warcraft folder", chooses
// folders (not files), has no start folder and no owner window, and blocks
// the calling thread until it closes. Where a system's dialog is a program
// of its own (zenity or kdialog on Linux), the caller says where programs
// are found: the program hands its PATH search, a test a folder of its own.
//
// May use: base, platform/folderdialog, platform/process.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "companion/platform/folderdialog/folderdialog.h"
#include "companion/platform/process/process.h"

namespace qv::picker {

// "no folder was chosen"
extern const base::Error ErrNotChosen;
// "there is no folder dialog on this machine"
extern const base::Error ErrNoDialog;

inline constexpr const char* kTitle = "Choose your World of Warcraft folder";

// The payload of an ErrNoDialog error when the dialog is a program and
// none of the programs looked for is installed: their names, in order.
using MissingPrograms = platform::MissingPrograms;

// A folder dialog: returns the chosen path or the platform's error.
using Dialog = std::function<base::Result<std::string>(const std::string& title)>;

// The system's dialog, its programs found with `programs` (unset: none).
Dialog SystemDialog(platform::ProgramSearch programs);

// The chosen folder's path as `dialog` gives it. Errors: ErrNotChosen on
// cancel; ErrNoDialog without a dialog, with the MissingPrograms payload
// when the platform names the programs it looked for ("there is no folder
// dialog on this machine: zenity or kdialog is needed, and neither was
// found"); any other failure unchanged.
base::Result<std::string> Pick(const Dialog& dialog);

}  // namespace qv::picker
