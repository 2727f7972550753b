// An icon in the notification area with a menu.
//
//   auto tray = platform::NewTray();
//   tray->Register([&] {                 // once the icon exists, on its own task
//     tray->SetIcon(icon::Tray("on"));
//     tray->AddItem("Quit", "Stop and quit", [&] { ... });
//   }, [] {});
//   ...
//   tray->Quit();                        // removes the icon
//
// The menu opens on a left or right click of the icon. On Windows the
// icon's hidden window belongs to the thread that calls `Register`, and its
// messages are served by whatever message loop runs on that thread; the
// icon comes back when the taskbar is re-created. Linux has no notification
// area the companion uses: registering fails, so `ready` never runs.
//
// Every call but `Register` may be made from any thread.
//
// May use: base, platform/win32.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::platform {

class Tray {
 public:
  // Removes the icon when it still exists and waits for the ready task.
  virtual ~Tray() = default;
  // Adds the icon. `ready` runs on a separate task once the icon exists;
  // `exit` runs when the icon has been removed. Errors: no icon could be
  // added (then `ready` never runs).
  virtual base::Error Register(std::function<void()> ready, std::function<void()> exit) = 0;
  // Sets the icon from the bytes of an ICO file.
  virtual void SetIcon(std::string_view ico) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // Adds a menu item at the bottom; `onClick` runs on a task of the tray's
  // each time the user chooses it. Returns the item's number.
  virtual int AddItem(const std::string& title, const std::string& tooltip,
                      std::function<void()> onClick) = 0;
  virtual void Disable(int item) = 0;
  virtual void SetTitle(int item, const std::string& title) = 0;
  virtual void AddSeparator() = 0;
  // Removes the icon. Harmless when repeated.
  virtual void Quit() = 0;
};

// The system's notification area.
std::unique_ptr<Tray> NewTray();

}  // namespace qv::platform
