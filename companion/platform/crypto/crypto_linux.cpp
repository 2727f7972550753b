// SHA-256 from OpenSSL's libcrypto (which uses the processor's SHA
// instructions where it has them: raw chunks are hashed as they are cut);
// random bytes from libsodium's randombytes_buf (getrandom underneath).
#include <openssl/evp.h>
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
  Digest256 out;
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size()) {
    std::abort();  // only when the library itself is broken
  }
  return out;
}

base::Result<std::string> RandomBytes(size_t n) {
  if (!ready()) return base::Fail(base::Error::New("the secure random source failed"));
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

}  // namespace qv::platform
