// Drives this process's notification-area icon as the user would, for
// tests under Wine: clicks the icon, reads the menu that opens and chooses
// one of its items by its title.
//
//   ASSERT_TRUE(traydriver::WaitForIcon());
//   auto titles = traydriver::Choose("Open Quorvane");  // the menu's titles, "" for a separator
//
// The icon's hidden window must be served by a message loop on its own
// thread (the thread that registered the tray); call these from another.
// Built only for Windows.
//
// May use: base, platform/win32, testkit.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qv::traydriver {

// Waits up to 10 seconds until the tray's icon is in the notification area.
bool WaitForIcon();

// Whether the notification area holds the tray's icon now.
bool IconShown();

// Clicks the icon, waits for its menu and chooses the item titled `title`
// from the keyboard. Gives the menu's titles, top to bottom ("" for a
// separator). Errors: no icon, no menu within 10 seconds, no such item.
base::Result<std::vector<std::string>> Choose(const std::string& title);

}  // namespace qv::traydriver
