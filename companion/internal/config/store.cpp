// The one writer of config.json: a copy of the file's settings under a
// lock; every change is validated and written whole (config::Save) before
// the copy takes it, so the copy never holds what the file does not.
#include "companion/internal/config/store.h"

namespace qv::config {

base::Result<std::shared_ptr<Store>> Store::Open(const std::string& path,
                                                 platform::FileSystem& fs) {
  auto file = Load(path, fs);
  if (!file) return base::Fail(file.error());
  return std::make_shared<Store>(path, std::move(*file), fs);
}

Store::Store(std::string path, Config file, platform::FileSystem& fs)
    : path_(std::move(path)), fs_(fs), file_(std::move(file)) {}

Config Store::Settings() const {
  std::lock_guard l(mu_);
  Config out = file_;
  out.DeviceToken.clear();
  return out;
}

base::Error Store::Save(Config next) {
  std::lock_guard l(mu_);
  next.DeviceToken = file_.DeviceToken;
  return write(std::move(next));
}

base::Error Store::Update(const std::function<void(Config&)>& change) {
  std::lock_guard l(mu_);
  Config next = file_;
  change(next);
  next.DeviceToken = file_.DeviceToken;
  return write(std::move(next));
}

std::string Store::Token() const {
  std::lock_guard l(mu_);
  return file_.DeviceToken;
}

base::Error Store::SetToken(const std::string& token) {
  std::lock_guard l(mu_);
  Config next = file_;
  next.DeviceToken = token;
  return write(std::move(next));
}

base::Error Store::write(Config next) {
  if (base::Error err = config::Save(path_, next, fs_)) return err;
  file_ = std::move(next);
  return {};
}

}  // namespace qv::config
