// Keys of the current user's registry hive, as far as the companion reads
// and writes them: text and number values of one key at a time.
//
//   platform::KeyOpener open = platform::OpenUserKey;      // or a fake in tests
//   auto key = open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane");
//   if (!key && key.error().Is(platform::ErrNoSuchKey)) ... no entry ...
//   auto v = (*key)->GetString("DisplayVersion");
//   base::Error err = (*key)->SetString("DisplayVersion", "0.2.67");
//   (*key)->Close();
//
// On Windows a key is an open handle under HKEY_CURRENT_USER with query and
// set rights, and values are REG_SZ text or REG_DWORD numbers. On Linux the
// hive is a small store of files (`FileKeyOpener`): one folder per key, the
// key path's "\" turned into "/", holding `values.json`, a JSON object of
// text and number values; a key exists when its folder does. Tests use the in-memory fake of
// testing/platformfakes.
//
// May use: base, platform/syserr, platform/win32.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::platform {

// "registry: no such key": the key does not exist.
extern const base::Error ErrNoSuchKey;

// One open key. Not safe for concurrent use; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Closes the key; later calls fail.
  virtual base::Error Close() = 0;
  // The text value `name`. Errors: a missing value (IsNotExist holds), a
  // value that is not text, the system's.
  virtual base::Result<std::string> GetString(std::string_view name) = 0;
  // Writes `value` as the text value `name`.
  virtual base::Error SetString(std::string_view name, std::string_view value) = 0;
  // Writes `value` as the 32-bit number value `name` (REG_DWORD).
  virtual base::Error SetDword(std::string_view name, uint32_t value);
  // The 32-bit number value `name`. Errors: a missing value (IsNotExist
  // holds), a value that is not such a number, the system's.
  virtual base::Result<uint32_t> GetDword(std::string_view name);
  // Deletes the value `name`; a missing value is success.
  virtual base::Error DeleteValue(std::string_view name);
};

// Opens an existing key by its path below the hive ("Software\\...").
// Errors: ErrNoSuchKey, the system's.
using KeyOpener =
    std::function<base::Result<std::unique_ptr<RegistryKey>>(const std::string& path)>;

// The current user's hive. On Linux a `FileKeyOpener` rooted at
// $XDG_CONFIG_HOME (or $HOME/.config) / "quorvane-registry".
base::Result<std::unique_ptr<RegistryKey>> OpenUserKey(const std::string& path);

// Opens the key `path` of the current user's hive, creating it and its
// parents when missing.
base::Result<std::unique_ptr<RegistryKey>> CreateUserKey(const std::string& path);

// Deletes the key `path` of the current user's hive with everything below
// it; a missing key is success.
base::Error DeleteUserKey(const std::string& path);

// The Linux stand-in rooted at `root`; keys are made with `CreateFileKey`.
KeyOpener FileKeyOpener(std::string root);

// Creates the key `path` (and its parents) in the file store at `root`, for
// set-up steps and tests.
base::Error CreateFileKey(const std::string& root, const std::string& path);

}  // namespace qv::platform
