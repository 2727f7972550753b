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

struct SHA256Stream::State {
  EVP_MD_CTX* ctx;
};

SHA256Stream::SHA256Stream() : s_(new State{EVP_MD_CTX_new()}) {
  if (s_->ctx == nullptr || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

SHA256Stream::~SHA256Stream() {
  EVP_MD_CTX_free(s_->ctx);
  delete s_;
}

void SHA256Stream::Add(std::string_view bytes) {
  if (EVP_DigestUpdate(s_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

Digest256 SHA256Stream::Sum() {
  Digest256 out;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(s_->ctx, out.data(), &size) != 1 || size != out.size()) std::abort();
  return out;
}

base::Result<std::string> RandomBytes(size_t n) {
  if (!ready()) return base::Fail(base::Error::New("the secure random source failed"));
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

}  // namespace qv::platform
