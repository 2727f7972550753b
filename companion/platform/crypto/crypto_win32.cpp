// CNG: one SHA-256 provider opened for the program's life, BCryptHash for a
// whole input (a hash object for an input past 4 GiB, and for a stream of
// pieces), and BCryptGenRandom
// with the system's preferred generator.
#include "companion/platform/win32/win32.h"
//
#include <bcrypt.h>

#include <cstdlib>

#include "companion/platform/crypto/crypto.h"

namespace qv::platform {
namespace {

// The static is set once, on first use, even when several threads arrive together. The handle is
// never closed, so hashes can be made from it until the program ends.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      std::abort();
    return h;
  }();
  return alg;
}

// CNG takes lengths as a 32-bit ULONG, so longer buffers are cut into calls of at most 1 GiB, and
// the casts below cannot lose bits.
constexpr size_t kMaxCall = 1u << 30;

}  // namespace

Digest256 SHA256(std::string_view bytes) {
  Digest256 out;
  // The CNG parameter type is not const, but the input is only read.
  auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  if (bytes.size() <= kMaxCall) {
    if (!BCRYPT_SUCCESS(BCryptHash(sha256Provider(), nullptr, 0, in,
                                   static_cast<ULONG>(bytes.size()), out.data(), out.size())))
      std::abort();
    return out;
  }
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256Provider(), &h, nullptr, 0, nullptr, 0, 0)))
    std::abort();
  // An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB; the digest is the same as for one call.
  for (size_t at = 0; at < bytes.size(); at += kMaxCall) {
    size_t n = std::min(kMaxCall, bytes.size() - at);
    if (!BCRYPT_SUCCESS(BCryptHashData(h, in + at, static_cast<ULONG>(n), 0))) std::abort();
  }
  if (!BCRYPT_SUCCESS(BCryptFinishHash(h, out.data(), out.size(), 0))) std::abort();
  BCryptDestroyHash(h);
  return out;
}

struct SHA256Stream::State {
  BCRYPT_HASH_HANDLE h = nullptr;
};

SHA256Stream::SHA256Stream() : s_(new State) {
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256Provider(), &s_->h, nullptr, 0, nullptr, 0, 0)))
    std::abort();
}

SHA256Stream::~SHA256Stream() {
  BCryptDestroyHash(s_->h);
  delete s_;
}

// An empty piece skips the loop and leaves the hash as it was.
void SHA256Stream::Add(std::string_view bytes) {
  auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  for (size_t at = 0; at < bytes.size(); at += kMaxCall) {
    size_t n = std::min(kMaxCall, bytes.size() - at);
    if (!BCRYPT_SUCCESS(BCryptHashData(s_->h, in + at, static_cast<ULONG>(n), 0))) std::abort();
  }
}

// Finishing closes the hash object to more data; the handle itself stays until the destructor
// destroys it.
Digest256 SHA256Stream::Sum() {
  Digest256 out;
  if (!BCRYPT_SUCCESS(BCryptFinishHash(s_->h, out.data(), out.size(), 0))) std::abort();
  return out;
}

// For zero bytes no call is made and the result is an empty string. If a later chunk fails, the
// chunks already filled are dropped with the error.
base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t at = 0; at < n; at += kMaxCall) {
    size_t chunk = std::min(kMaxCall, n - at);
    // The algorithm handle must be null when the system's preferred generator is asked for by
    // flag.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + at),
                                        static_cast<ULONG>(chunk),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return base::Fail(base::Error::New("the secure random source failed"));
  }
  return out;
}

}  // namespace qv::platform
