// The current user's hive: keys under HKEY_CURRENT_USER, text values as
// REG_SZ and numbers as REG_DWORD.
#include <windows.h>

#include "base/format.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {

const base::Error ErrNoSuchKey = base::Error::New("registry: no such key");

namespace {

using win32::CodeError;
using win32::Narrow;
using win32::Widen;

// Owns the HKEY and closes it once, in Close or in the destructor. Every method but Close checks
// for a null key_ first and fails without calling the system.
class Win32Key : public RegistryKey {
 public:
  Win32Key(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}
  ~Win32Key() override { (void)Close(); }

  base::Error Close() override {
    if (key_ == nullptr) return {};
    LONG rc = RegCloseKey(key_);
    // Cleared even when RegCloseKey fails, so the destructor does not close the same handle again.
    key_ = nullptr;
    if (rc != ERROR_SUCCESS) return CodeError("RegCloseKey", path_, rc);
    return {};
  }

  base::Result<std::string> GetString(std::string_view name) override {
    if (key_ == nullptr) return base::Fail(base::Error::New("registry: the key is closed"));
    std::wstring wname = Widen(name);
    DWORD type = 0, size = 0;
    // The first of two queries: without a buffer it gives only the type and the size in bytes.
    LONG rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND)
      return base::Fail(base::Errorf("registry: no value %q in %s: %w", name, path_, ErrNotExist));
    if (rc != ERROR_SUCCESS) return base::Fail(CodeError("RegQueryValueExW", path_, rc));
    // REG_EXPAND_SZ text is accepted too and returned as stored, with names such as %TEMP% left
    // unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      return base::Fail(base::Errorf("registry: the value %q in %s is not text", name, path_));
    // One character more than the reported size. "0.2" stored with its terminator takes 8 bytes,
    // so the buffer gets 5 characters and 10 bytes are offered.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(value.data()), &got);
    if (rc != ERROR_SUCCESS) return base::Fail(CodeError("RegQueryValueExW", path_, rc));
    // got is in bytes: 8 bytes make 4 characters. Stored text may or may not end in a terminator,
    // so the loop below strips what is there and leaves "0.2".
    value.resize(got / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return Narrow(value);
  }

  base::Error SetString(std::string_view name, std::string_view value) override {
    if (key_ == nullptr) return base::Error::New("registry: the key is closed");
    std::wstring wvalue = Widen(value);
    // The size is in bytes and includes the terminator: "0.2.67" has 6 characters, so (6 + 1) * 2
    // = 14 bytes are written.
    LONG rc = RegSetValueExW(key_, Widen(name).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(wvalue.c_str()),
                             static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return CodeError("RegSetValueExW", path_, rc);
    return {};
  }

  base::Error SetDword(std::string_view name, uint32_t value) override {
    if (key_ == nullptr) return base::Error::New("registry: the key is closed");
    DWORD v = value;
    LONG rc = RegSetValueExW(key_, Widen(name).c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&v), sizeof v);
    if (rc != ERROR_SUCCESS) return CodeError("RegSetValueExW", path_, rc);
    return {};
  }

  base::Result<uint32_t> GetDword(std::string_view name) override {
    if (key_ == nullptr) return base::Fail(base::Error::New("registry: the key is closed"));
    // size goes in as the room in value, 4 bytes, and comes back as the stored size.
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc = RegQueryValueExW(key_, Widen(name).c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_FILE_NOT_FOUND)
      return base::Fail(base::Errorf("registry: no value %q in %s: %w", name, path_, ErrNotExist));
    // Longer data, such as most text, gives ERROR_MORE_DATA with the type filled in. Testing this
    // before the general failure reports it as a wrong kind of value rather than as a system
    // error.
    if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && (type != REG_DWORD || size != 4))
      return base::Fail(base::Errorf("registry: the value %q in %s is not a number", name, path_));
    if (rc != ERROR_SUCCESS) return base::Fail(CodeError("RegQueryValueExW", path_, rc));
    return static_cast<uint32_t>(value);
  }

  base::Error DeleteValue(std::string_view name) override {
    if (key_ == nullptr) return base::Error::New("registry: the key is closed");
    LONG rc = RegDeleteValueW(key_, Widen(name).c_str());
    // A value that is already gone counts as deleted.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return CodeError("RegDeleteValueW", path_, rc);
    return {};
  }

 private:
  // Null once closed.
  HKEY key_;
  // Used only in error messages.
  std::string path_;
};

// Enough to read, write and delete values, but not to list or create subkeys. DeleteUserKey works
// from HKEY_CURRENT_USER instead of a key opened with these rights.
constexpr REGSAM kRights = KEY_QUERY_VALUE | KEY_SET_VALUE;

}  // namespace

base::Result<std::unique_ptr<RegistryKey>> OpenUserKey(const std::string& path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, kRights, &key);
  // Either code means that the key or one of its parents is missing; both become ErrNoSuchKey so
  // that callers can test for it.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return base::Fail(ErrNoSuchKey);
  if (rc != ERROR_SUCCESS) return base::Fail(CodeError("RegOpenKeyExW", path, rc));
  // The new object takes over the handle and closes it.
  return std::unique_ptr<RegistryKey>(new Win32Key(key, path));
}

// An existing key is opened with its values kept, and the caller is not told which case it was.
// The key is non-volatile, so it outlasts a restart.
base::Result<std::unique_ptr<RegistryKey>> CreateUserKey(const std::string& path) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, kRights, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return base::Fail(CodeError("RegCreateKeyExW", path, rc));
  return std::unique_ptr<RegistryKey>(new Win32Key(key, path));
}

base::Error DeleteUserKey(const std::string& path) {
  // The tree call removes what lies below the key, and the second call removes the key itself if
  // it is still there. Not finding it counts as success in both, so repeating the deletion is no
  // error.
  LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, Widen(path).c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) {
    rc = RegDeleteKeyW(HKEY_CURRENT_USER, Widen(path).c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return {};
  }
  return CodeError("RegDeleteTreeW", path, rc);
}

}  // namespace qv::platform
