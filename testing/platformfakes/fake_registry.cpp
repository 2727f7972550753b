// Keys live in a map under the registry's lock; an open key holds its path.
#include "testing/platformfakes/fake_registry.h"

#include "base/format.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::testing {

// A key holds a plain pointer to its registry and takes the registry's lock even when destroyed,
// so the registry must outlive its keys.
class memoryKey : public platform::RegistryKey {
 public:
  memoryKey(MemoryRegistry* reg, std::string path) : reg_(reg), path_(std::move(path)) {}
  ~memoryKey() override { (void)Close(); }

  base::Error Close() override {
    // A repeated Close, such as the destructor's after an explicit one, returns here, so a key
    // lowers the open count only once.
    if (closed_) return {};
    closed_ = true;
    std::lock_guard lock(reg_->mu_);
    --reg_->open_;
    return {};
  }
  base::Result<std::string> GetString(std::string_view name) override {
    std::lock_guard lock(reg_->mu_);
    // The subscript adds no key here: Opener admits only known paths, and nothing removes a key.
    const auto& values = reg_->keys_[path_];
    auto it = values.find(std::string(name));
    if (it == values.end())
      return base::Fail(base::Errorf("registry: no value %q: %w", name, platform::ErrNotExist));
    return it->second;
  }
  base::Error SetString(std::string_view name, std::string_view value) override {
    std::lock_guard lock(reg_->mu_);
    // An injected failure leaves both the value and the write count as they were.
    if (reg_->setErr) return reg_->setErr;
    reg_->keys_[path_][std::string(name)] = std::string(value);
    ++reg_->writes_;
    return {};
  }

 private:
  MemoryRegistry* reg_;
  std::string path_;
  bool closed_ = false;
};

void MemoryRegistry::Set(const std::string& key, const std::string& name,
                         const std::string& value) {
  // Seeding a value this way doesn't raise Writes(), which counts only SetString through an open
  // key.
  std::lock_guard lock(mu_);
  keys_[key][name] = value;
}

void MemoryRegistry::CreateKey(const std::string& key) {
  std::lock_guard lock(mu_);
  // The bare subscript inserts an empty key when it is missing and leaves the values of an
  // existing one alone.
  keys_[key];
}

std::optional<std::string> MemoryRegistry::Get(const std::string& key,
                                               const std::string& name) const {
  std::lock_guard lock(mu_);
  // Uses find, as a subscript would create what it looks for; a missing key and a missing value
  // both give nullopt.
  auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

int MemoryRegistry::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

int MemoryRegistry::OpenKeys() const {
  std::lock_guard lock(mu_);
  return open_;
}

platform::KeyOpener MemoryRegistry::Opener() {
  return [this](const std::string& path) -> base::Result<std::unique_ptr<platform::RegistryKey>> {
    std::lock_guard lock(mu_);
    if (openErr) return base::Fail(openErr);
    if (!keys_.contains(path)) return base::Fail(platform::ErrNoSuchKey);
    ++open_;
    // Built while the lock is held, which works because the key's constructor doesn't take it.
    // Close later undoes the count raised above.
    return std::unique_ptr<platform::RegistryKey>(new memoryKey(this, path));
  };
}

}  // namespace qv::testing
