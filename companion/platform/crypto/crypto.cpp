// The parts of the facility that are the same on every system.
#include "companion/platform/crypto/crypto.h"

#include "base/encoding.h"

namespace qv::platform {

std::string SHA256Hex(std::string_view bytes) {
  Digest256 d = SHA256(bytes);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string SHA256Stream::HexSum() {
  Digest256 d = Sum();
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

base::Result<std::string> RandomURLToken(size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) return base::Fail(bytes.error());
  std::string text = base::Base64Encode(*bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, whatever the first difference; the volatile
  // accumulator keeps the compiler from stopping early.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace qv::platform
