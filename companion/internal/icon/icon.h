// The tray icon for a tone.
//
//   std::string_view ico = icon::Tray("warn");   // the seal with an amber dot
//
// The four icons are compiled into the program from assets/ (drawn by
// tools/icons/make-tray-icons.sh): each holds six 32-bit PNG images of 16,
// 20, 24, 32, 40 and 48 pixels.
//
// Used by shell.
//
// May use: base.
#pragma once

#include <string_view>

namespace qv::icon {

// The ICO bytes for `tone`: "on", "warn" and "bad" have their own icon; any
// other text gets the "off" icon. The bytes are static and live as long as
// the program. A built-in icon that is missing aborts the program (the icons
// are part of the build).
std::string_view Tray(std::string_view tone);

}  // namespace qv::icon
