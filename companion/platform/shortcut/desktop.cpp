#include <string>

#include "companion/platform/fileid/pathname.h"
#include "companion/platform/shortcut/shortcut.h"

namespace qv::platform {
namespace {

// Other values: escapes of the desktop-entry rules for \, newline and tab.
std::string plainValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// A value of the Exec key: the program quoted, with the characters the
// desktop-entry rules reserve inside quotes escaped, and a per cent sign
// doubled so that it is never a field code.
std::string execValue(const std::string& program) {
  std::string quoted;
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  std::string out = "\"";
  out += plainValue(quoted);
  out += '"';
  return out;
}

}  // namespace

std::string DesktopEntry(const std::string& target, const std::string& name) {
  const std::string folder = ParentDir(target);
  // Appended piece by piece: g++ 12 at -O3 warns falsely on one long sum.
  std::string out = "[Desktop Entry]\nType=Application\nName=";
  out += plainValue(name);
  out += "\nExec=";
  out += execValue(target);
  out += "\nPath=";
  out += plainValue(folder);
  out += "\nTerminal=false\n";
  return out;
}

}  // namespace qv::platform
