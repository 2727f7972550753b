// The Windows credential manager: one generic credential per target name,
// persisted on the local machine (CredReadW, CredWriteW, CredDeleteW).
#include "companion/platform/win32/win32.h"
// wincred.h needs windows.h first.
#include <wincred.h>

#include "base/format.h"
#include "companion/platform/credstore/credstore.h"

namespace qv::platform {
namespace {

// The credential manager keeps at most this many bytes of secret (five
// pages of 512). mingw's header names a smaller limit, so ours is checked
// here before a write is attempted.
constexpr size_t kMaxSecretBytes = 2560;

class WindowsCredentialStore : public CredentialStore {
 public:
  base::Result<std::string> Read(const std::string& target) override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(win32::Widen(target).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return base::Fail(ErrCredentialNotFound);
      return base::Fail(win32::CodeError("read credential", target, code));
    }
    std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob),
                       cred->CredentialBlobSize);
    CredFree(cred);
    return secret;
  }

  base::Error Write(const Credential& credential) override {
    if (credential.Secret.size() > kMaxSecretBytes) {
      return base::Errorf(
          "write credential %s: the secret is %d bytes, more than the %d the "
          "credential store keeps",
          credential.Target, credential.Secret.size(), kMaxSecretBytes);
    }
    std::wstring target = win32::Widen(credential.Target);
    std::wstring user = win32::Widen(credential.UserName);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(credential.Secret.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(credential.Secret.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&cred, 0)) return win32::LastError("write credential", credential.Target);
    return {};
  }

  base::Error Delete(const std::string& target) override {
    if (CredDeleteW(win32::Widen(target).c_str(), CRED_TYPE_GENERIC, 0)) return {};
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return ErrCredentialNotFound;
    return win32::CodeError("delete credential", target, code);
  }
};

}  // namespace

const base::Error ErrCredentialNotFound = base::Error::New("credential not found");

std::shared_ptr<CredentialStore> SystemCredentialStore() {
  static auto store = std::make_shared<WindowsCredentialStore>();
  return store;
}

}  // namespace qv::platform
