// Where the device token lives: the system credential store when it
// answers, else the settings file.
//
//   auto settings = config::Store::Open(dirs.ConfigFile());   // Load's errors
//   std::shared_ptr<secret::Store> store = secret::Open(*settings);
//   if (base::Error err = secret::Migrate(*store, **settings)) log...;
//   auto token = store->Token();          // "" when there is none
//   secret::Name(store->Backend(), "windows")   // "Windows Credential Manager"
//
// The credential store keeps one generic credential, target
// "Quorvane Companion:device-token", user "device-token", the token's bytes
// as its secret; a token longer than 2560 bytes is refused.
//
// May use: base, platform/credstore, config, copygen.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/internal/config/store.h"
#include "companion/platform/credstore/credstore.h"

namespace qv::secret {

// "keychain" (the credential store) or "file" (the settings file).
inline constexpr std::string_view kKeychain = "keychain";
inline constexpr std::string_view kFile = "file";

// The credential's names.
inline constexpr std::string_view kService = "Quorvane Companion";
inline constexpr std::string_view kAccount = "device-token";
// The credential store's limit for a secret, in bytes.
inline constexpr size_t kMaxTokenBytes = 2560;

class Store {
 public:
  virtual ~Store() = default;
  virtual std::string_view Backend() const = 0;
  // Deletes the token; a token that is not there is no error.
  virtual base::Error Clear() = 0;
  // Stores the token, replacing any earlier one.
  virtual base::Error SetToken(const std::string& token) = 0;
  // The stored token; empty and no error when there is none.
  virtual base::Result<std::string> Token() = 0;
};

// The token in the credential store. Errors: "read the device token from
// the keychain: %w", "write the device token to the keychain: %w",
// "delete the device token from the keychain: %w".
class Keyring : public Store {
 public:
  explicit Keyring(
      std::shared_ptr<platform::CredentialStore> creds = platform::SystemCredentialStore())
      : creds_(std::move(creds)) {}
  std::string_view Backend() const override { return kKeychain; }
  base::Error Clear() override;
  base::Error SetToken(const std::string& token) override;
  base::Result<std::string> Token() override;

  // "Quorvane Companion:device-token".
  static std::string Target();

 private:
  std::shared_ptr<platform::CredentialStore> creds_;
};

// The token in the `device_token` key of a settings file, read and written
// through the settings store (config::Store). Errors are those of
// config::Load and config::Save, unchanged.
class ConfigFile : public Store {
 public:
  // Through the store that holds the file for the running program.
  explicit ConfigFile(std::shared_ptr<config::Store> settings);
  // Through a store that reads the file at `path` again at every call.
  explicit ConfigFile(std::string path) : Path(std::move(path)) {}
  std::string_view Backend() const override { return kFile; }
  base::Error Clear() override;
  base::Error SetToken(const std::string& token) override;
  base::Result<std::string> Token() override;

  std::string Path;

 private:
  base::Result<std::shared_ptr<config::Store>> settings();
  std::shared_ptr<config::Store> settings_;  // null: read `Path` at every call
};

// Reads the credential once: when that works or says "not found", the
// credential store; otherwise the settings file, through `settings`, the
// store that holds it. Never fails.
std::shared_ptr<Store> Open(
    std::shared_ptr<config::Store> settings,
    std::shared_ptr<platform::CredentialStore> creds = platform::SystemCredentialStore());

// For the "keychain" backend only: moves a token found in the settings
// file, through `settings`, the store that holds it, into the store (unless
// the store already holds one) and empties the file's key. Errors: the
// store's read or write, or the save.
base::Error Migrate(Store& store, config::Store& settings);

// The store's name for the user.
std::string Name(std::string_view backend, std::string_view platform);
// "A private store in your user profile." for "keychain", else empty.
std::string StoreNote(std::string_view backend);
// For "file": "<credential store's name> was not available."; else empty.
std::string FallbackNote(std::string_view backend, std::string_view platform);

}  // namespace qv::secret
