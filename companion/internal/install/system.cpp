// What the Windows and the Linux system steps share.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::install {
namespace {

std::string text(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

base::Result<int64_t> CopyExecutable(const std::string& source, const std::string& dest,
                                     base::Duration retryEvery) {
  namespace fs = std::filesystem;
  std::string content;
  {
    std::ifstream in(fs::path(std::u8string(source.begin(), source.end())), std::ios::binary);
    if (!in) return base::Fail(base::Errorf("read %s: could not open it", source));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return base::Fail(base::Errorf("read %s: could not read it", source));
    content = std::move(buf).str();
  }
  fs::path target = fs::path(std::u8string(dest.begin(), dest.end()));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::Fail(platform::PathError("mkdir", text(target.parent_path()), ec.value()));
  fs::path fresh = target;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(fresh, ec);
      return base::Fail(base::Errorf("write %s: could not write it", text(fresh)));
    }
  }
  fs::permissions(fresh,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  base::Error last;
  for (int attempt = 1; attempt <= 30; ++attempt) {
    fs::rename(fresh, target, ec);
    if (!ec) return static_cast<int64_t>(content.size());
    last = platform::PathError("rename", text(fresh), ec.value());
    if (attempt < 30) std::this_thread::sleep_for(retryEvery);
  }
  fs::remove(fresh, ec);
  return base::Fail(last);
}

base::Error WriteUninstallEntry(const Entry& entry) {
  auto key = platform::CreateUserKey(std::string(kUninstallKey));
  if (!key) return key.error();
  base::Error err;
  const std::pair<const char*, const std::string*> texts[] = {
      {"DisplayName", &entry.DisplayName},         {"DisplayIcon", &entry.DisplayIcon},
      {"DisplayVersion", &entry.DisplayVersion},   {"Publisher", &entry.Publisher},
      {"InstallLocation", &entry.InstallLocation}, {"UninstallString", &entry.UninstallString},
      {"URLInfoAbout", &entry.URLInfoAbout}};
  for (const auto& [name, value] : texts) {
    if (!err) err = (*key)->SetString(name, *value);
  }
  if (!err) err = (*key)->SetDword("NoModify", 1);
  if (!err) err = (*key)->SetDword("NoRepair", 1);
  if (!err) err = (*key)->SetDword("EstimatedSize", entry.EstimatedSize);
  base::Error closed = (*key)->Close();
  return err ? err : closed;
}

}  // namespace qv::install
