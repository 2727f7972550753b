// Hash maps and sets keyed by text that are looked up by `std::string_view`
// without building a key (heterogeneous lookup).
//
//   base::StringMap<int> counts;
//   counts.emplace("Player-1-0A", 1);
//   auto it = counts.find(std::string_view(guid));   // no std::string made
//
// May use: no other component.
#pragma once

#include <array>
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

// A small direct-mapped cache of lookups by text, in front of a map whose
// entries never move (StringMap, StringSet): it is keyed by the address of
// the text looked up, which for interned texts (the texts of decoded
// events) is the same for equal texts. A hit is checked against the map's
// own key, so a reused address never gives a wrong entry. Copies start
// empty, and a move empties both caches (the entries belong to one map).
//
//   V* v = cache.Find(guid);                 // null: look it up in the map
//   if (v == nullptr) { auto it = map.find(guid); ...; cache.Put(guid,
//   &it->first, &it->second); }
template <class V>
class AddressCache {
 public:
  AddressCache() = default;
  AddressCache(const AddressCache&) {}
  AddressCache(AddressCache&& o) noexcept { o.Clear(); }
  AddressCache& operator=(const AddressCache&) {
    Clear();
    return *this;
  }
  AddressCache& operator=(AddressCache&& o) noexcept {
    Clear();
    o.Clear();
    return *this;
  }

  V* Find(std::string_view key) const {
    const slot& s = slots_[index(key.data())];
    if (s.addr == key.data() && s.value != nullptr && *s.key == key) return s.value;
    return nullptr;
  }
  // `mapKey` and `value` must stay valid while the cache holds them.
  void Put(std::string_view key, const std::string* mapKey, V* value) {
    slots_[index(key.data())] = {key.data(), mapKey, value};
  }
  void Clear() { slots_ = {}; }

 private:
  static constexpr size_t kBits = 6;
  static size_t index(const char* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ULL) >>
                               (64 - kBits));
  }
  struct slot {
    const char* addr = nullptr;
    const std::string* key = nullptr;
    V* value = nullptr;
  };
  std::array<slot, size_t{1} << kBits> slots_{};
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

}  // namespace qv::base
