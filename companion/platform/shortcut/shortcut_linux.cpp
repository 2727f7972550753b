/*
 * Writes the desktop entry to a temporary file first and then renames it over the link, so that a
 * reader finds either the old entry or the whole new one.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "companion/platform/shortcut/shortcut.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

base::Error CreateShortcut(const std::string& link, const std::string& target,
                           const std::string& description) {
  std::filesystem::path path(link);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return PathError("mkdir", path.parent_path().string(), ec.value());
  std::string tmp = link + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << DesktopEntry(target, description);
    // Buffered text reaches the file here, so that a failed write shows in the check below.
    out.flush();
    if (!out) return PathError("write", tmp, errno != 0 ? errno : EIO);
  }
  std::filesystem::rename(tmp, link, ec);
  if (ec) {
    // A failed rename leaves no temporary file beside the link.
    std::filesystem::remove(tmp);
    return PathError("rename", tmp, ec.value());
  }
  return {};
}

// Desktops here read a replaced program's icon afresh: nothing to tell.
base::Error ShellNotifyIconChange() { return {}; }

}  // namespace qv::platform
