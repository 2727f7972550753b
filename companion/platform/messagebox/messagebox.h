// A message box that tells the user why the program ends, for the
// failures that come before any window or page of the program is up.
//
//   platform::ErrorBox box = platform::ShowErrorBox;   // or a fake in tests
//   box("Quorvane", "Quorvane could not read its settings file ...");
//
// On Windows the system's modal box (an error icon and one OK button, in
// the foreground), which returns when the user closes it. Elsewhere there
// is no such box: nothing is shown, and the caller's standard error and
// log carry the words alone.
//
// May use: base, platform/win32.
#pragma once

#include <functional>
#include <string>

namespace qv::platform {

// Shows `text` under `title` and waits until the user closes it. Returns
// whether a box was shown.
using ErrorBox = std::function<bool(const std::string& title, const std::string& text)>;

bool ShowErrorBox(const std::string& title, const std::string& text);

}  // namespace qv::platform
