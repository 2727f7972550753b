// Resource tracks of the fight summary: one unit's power of one type over
// the fight, from energize events (gains, over-energize, maximum) and from
// the advanced block of every line (observed power, drops, costs, time at
// zero), with a per-bucket series of the observed power.
//
// The series is the largest per-fight record in long fights with many
// mobs, whose power mostly stands still; it is kept as runs of equal
// values (`RunSeries`) and spelled out only in the snapshot's rows.
//
//   if (summary::TakesPower(ev)) ...   // SPELL_DRAIN, SPELL_LEECH
//
// A drain or a leech (decoded with kind `energize`) takes power from its
// destination, so it never counts in that unit's `gained`, `wasted` or
// `max`; the line's fields are amount, power type, extra amount and
// maximum, which the energize order would misread.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "logs/engine/summary/records.h"
#include "logs/engine/summary/series.h"

namespace qv::summary {

// Whether `ev` takes power from its destination: a name ending "_DRAIN" or
// "_LEECH".
bool TakesPower(const Event& ev);

// One power type of one unit; JSON keys in field order.
struct ResourceTrack {
  std::string GUID;
  std::string Name;  // the unit's name when the track was made
  int64_t PowerType = 0;
  SlotSeries<int64_t> Series;  // one entry per bucket up to the last
                               // observation
  int64_t Gained = 0;
  int64_t Spent = 0;
  int64_t ZeroMS = 0;
  int64_t Max = 0;
  int64_t AtMaxMS = 0;
  int64_t Wasted = 0;
};

// A list of integers kept as runs of equal values. Setting the entry past
// the end pads with a given value; setting one inside splits its run.
class RunSeries {
 public:
  size_t size() const { return size_; }
  // Sets entry `i` to `v`; entries between the old end and `i` become `pad`.
  void Set(size_t i, int64_t v, int64_t pad);
  // How many entries are at least `v`.
  size_t CountAtLeast(int64_t v) const;
  // Every entry; a leading run of zeros is kept as the series' lead.
  SlotSeries<int64_t> Values() const;
  size_t runs() const { return values_.size(); }

 private:
  void append(int64_t v, size_t n);

  // Run k holds counts_[k] entries of values_[k].
  std::vector<int64_t> values_;
  std::vector<uint64_t> counts_;
  size_t size_ = 0;
};

// A resource track while the fight is open.
struct resourceTrack {
  ResourceTrack row;  // Series unused until the snapshot
  RunSeries series;
  base::Time lastSeen;  // the last observation, or the track's making
  int64_t lastVal = 0;
  bool haveLast = false;
};

void WriteJSON(base::JsonWriter& w, const ResourceTrack& row);

}  // namespace qv::summary
