/*
 * Builds addon files on the real disk, so that code under test meets true paths, bytes and
 * modification times. Character() makes table entries, SavedFile() wraps them into a whole file,
 * and WriteFile() puts that text at the path Account() gives. A chosen modification time has to be
 * set after the write, since writing changes it. Failed writes and time changes abort the program,
 * while failed reads and listings come back as plain values.
 */
#include "testing/addonfix/addonfix.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "companion/platform/fileid/ops.h"

namespace qv::addonfix {

namespace fs = std::filesystem;

TempDir::TempDir() {
  auto made = platform::MakeTempDir(fs::temp_directory_path().string(), "qv-addon-", 0700);
  if (!made) std::abort();
  path_ = *made;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports failure there instead of throwing a filesystem error
  // out of the destructor, which would end the program. A folder that cannot be removed simply
  // stays behind.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Account(std::string_view account) const {
#ifdef _WIN32
  const std::string sep = "\\";  // as the game's folder is named there
#else
  const std::string sep = "/";
#endif
  std::string folder =
      path_ + sep + "WTF" + sep + "Account" + sep + std::string(account) + sep + "SavedVariables";
  fs::create_directories(folder);
  return folder + sep + "Quorvane.lua";
}

void WriteFile(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  // Binary mode keeps "\n" as one byte on Windows too, so the file holds exactly the given text;
  // trunc drops older, longer content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Covers any file that cannot be opened. An existing empty file gives "" instead, so the two can
  // be told apart.
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return platform::LinkStat(path).has_value(); }

void SetModTime(const std::string& path, const base::Time& t) {
  if (platform::SetModTime(path, t)) std::abort();
}

std::vector<std::string> List(const std::string& folder) {
  auto names = platform::SystemFileSystem().ListDir(folder);
  // A folder that cannot be listed looks the same as an empty one.
  if (!names) return {};
  std::sort(names->begin(), names->end());
  return *names;
}

// "Aria" and "Stonecrest" give the key "Aria-Stonecrest". Values go between the quotes unescaped,
// so they must hold no quote, backslash or line break.
std::string Character(std::string_view name, std::string_view realm, std::string_view exportCode,
                      std::string_view region) {
  std::string s;
  s += "\t\t[\"" + std::string(name) + "-" + std::string(realm) + "\"] = {\n";
  s += "\t\t\t[\"name\"] = \"" + std::string(name) + "\",\n";
  s += "\t\t\t[\"realm\"] = \"" + std::string(realm) + "\",\n";
  s += "\t\t\t[\"region\"] = \"" + std::string(region) + "\",\n";
  s += "\t\t\t[\"level\"] = 60,\n";
  s += "\t\t\t[\"export\"] = \"" + std::string(exportCode) + "\",\n";
  s += "\t\t},\n";
  return s;
}

// Entries are joined as they are, so each must bring its own trailing comma and newline, as
// Character() does. An empty outbox leaves the key out altogether rather than writing an empty
// table.
std::string SavedFile(const std::vector<std::string>& characters, std::string_view outbox) {
  std::string s = "\nQuorvaneDB = {\n\t[\"characters\"] = {\n";
  for (const std::string& c : characters) s += c;
  s += "\t},\n\t[\"history\"] = {\n\t\t\"first\", -- [1]\n\t\t\"second\", -- [2]\n\t},\n";
  if (!outbox.empty()) s += "\t[\"outbox\"] = {\n" + std::string(outbox) + "\t},\n";
  s += "\t[\"enabled\"] = true,\n}\nQuorvaneSettings = {\n\t[\"scale\"] = 1.25,\n}\n";
  return s;
}

}  // namespace qv::addonfix
