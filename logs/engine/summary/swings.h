// The swing hold of the summary accumulator. A melee swing is logged twice:
// SWING_DAMAGE when it is dealt and SWING_DAMAGE_LANDED (kind
// damage_landed) with the amounts that finally landed. The hold keeps each
// SWING_DAMAGE until its landed event comes, for at most 250 ms of log
// time, and merges the two; a swing whose landed event does not come in
// time is added as it was.
//
//   SwingHold hold;
//   bool held = hold.Take(ev, [&](const Event& e) { addNow(e); });
//
// Internal to the summary component.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "base/time.h"
#include "logs/engine/summary/records.h"

namespace qv::summary {

class SwingHold {
 public:
  // A held swing waits this long for its landed event; a later event
  // (250 ms + 1 ns on) flushes it.
  static constexpr base::Duration kWait = std::chrono::milliseconds(250);

  // Takes one event: first flushes the swings that `ev` is more than kWait
  // after (oldest first, stopping at the first that is not), then holds
  // `ev` when it is a SWING_DAMAGE and returns true; otherwise passes, for
  // a damage_landed event, the newest held swing of the same source and
  // destination merged with it, then `ev` itself, to `emit`, and returns
  // false.
  template <class Emit>
  bool Take(const Event& ev, Emit&& emit) {
    Flush(ev.Time, emit);
    if (ev.Kind == EventKind::kDamage && ev.Name == "SWING_DAMAGE") {
      held_.push_back(ev);
      return true;
    }
    if (ev.Kind == EventKind::kDamageLanded) {
      for (size_t i = held_.size(); i > head_;) {
        --i;
        Event& h = held_[i];
        if (h.Source.GUID == ev.Source.GUID && h.Dest.GUID == ev.Dest.GUID) {
          Event merged = std::move(h);
          held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
          if (head_ == held_.size()) clear();
          MergeInto(&merged, ev);
          emit(merged);
          break;
        }
      }
    }
    emit(ev);
    return false;
  }

  // Passes to `emit`, unmerged and oldest first, every held swing that `t`
  // lies more than kWait after; stops at the first that is not old enough.
  template <class Emit>
  void Flush(base::Time t, Emit&& emit) {
    while (head_ < held_.size() && t.Sub(held_[head_].Time) > kWait) emit(held_[head_++]);
    if (head_ == held_.size()) {
      clear();
    } else if (head_ > 16 && head_ * 2 > held_.size()) {
      // The flushed ones are gone for good: drop them now and then.
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  // A copy of `held` with the amounts that `landed` carries (amount,
  // overkill, absorbed, blocked, resisted); a landed amount of 0 raises the
  // absorbed amount to the held swing's amount when that is larger.
  static Event Merge(const Event& held, const Event& landed);
  // The same, in place on `held`.
  static void MergeInto(Event* held, const Event& landed);

  size_t size() const { return held_.size() - head_; }

 private:
  void clear() {
    held_.clear();
    head_ = 0;
  }

  // Oldest first from `head_` (those before it were flushed); seldom more
  // than a few, so a vector is the cheapest list.
  std::vector<Event> held_;
  size_t head_ = 0;
};

}  // namespace qv::summary
