#include "testing/addonfix/addonfix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::addonfix {

namespace fs = std::filesystem;

TempDir::TempDir() {
  char tmpl[] = "/tmp/qv-addon-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Account(std::string_view account) const {
  std::string folder = path_ + "/WTF/Account/" + std::string(account) + "/SavedVariables";
  fs::create_directories(folder);
  return folder + "/Quorvane.lua";
}

void WriteFile(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void SetModTime(const std::string& path, const base::Time& t) {
  int64_t ns = t.UnixNano();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  handler_ = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  before_ = lim.rlim_cur;
  lim.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  lim.rlim_cur = before_;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  std::signal(SIGXFSZ, handler_);
}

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

std::string SavedFile(const std::vector<std::string>& characters, std::string_view outbox) {
  std::string s = "\nQuorvaneDB = {\n\t[\"characters\"] = {\n";
  for (const std::string& c : characters) s += c;
  s += "\t},\n\t[\"history\"] = {\n\t\t\"first\", -- [1]\n\t\t\"second\", -- [2]\n\t},\n";
  if (!outbox.empty()) s += "\t[\"outbox\"] = {\n" + std::string(outbox) + "\t},\n";
  s += "\t[\"enabled\"] = true,\n}\nQuorvaneSettings = {\n\t[\"scale\"] = 1.25,\n}\n";
  return s;
}

}  // namespace qv::addonfix
