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
#pragma once

#include <chrono>
#include <deque>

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
    if (ev.Kind == EventKind::Damage && ev.Name == "SWING_DAMAGE") {
      held_.push_back(ev);
      return true;
    }
    if (ev.Kind == EventKind::DamageLanded) {
      for (auto it = held_.end(); it != held_.begin();) {
        --it;
        if (it->Source.GUID == ev.Source.GUID && it->Dest.GUID == ev.Dest.GUID) {
          Event merged = Merge(*it, ev);
          held_.erase(it);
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
    while (!held_.empty() && t.Sub(held_.front().Time) > kWait) {
      Event e = std::move(held_.front());
      held_.pop_front();
      emit(e);
    }
  }

  // A copy of `held` with the amounts that `landed` carries (amount,
  // overkill, absorbed, blocked, resisted); a landed amount of 0 raises the
  // absorbed amount to the held swing's amount when that is larger.
  static Event Merge(const Event& held, const Event& landed);

  size_t size() const { return held_.size(); }

 private:
  std::deque<Event> held_;  // oldest first
};

}  // namespace qv::summary
