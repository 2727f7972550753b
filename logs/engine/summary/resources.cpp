// Resource tracks: the per-event step and the rows.
//
// Two independent steps on each event:
//   energize (of a valid destination): gained += amount, wasted += the
//     over-energize, max = the highest maximum; a drain or a leech takes
//     power instead and is no energize of its destination (its fields,
//     read in the energize order, hold the power type where the
//     over-energize stands), so it touches no track here;
//   advanced block (of a valid info GUID), on the track of its power type:
//     max as above; a drop since the last observation adds to spent; time
//     between two observations at 0 adds to zero_ms; the bucket of the
//     event takes the observed power (silent buckets before it take the
//     power observed before them); a reported power cost adds to spent.
#include "logs/engine/summary/resources.h"

#include <algorithm>
#include <chrono>

#include "base/numbers.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/guid.h"

namespace qv::summary {

bool TakesPower(const Event& ev) {
  std::string_view n = ev.Name.view();
  return n.ends_with("_DRAIN") || n.ends_with("_LEECH");
}

void RunSeries::append(int64_t v, size_t n) {
  if (n == 0) return;
  size_ += n;
  if (!values_.empty() && values_.back() == v) {
    counts_.back() += static_cast<uint64_t>(n);
    return;
  }
  values_.push_back(v);
  counts_.push_back(static_cast<uint64_t>(n));
}

void RunSeries::Set(size_t i, int64_t v, int64_t pad) {
  if (i >= size_) {
    append(pad, i - size_);
    append(v, 1);
    return;
  }
  if (i + 1 == size_) {
    // The last entry (a later observation in the same bucket), most sets.
    if (values_.back() == v) return;
    if (counts_.back() > 1) {
      --counts_.back();
      values_.push_back(v);
      counts_.push_back(1);
      return;
    }
    values_.back() = v;
    const size_t n = values_.size();
    if (n > 1 && values_[n - 2] == v) {
      ++counts_[n - 2];
      values_.pop_back();
      counts_.pop_back();
    }
    return;
  }
  // Find run k that holds entry i, from the back (sets land near the end).
  size_t end = size_;
  size_t k = values_.size() - 1;
  while (end - counts_[k] > i) end -= counts_[k--];
  if (values_[k] == v) return;
  const int64_t old = values_[k];
  const size_t before = i - (end - counts_[k]);
  const size_t after = end - i - 1;
  auto at = [](auto& vec, size_t n) { return vec.begin() + static_cast<std::ptrdiff_t>(n); };
  // Split run k into [before × old] [1 × v] [after × old].
  values_.erase(at(values_, k));
  counts_.erase(at(counts_, k));
  size_t pos = k;
  if (before > 0) {
    values_.insert(at(values_, pos), old);
    counts_.insert(at(counts_, pos), static_cast<uint64_t>(before));
    pos++;
  }
  values_.insert(at(values_, pos), v);
  counts_.insert(at(counts_, pos), uint64_t{1});
  if (after > 0) {
    values_.insert(at(values_, pos + 1), old);
    counts_.insert(at(counts_, pos + 1), static_cast<uint64_t>(after));
  }
  // Join the new entry with equal neighbours.
  if (pos + 1 < values_.size() && values_[pos + 1] == v) {
    counts_[pos] += counts_[pos + 1];
    values_.erase(at(values_, pos + 1));
    counts_.erase(at(counts_, pos + 1));
  }
  if (pos > 0 && values_[pos - 1] == v) {
    counts_[pos - 1] += counts_[pos];
    values_.erase(at(values_, pos));
    counts_.erase(at(counts_, pos));
  }
}

size_t RunSeries::CountAtLeast(int64_t v) const {
  size_t n = 0;
  for (size_t k = 0; k < values_.size(); k++)
    if (values_[k] >= v) n += counts_[k];
  return n;
}

SlotSeries<int64_t> RunSeries::Values() const {
  SlotSeries<int64_t> out;
  size_t k = 0;
  if (values_.size() > 1 && values_[0] == 0) {
    out.Lead = static_cast<int64_t>(counts_[0]);
    k = 1;
  }
  out.Values.reserve(size_ - static_cast<size_t>(out.Lead));
  for (; k < values_.size(); k++) out.Values.insert(out.Values.end(), counts_[k], values_[k]);
  return out;
}

namespace {

using namespace std::chrono_literals;

}  // namespace

void Accumulator::addResources(const Event& ev, const evUnits& u) {
  auto resource = [&](const unitRef& unit, int64_t powerType, base::Time when) -> resourceTrack& {
    std::vector<resourceTrack>& tracks = auras_.resources.at(unit);
    for (resourceTrack& t : tracks)
      if (t.row.PowerType == powerType) return t;
    resourceTrack& t = tracks.emplace_back();
    t.row.GUID = std::string(unit.s);
    t.row.Name = name(unit.s);
    t.row.PowerType = powerType;
    t.lastSeen = when;
    return t;
  };

  if (ev.Kind == EventKind::kEnergize && units::Named(ev.Dest.GUID) && !TakesPower(ev)) {
    resourceTrack& t = resource(u.dst, ev.PowerType.V, ev.Time);
    t.row.Gained = base::SatAdd(t.row.Gained, ev.Amount.V);
    int64_t over = ev.OverEnergize.V;  // packed fields are read by value
    t.row.Wasted = base::SatAdd(t.row.Wasted, std::max<int64_t>(0, over));
    int64_t max = ev.MaxPower.V;
    t.row.Max = std::max(t.row.Max, max);
  }

  if (u.info.id == kNoUnit || !units::Named(u.info.s)) return;
  const event::Advanced& adv = *ev.Adv;
  resourceTrack& t = resource(u.info, adv.PowerType, ev.Time);
  t.row.Max = std::max(t.row.Max, adv.MaxPower);
  if (t.haveLast) {
    int64_t drop = base::SatSub(t.lastVal, adv.CurrentPower);
    if (drop > 0) t.row.Spent = base::SatAdd(t.row.Spent, drop);
    if (t.lastVal == 0 && adv.CurrentPower == 0) {
      int64_t idle = ev.Time.Sub(t.lastSeen) / 1ms;
      if (idle > 0) t.row.ZeroMS += idle;
    }
  }
  int64_t prev = t.haveLast ? t.lastVal : 0;
  t.lastVal = adv.CurrentPower;
  t.lastSeen = ev.Time;
  t.haveLast = true;
  t.series.Set(static_cast<size_t>(u.slot), adv.CurrentPower, prev);
  if (adv.PowerCost > 0) t.row.Spent = base::SatAdd(t.row.Spent, adv.PowerCost);
}

std::vector<ResourceTrack> Accumulator::resourceRows() const {
  std::vector<ResourceTrack> rows;
  int64_t widthMS = opt_.Bucket / 1ms;
  for (const auto& [guid, tracks] : auras_.resources) {
    for (const resourceTrack& t : tracks) {
      ResourceTrack& r = rows.emplace_back(t.row);
      r.Series = t.series.Values();
      r.AtMaxMS = r.Max > 0 ? static_cast<int64_t>(t.series.CountAtLeast(r.Max)) * widthMS : 0;
    }
  }
  std::sort(rows.begin(), rows.end(), [](const ResourceTrack& a, const ResourceTrack& b) {
    if (a.GUID != b.GUID) return a.GUID < b.GUID;
    return a.PowerType < b.PowerType;
  });
  return rows;
}

void WriteJSON(base::JsonWriter& w, const ResourceTrack& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  w.Key("power_type").Int(r.PowerType);
  w.Key("series");
  WriteSeries(w, r.Series);
  w.Key("gained").Int(r.Gained);
  w.Key("spent").Int(r.Spent);
  w.Key("zero_ms").Int(r.ZeroMS);
  w.Key("max").Int(r.Max);
  w.Key("at_max_ms").Int(r.AtMaxMS);
  w.Key("wasted").Int(r.Wasted);
  w.EndObject();
}

}  // namespace qv::summary
