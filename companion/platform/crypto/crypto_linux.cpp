// libsodium: crypto_hash_sha256 and randombytes_buf (getrandom underneath).
#include <sodium.h>

#include <cstdlib>

#include "companion/platform/crypto/crypto.h"

namespace qv::platform {
namespace {

bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Digest256 SHA256(std::string_view bytes) {
  static_assert(crypto_hash_sha256_BYTES == sizeof(Digest256));
  if (!ready()) std::abort();
  Digest256 out;
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return out;
}

base::Result<std::string> RandomBytes(size_t n) {
  if (!ready()) return base::Fail(base::Error::New("the secure random source failed"));
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

}  // namespace qv::platform
