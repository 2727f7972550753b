// A shortcut to a program, where the desktop's menus find it, and the
// shell's notice that icons may have changed.
//
//   base::Error err = platform::CreateShortcut(link, exe, "Quorvane");
//   err = platform::ShellNotifyIconChange();    // after the executable was replaced
//
// On Windows a shell link (.lnk) written through COM: target, working
// folder (the target's), description and the target's first icon. On Linux
// a desktop entry (a .desktop file) with the same meaning. The link's
// folder is created with its parents; an existing link is overwritten.
//
// May use: base, platform/fileid, platform/syserr, platform/win32.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::platform {

// Errors on Windows: "start COM: %w", "create the shell link: HRESULT
// 0x%08X", "COM call %d: HRESULT 0x%08X" (the method's index in its
// interface table); a folder that cannot be made, as it is.
base::Error CreateShortcut(const std::string& link, const std::string& target,
                           const std::string& description);

// Tells the shell that file associations changed, so that Explorer shows
// the icon of an executable that was just replaced. On Windows this is
// SHChangeNotify of shell32.dll, which is looked up in the system folder
// only, once at start-up; whatever it answers is no error. Nothing on
// Linux. Errors: shell32.dll or its SHChangeNotify cannot be found.
base::Error ShellNotifyIconChange();

// The text of a desktop entry that starts `target` in its folder (Linux
// only).
std::string DesktopEntry(const std::string& target, const std::string& name);

}  // namespace qv::platform
