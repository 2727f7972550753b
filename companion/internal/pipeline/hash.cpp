/*
 * Forwards to the platform's SHA-256, so users of hash.h need not include the crypto header.
 */
#include "companion/internal/pipeline/hash.h"

#include "companion/platform/crypto/crypto.h"

namespace qv::pipeline::internal {

std::string sha256Hex(std::string_view bytes) { return platform::SHA256Hex(bytes); }

}  // namespace qv::pipeline::internal
