/*
 * Maps a tone to a fixed file name and looks that up among the embedded files, returning a view of
 * the bytes without copying them.
 */
#include "companion/internal/icon/icon.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "base/embed.h"

namespace qv::icon {

std::span<const base::EmbeddedFile> embeddedIcons();

namespace {

std::string_view find(std::string_view name) {
  for (const base::EmbeddedFile& file : embeddedIcons()) {
    if (file.Name == name) return file.Bytes;
  }
  // A string view need not end in a null byte, so its length is passed along.
  std::fprintf(stderr, "icon: the built-in icon %.*s is missing\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

}  // namespace

std::string_view Tray(std::string_view tone) {
  if (tone == "on") return find("seal-tray-on.ico");
  if (tone == "warn") return find("seal-tray-warn.ico");
  if (tone == "bad") return find("seal-tray-bad.ico");
  return find("seal-tray-off.ico");
}

}  // namespace qv::icon
