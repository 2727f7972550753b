// The system's store of generic credentials: one secret per target name.
//
//   auto store = platform::SystemCredentialStore();
//   base::Error err = store->Write({"App:token", "token", "s3cret"});
//   auto secret = store->Read("App:token");   // ErrCredentialNotFound when none
//
// On Windows this is the credential manager (a generic credential that
// persists on the local machine); on Linux, the desktop's Secret Service
// through libsecret. Where no Secret Service answers (no D-Bus session, or
// none within a few seconds), every call fails quickly with an error other
// than ErrCredentialNotFound, so callers fall back to another store.
//
// May use: base, platform/win32.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace qv::platform {

// The store holds no credential under that target name.
extern const base::Error ErrCredentialNotFound;

struct Credential {
  std::string Target;  // the name the credential is found by
  std::string UserName;
  std::string Secret;  // the secret's bytes exactly
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret of `target`. Errors: ErrCredentialNotFound; any other
  // failure of the store.
  virtual base::Result<std::string> Read(const std::string& target) = 0;
  // Creates or replaces the credential.
  virtual base::Error Write(const Credential& credential) = 0;
  // Deletes the credential. Errors: ErrCredentialNotFound; any other failure.
  virtual base::Error Delete(const std::string& target) = 0;
};

// The machine's credential store. Safe to call from any thread.
std::shared_ptr<CredentialStore> SystemCredentialStore();

}  // namespace qv::platform
