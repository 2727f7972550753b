// Per-slot series of the fight summary (damage, healing, threat, resource
// power), kept from the first slot that was touched: the slots before it
// are zero and are spelled out only when the series is written.
//
//   SlotSeries<int64_t> s;
//   s.at(3) += 250;           // s is [0, 0, 0, 250]; one value stored
//   WriteSeries(w, s);        // writes [0,0,0,250]
//
// A fight has at most `kMaxSlots` slots (a day at one slot a second): the
// summary's `bucket` puts every later time into the last slot, so a
// damaged stamp far in the future costs one slot, not years of them.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "base/json.h"

namespace qv::summary {

// The most slots a per-slot series of one fight holds.
inline constexpr int64_t kMaxSlots = 86400;

template <class T>
struct SlotSeries {
  int64_t Lead = 0;       // zero slots before the first stored value
  std::vector<T> Values;  // slots Lead, Lead + 1, ...

  size_t size() const { return Values.empty() ? 0 : static_cast<size_t>(Lead) + Values.size(); }
  bool empty() const { return Values.empty(); }

  // The entry of `slot` (negative counts as 0), made when missing together
  // with every zero slot between it and the stored ones.
  T& at(int64_t slot) {
    if (slot < 0) slot = 0;
    if (Values.empty()) {
      Lead = slot;
      Values.push_back(T{});
      return Values.back();
    }
    if (slot < Lead) {
      Values.insert(Values.begin(), static_cast<size_t>(Lead - slot), T{});
      Lead = slot;
      return Values.front();
    }
    const size_t i = static_cast<size_t>(slot - Lead);
    if (i >= Values.size()) Values.resize(i + 1, T{});
    return Values[i];
  }

  // Every entry, the leading zeros included.
  std::vector<T> Spelled() const {
    std::vector<T> out;
    if (Values.empty()) return out;
    out.reserve(size());
    out.assign(static_cast<size_t>(Lead), T{});
    out.insert(out.end(), Values.begin(), Values.end());
    return out;
  }

  friend bool operator==(const SlotSeries& a, const SlotSeries& b) {
    return a.Spelled() == b.Spelled();
  }
  friend bool operator==(const SlotSeries& a, const std::vector<T>& b) { return a.Spelled() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SlotSeries& s) {
    os << "[";
    const std::vector<T> all = s.Spelled();
    for (size_t i = 0; i < all.size(); i++) os << (i ? ", " : "") << all[i];
    return os << "]";
  }
};

// Writes the series as a JSON array of every entry, leading zeros
// included ([] when empty).
inline void WriteSeries(base::JsonWriter& w, const SlotSeries<int64_t>& s) {
  w.Ints(s.empty() ? 0 : s.Lead, s.Values);
}

}  // namespace qv::summary
