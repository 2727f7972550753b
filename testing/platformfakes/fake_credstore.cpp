// The fake keeps credentials in two maps keyed by target name.
#include "testing/platformfakes/fake_credstore.h"

namespace qv::testing {

base::Result<std::string> FakeCredentialStore::Read(const std::string& target) {
  std::lock_guard lock(mu_);
  // Counted before the failure test, so reads that fail are included.
  reads++;
  if (failAll) return base::Fail(failAll);
  auto it = secrets.find(target);
  if (it == secrets.end()) return base::Fail(platform::ErrCredentialNotFound);
  return it->second;
}

base::Error FakeCredentialStore::Write(const platform::Credential& c) {
  std::lock_guard lock(mu_);
  if (failAll) return failAll;
  // When both failures are set, failAll is the one returned.
  if (failWrite) return failWrite;
  secrets[c.Target] = c.Secret;
  users[c.Target] = c.UserName;
  return {};
}

base::Error FakeCredentialStore::Delete(const std::string& target) {
  std::lock_guard lock(mu_);
  if (failAll) return failAll;
  // An erase count of zero means the target was unknown. The user name may be absent when a test
  // filled `secrets` directly; erasing it is then harmless.
  if (secrets.erase(target) == 0) return platform::ErrCredentialNotFound;
  users.erase(target);
  return {};
}

}  // namespace qv::testing
