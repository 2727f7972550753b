// The primitives of the release signature check: Ed25519 detached
// signatures and the BLAKE2b-512 hash that minisign's "ED" signatures sign.
// The one place the companion calls the signature library.
//
//   if (!platform::SignaturesReady()) ... the library did not start ...
//   std::string digest = platform::Blake2b512(file);          // 64 bytes
//   if (platform::Ed25519Verify(sig, digest, key)) ... a valid signature ...
//
// Both Linux and Windows run these on libsodium. Safe to call from any
// thread.
//
// May use: base.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// Whether the signature library started; false means no signature can be
// checked (nothing to retry).
bool SignaturesReady();

// The 64-byte BLAKE2b-512 hash of `data`, without a key.
std::string Blake2b512(std::string_view data);

// Whether `sig` (64 bytes) is a valid Ed25519 signature of `message` under
// the 32-byte public key `key`. Wrong sizes are never valid.
bool Ed25519Verify(std::string_view sig, std::string_view message, std::string_view key);

}  // namespace qv::platform
