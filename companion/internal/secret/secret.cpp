// Token stores: the credential "Quorvane Companion:device-token" or the
// settings file's "device_token" key.
#include "companion/internal/secret/secret.h"

#include "base/format.h"
#include "companion/internal/config/config.h"
#include "companion/internal/copygen/copygen.h"

namespace qv::secret {

std::string Keyring::Target() { return std::string(kService) + ":" + std::string(kAccount); }

// A missing credential becomes an empty string with no error, so callers can tell "no token yet"
// from a store that failed. Other failures are wrapped with %w, which keeps the cause visible to
// Is().
base::Result<std::string> Keyring::Token() {
  auto got = creds_->Read(Target());
  if (!got) {
    if (got.error().Is(platform::ErrCredentialNotFound)) return std::string();
    return base::Fail(base::Errorf("read the device token from the keychain: %w", got.error()));
  }
  return *got;
}

base::Error Keyring::SetToken(const std::string& token) {
  // Checked before the write, so a refused token leaves the earlier credential in place: 2560
  // bytes pass, 2561 do not.
  if (token.size() > kMaxTokenBytes) {
    return base::Errorf("write the device token to the keychain: %w",
                        base::Errorf("the token is %d bytes, more than the %d the store holds",
                                     token.size(), kMaxTokenBytes));
  }
  if (base::Error err = creds_->Write({Target(), std::string(kAccount), token})) {
    return base::Errorf("write the device token to the keychain: %w", err);
  }
  return {};
}

base::Error Keyring::Clear() {
  base::Error err = creds_->Delete(Target());
  if (err && !err.Is(platform::ErrCredentialNotFound)) {
    return base::Errorf("delete the device token from the keychain: %w", err);
  }
  return {};
}

// Path is declared before settings_, so it is initialised first and reads settings->Path() before
// the pointer is moved away. Swapping the two members would dereference a null pointer.
ConfigFile::ConfigFile(std::shared_ptr<config::Store> settings)
    : Path(settings->Path()), settings_(std::move(settings)) {}

base::Result<std::shared_ptr<config::Store>> ConfigFile::settings() {
  if (settings_) return settings_;
  return config::Store::Open(Path);
}

base::Result<std::string> ConfigFile::Token() {
  auto s = settings();
  if (!s) return base::Fail(s.error());
  return (*s)->Token();
}

base::Error ConfigFile::SetToken(const std::string& token) {
  auto s = settings();
  // A file that cannot be opened ends the call here, before anything is written over it.
  if (!s) return s.error();
  return (*s)->SetToken(token);
}

base::Error ConfigFile::Clear() { return SetToken(""); }

std::shared_ptr<Store> Open(std::shared_ptr<config::Store> settings,
                            std::shared_ptr<platform::CredentialStore> creds) {
  auto probe = creds->Read(Keyring::Target());
  // Both a token and "not found" show that the store answers; any other error selects the file.
  // The token read here is discarded.
  if (probe || probe.error().Is(platform::ErrCredentialNotFound)) {
    return std::make_shared<Keyring>(std::move(creds));
  }
  return std::make_shared<ConfigFile>(std::move(settings));
}

// The file's key is emptied last, so a failed read or write leaves the token where it was. If a
// run stops between the two writes, the next one finds the token held and only empties the key.
base::Error Migrate(Store& store, config::Store& settings) {
  if (store.Backend() != kKeychain) return {};
  std::string token = settings.Token();
  if (token.empty()) return {};
  auto held = store.Token();
  if (!held) return held.error();
  if (held->empty()) {
    if (base::Error err = store.SetToken(token)) return err;
  }
  return settings.SetToken("");
}

std::string Name(std::string_view backend, std::string_view platform) {
  if (backend == kFile) return "A private file in your user folder";
  if (platform == "windows") return "Windows Credential Manager";
  if (platform == "darwin") return "macOS Keychain";
  return "Secret Service";
}

std::string StoreNote(std::string_view backend) {
  return backend == kKeychain ? "A private store in your user profile." : "";
}

std::string FallbackNote(std::string_view backend, std::string_view platform) {
  if (backend != kFile) return "";
  // Asks for the name under kKeychain, not `backend`: with kFile the note would name the private
  // file instead of the store that did not answer.
  std::string store = Name(kKeychain, platform);
  return copygen::Fill("{store} was not available.", {{"{store}", store}});
}

}  // namespace qv::secret
