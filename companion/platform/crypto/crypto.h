// SHA-256, secure random bytes and a comparison of secrets whose time does
// not depend on where they differ: the one place the companion hashes and
// draws random bytes (the release signature check's primitives are in
// sign.h beside this header).
//
//   std::string sum = platform::SHA256Hex(bytes);          // 64 hex digits
//   platform::SHA256Stream h; h.Add(a); h.Add(b);          // bytes in pieces
//   std::string same = h.HexSum();                         // of a then b
//   base::Result<std::string> token = platform::RandomBytes(24);
//   if (platform::SecretsEqual(given, token_)) ...
//
// On Linux these run on libsodium; on Windows on the system's own
// cryptography (CNG: BCryptHash and BCryptGenRandom with the system's
// preferred generator). Safe to call from any thread.
//
// May use: base, platform/win32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::platform {

using Digest256 = std::array<uint8_t, 32>;

// The SHA-256 of `bytes`. The system's hash never fails on a valid input;
// a provider that cannot be loaded aborts the program (a broken system).
Digest256 SHA256(std::string_view bytes);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string SHA256Hex(std::string_view bytes);

// The SHA-256 of bytes handed in pieces, in order: the same digest as of
// the pieces joined, without joining them. Each stream is used from one
// thread at a time; `Sum` and `HexSum` end it (further calls are not
// allowed). Aborts like SHA256 when the system's hash cannot be used.
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;

  void Add(std::string_view bytes);
  Digest256 Sum();
  std::string HexSum();  // 64 lower-case hexadecimal digits

 private:
  struct State;
  State* s_;
};

// `n` bytes from the system's secure random source. Error: "the secure
// random source failed" (nothing to retry; the caller stops).
base::Result<std::string> RandomBytes(size_t n);

// `n` random bytes as unpadded base64url, fit for a URL's path: the
// tokens of the page's and the setup page's addresses. Errors as
// RandomBytes.
base::Result<std::string> RandomURLToken(size_t n);

// Whether `a` and `b` hold the same bytes. Texts of the same length are
// compared in a time that depends only on their length, so a guessed
// secret learns nothing from how long a refusal took; texts of different
// lengths are unequal at once.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace qv::platform
