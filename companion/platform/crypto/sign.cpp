// Ed25519 and BLAKE2b-512 on libsodium, on Linux and Windows alike.
#include "companion/platform/crypto/sign.h"

#include <sodium.h>

namespace qv::platform {
namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// sodium_init gives 0 the first time, 1 when already started and -1 on failure, so repeated calls
// are fine.
bool SignaturesReady() { return sodium_init() >= 0; }

std::string Blake2b512(std::string_view data) {
  std::string out(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(), bytes(data),
                     data.size(), nullptr, 0);
  return out;
}

bool Ed25519Verify(std::string_view sig, std::string_view message, std::string_view key) {
  // libsodium takes no length for the signature or key and reads 64 and 32 bytes, so shorter texts
  // must be turned away first.
  if (sig.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(bytes(sig), bytes(message), message.size(), bytes(key)) == 0;
}

}  // namespace qv::platform
