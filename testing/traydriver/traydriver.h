// Drives this process's notification-area icon as the user would, for
// tests under Wine: clicks the icon, reads the menu that opens and chooses
// one of its items by its title.
//
//   ASSERT_TRUE(traydriver::WaitForIcon());
//   base::Error err = traydriver::Choose({"Ready", "Open Quorvane", "", "Quit"}, "Open Quorvane");
//
// The icon's hidden window must be served by a message loop on its own
// thread (the thread that registered the tray); call these from another.
// Built only for Windows.
//
// May use: base, platform/win32, testkit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::traydriver {

// How long these wait for the icon and its menu: a minute, since Wine on a
// busy machine can be slow to show them.
inline constexpr std::chrono::seconds kPatience{60};

// Waits until the tray's icon is in the notification area (false after
// kPatience).
bool WaitForIcon();

// Whether the notification area holds the tray's icon now.
bool IconShown();

// Clicks the icon until its menu reads `menu` (the titles top to bottom, ""
// for a separator), then chooses the item titled `title` from the keyboard.
// The tray dresses its menu on a task of its own once the icon shows, so a
// menu opened early may lack items: it is closed and opened again until it
// is whole. Errors: no icon; no menu, or not that menu, within kPatience
// (naming the titles it last read); `title` not in `menu`.
base::Error Choose(const std::vector<std::string>& menu, const std::string& title);

}  // namespace qv::traydriver
