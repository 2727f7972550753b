// Walks the path once, keeping the elements that survive in `out` and the
// position below which ".." may not fold (`floor`).
#include "companion/internal/updater/slashpath.h"

namespace qv::updater {

std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  if (rooted) out = "/";
  // out[0, floor) holds the root and the leading ".." elements that stay.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        size_t cut = out.find_last_of('/');  // a slash path, not a file path
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
        if (out.size() > floor && out.back() == '/') out.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing is above the root
      if (!out.empty()) out += '/';
      out += "..";
      floor = out.size();
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += elem;
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace qv::updater

namespace qv::updater {

bool IsReservedWindowsName(std::string_view elem) {
  std::string_view base = elem.substr(0, elem.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string up(base);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$")
    return true;
  if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
  std::string_view digit = std::string_view(up).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

}  // namespace qv::updater
