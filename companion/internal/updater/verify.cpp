// minisign signatures.
//
// Public key text: base64 of 42 bytes, "Ed" | key id (8) | Ed25519 key (32).
// Signature file, four lines (a "\r" before each line feed is dropped):
//   untrusted comment: <text>
//   base64 of 74 bytes: algorithm (2: "Ed" or "ED") | key id (8) | signature (64)
//   trusted comment: <text>
//   base64 of 64 bytes: the global signature
// "Ed" signs the file itself, "ED" its BLAKE2b-512 hash; the global
// signature signs the 64 signature bytes followed by the trusted comment's
// text (after "trusted comment: ").
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/format.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/crypto/sign.h"

namespace qv::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct publicKey {
  std::string keyId;  // 8 bytes
  std::string key;    // 32 bytes
};

struct signature {
  std::string algorithm;  // 2 bytes
  std::string keyId;
  std::string sig;  // 64 bytes
  std::string trustedLine;
  std::string global;  // 64 bytes
};

base::Result<publicKey> decodeKey(std::string_view text) {
  auto raw = base::Base64Decode(base::TrimASCII(text, base::kSpaceTabCRLF));
  if (!raw) return base::Fail(raw.error());
  if (raw->size() != 42) return base::Fail(base::Error::New("the key is not 42 bytes long"));
  if (raw->compare(0, 2, "Ed") != 0)
    return base::Fail(base::Error::New("the key is not an Ed25519 key"));
  return publicKey{raw->substr(2, 8), raw->substr(10, 32)};
}

base::Result<signature> decodeSignature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 4) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  if (lines.size() < 4 || lines[3].empty())
    return base::Fail(base::Error::New("incomplete encoded signature"));
  auto bin = base::Base64Decode(lines[1]);
  if (!bin || bin->size() != 74) return base::Fail(base::Error::New("invalid encoded signature"));
  auto global = base::Base64Decode(lines[3]);
  if (!global || global->size() != 64)
    return base::Fail(base::Error::New("invalid encoded global signature"));
  return signature{bin->substr(0, 2), bin->substr(2, 8), bin->substr(10, 64), std::string(lines[2]),
                   std::move(*global)};
}

}  // namespace

base::Error Verify(std::string_view publicKeyText, std::string_view data, std::string_view sig) {
  if (!platform::SignaturesReady())
    return base::Error::New("the signature does not verify: libsodium failed to start");
  auto key = decodeKey(publicKeyText);
  if (!key) return base::Errorf("the embedded public key is unreadable: %w", key.error());
  auto s = decodeSignature(sig);
  if (!s) return base::Errorf("the signature is unreadable: %w", s.error());

  if (s->keyId != key->keyId)
    return base::Errorf(
        "the signature does not verify: %w",
        base::Errorf("the key ids differ (signature %s, key %s)", base::HexEncode(s->keyId, true),
                     base::HexEncode(key->keyId, true)));
  std::string prehashed;
  std::string_view message = data;
  if (s->algorithm == "ED") {
    prehashed = platform::Blake2b512(data);
    message = prehashed;
  } else if (s->algorithm != "Ed") {
    return base::Errorf("the signature does not verify: %w",
                        base::Errorf("unsupported signature algorithm %q", s->algorithm));
  }
  if (!platform::Ed25519Verify(s->sig, message, key->key))
    return base::Error::New("the signature does not verify");
  if (s->trustedLine.rfind(kTrustedPrefix, 0) != 0)
    return base::Errorf("the signature does not verify: %w",
                        base::Error::New("the trusted comment line is missing"));
  std::string globalMessage = s->sig + s->trustedLine.substr(kTrustedPrefix.size());
  if (!platform::Ed25519Verify(s->global, globalMessage, key->key))
    return base::Errorf("the signature does not verify: %w",
                        base::Error::New("the global signature is invalid"));
  return {};
}

}  // namespace qv::updater
