#include "companion/platform/registry/registry.h"

namespace qv::platform {

// Stores that hold text only (fakes) refuse the other kinds of writes.
base::Error RegistryKey::SetDword(std::string_view name, uint32_t) {
  return base::Error::New("registry: this store cannot hold the number value " + std::string(name));
}

base::Result<uint32_t> RegistryKey::GetDword(std::string_view name) {
  return base::Fail(
      base::Error::New("registry: this store cannot hold the number value " + std::string(name)));
}

base::Error RegistryKey::DeleteValue(std::string_view name) {
  return base::Error::New("registry: this store cannot delete the value " + std::string(name));
}

}  // namespace qv::platform
