// Attributes, not std::filesystem: FILE_ATTRIBUTE_REPARSE_POINT marks a
// junction or symbolic link.
#include "companion/platform/filetree/filetree.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {

namespace {

std::wstring longPath(const std::string& path) { return win32::Widen(path); }

}  // namespace

EntryKind KindOf(const std::string& path) {
  DWORD attr = ::GetFileAttributesW(longPath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so tested later, a missing path would pass for a
  // link.
  if (attr == INVALID_FILE_ATTRIBUTES) return EntryKind::kNone;
  // Before the folder test: a junction carries both attributes and would otherwise come back as
  // kFolder.
  if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kFolder;
  if ((attr & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

}  // namespace qv::platform
