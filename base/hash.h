// Hash maps and sets keyed by text that are looked up by `std::string_view`
// without building a key (heterogeneous lookup).
//
//   base::StringMap<int> counts;
//   counts.emplace("Player-1-0A", 1);
//   auto it = counts.find(std::string_view(guid));   // no std::string made
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv::base {

// A fast 64-bit hash of bytes, eight at a time with a multiply-fold mix
// (not for untrusted keys where collisions must be hard to make).
inline uint64_t HashBytes(std::string_view s) noexcept {
  constexpr uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL;
  auto mix = [](uint64_t a, uint64_t b) {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  };
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = k0 ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w, k1);
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  if (n > 0) std::memcpy(&w, p, n);
  return mix(h ^ w, k1 ^ k0);
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return HashBytes(s); }
  size_t operator()(const std::string& s) const noexcept { return HashBytes(s); }
  size_t operator()(const char* s) const noexcept { return HashBytes(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

}  // namespace qv::base
