// Shared helpers of the fuzz targets: reading a fuzzed input piece by
// piece, and failing loudly when a property the code promises is broken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qv::fuzz {

// Reads choices off the front of an input; the rest is the payload.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // One byte (0 when none is left).
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // Eight bytes as a signed number (missing bytes count as 0).
  int64_t Int() {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | Byte();
    return static_cast<int64_t>(v);
  }
  // Text up to the next NUL byte (or the end); the NUL is taken.
  std::string_view Text() {
    size_t nul = rest_.find('\0');
    std::string_view t = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return t;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Stops the run when `ok` is false: a broken promise is a finding.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}

}  // namespace qv::fuzz
