// The report states as the snapshot reads them, every two seconds: each
// file is parsed again only when its identity, size or modification time
// changed. A save replaces the file by a rename, so a fresh save always
// has a new identity; the saved engine session, the largest part of an
// open report's file, is not kept.
#include "companion/internal/app/app.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::app {

namespace {

constexpr std::string_view kExt = ".json";

bool same(const platform::FileInfo& a, const platform::FileInfo& b) {
  return platform::SameFile(a, b) && a.Size == b.Size && a.ModTime.Equal(b.ModTime);
}

}  // namespace

base::Result<std::vector<state::Report>> App::listReports() {
  platform::FileSystem& fs = platform::SystemFileSystem();
  const std::string& folder = o_.Dirs.State;
  auto names = fs.ListDir(folder);
  if (!names) {
    if (platform::IsNotExist(names.error())) return std::vector<state::Report>{};
    return base::Fail(names.error());
  }
  std::sort(names->begin(), names->end());
  std::lock_guard l(reportsMu_);
  std::map<std::string, cachedReport> next;
  std::vector<state::Report> out;
  for (const std::string& name : *names) {
    if (name.size() <= kExt.size() || name.front() == '.' ||
        name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0) {
      continue;
    }
    auto info = fs.Stat(platform::JoinPath(folder, name));
    if (!info || info->IsDir) continue;
    auto it = reports_.find(name);
    if (it != reports_.end() && same(it->second.info, *info)) {
      out.push_back(it->second.report);
      next.emplace(name, std::move(it->second));
      continue;
    }
    auto r = state::Load(folder, name.substr(0, name.size() - kExt.size()));
    if (!r) continue;
    r->Session.clear();
    out.push_back(*r);
    next.emplace(name, cachedReport{*info, std::move(*r)});
  }
  reports_ = std::move(next);
  return out;
}

std::optional<state::Report> App::loadReport(const std::string& key) {
  if (state::ValidateKey(key)) return std::nullopt;
  const std::string name = key + std::string(kExt);
  auto info = platform::SystemFileSystem().Stat(platform::JoinPath(o_.Dirs.State, name));
  if (!info || info->IsDir) return std::nullopt;
  std::lock_guard l(reportsMu_);
  auto it = reports_.find(name);
  if (it != reports_.end() && same(it->second.info, *info)) return it->second.report;
  auto r = state::Load(o_.Dirs.State, key);
  if (!r) return std::nullopt;
  r->Session.clear();
  reports_[name] = cachedReport{*info, *r};
  return std::move(*r);
}

}  // namespace qv::app
