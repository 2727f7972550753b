// Aura tracks: the per-event step and the rows.
//
// Step by kind, on the track of (destination, spell), made on first use:
//
//   kind                    closed track              open track
//   applied, refresh        open, 1 stack, +1 appl.   nothing
//   removed, broken         nothing                   close the segment
//   dose                    open (stacks kept),       close the segment and
//                           +1 appl., then as open    reopen with the dose's
//                                                     stack count
//
// A segment's end is never before its start and its stacks are at least 1.
#include "logs/engine/summary/auras.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/guid.h"

namespace qv::summary {

namespace {

bool isAuraKind(EventKind k) {
  switch (k) {
    case EventKind::kAuraApplied:
    case EventKind::kAuraRemoved:
    case EventKind::kAuraRefresh:
    case EventKind::kAuraBroken:
    case EventKind::kAuraDose:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Accumulator::addAuras(const Event& ev, const evUnits& u) {
  if (!isAuraKind(ev.Kind) || u.dst.s.empty() || ev.Spell.ID == 0) return;
  auraTrack* t = auras_.find(u.dst, ev.Spell.ID);
  if (t == nullptr) {
    auraTrack n;
    n.targetGUID = u.dst.s;
    n.targetName = name(u.dst.s);
    n.spellID = ev.Spell.ID;
    n.school = ev.Spell.School;
    n.name = ev.Spell.Name.str();
    n.type = ev.AuraType.str();
    t = &auras_.insert(u.dst, std::move(n));
  } else if (t->name.empty() && !ev.Spell.Name.empty()) {
    // Completes a track that seeding made without a name.
    t->name = ev.Spell.Name.str();
    t->school = ev.Spell.School;
    if (!ev.AuraType.empty()) t->type = ev.AuraType.str();
  }
  // The source's pooled copy: one a unit, so equal texts are equal views.
  const std::string_view source = ids_.pooled(u.src, *texts_);
  if (units::Named(source) && t->lastApplier.data() != source.data()) {
    if (std::find_if(t->appliers.begin(), t->appliers.end(), [&](std::string_view a) {
          return a.data() == source.data();
        }) == t->appliers.end()) {
      t->appliers.push_back(source);
    }
    t->lastApplier = source;
  }

  // Every segment opens and closes at the event's time.
  auto openIt = [&] {
    t->open = true;
    t->openAt = ev.Time;
    t->openMS = u.atMS;
    t->openSource = source;
  };
  auto closeSegment = [&] {
    if (!t->open) return;
    segment s;
    s.startMS = t->openMS;
    s.endMS = std::max(u.atMS, s.startMS);
    s.stacks = t->openStacks == 0 ? 1 : t->openStacks;
    s.source = t->openSource;
    t->uptimeMS += s.endMS - s.startMS;
    t->segments.push_back(s);
  };

  switch (ev.Kind) {
    case EventKind::kAuraApplied:
    case EventKind::kAuraRefresh:
      if (!t->open) {
        openIt();
        t->openStacks = 1;
        t->applications++;
      }
      t->maxStacks = std::max(t->maxStacks, t->openStacks);
      break;
    case EventKind::kAuraRemoved:
    case EventKind::kAuraBroken:
      if (t->open) {
        closeSegment();
        t->open = false;
      }
      break;
    case EventKind::kAuraDose:
      if (!t->open) {
        openIt();
        t->applications++;
      }
      closeSegment();
      openIt();
      t->openStacks = ev.Stacks.V;  // read by value: the field is packed
      t->maxStacks = std::max(t->maxStacks, t->openStacks);
      break;
    default:
      break;
  }
}

std::string spellNameOf(const std::unordered_map<int64_t, std::string>& names, int64_t spellID) {
  auto it = names.find(spellID);
  if (it != names.end() && !it->second.empty()) return it->second;
  return base::Sprintf("Spell #%d", spellID);
}

std::vector<AuraTrack> Accumulator::auraRows() const {
  // The tracks in the rows' order first, so that whole rows never move.
  std::vector<const auraTrack*> order;
  order.reserve(auras_.tracks.size());
  for (const auraTrack& t : auras_.tracks) order.push_back(&t);
  std::sort(order.begin(), order.end(), [](const auraTrack* a, const auraTrack* b) {
    if (a->targetGUID != b->targetGUID) return a->targetGUID < b->targetGUID;
    return a->spellID < b->spellID;
  });
  std::vector<AuraTrack> rows(order.size());
  const int64_t endMS = ms(end_);
  for (size_t i = 0; i < order.size(); i++) {
    const auraTrack& t = *order[i];
    AuraTrack& r = rows[i];
    r.TargetGUID = t.targetGUID;
    r.TargetName = t.targetName;
    r.SpellID = t.spellID;
    r.School = t.school;
    r.Name = t.name.empty() ? spellNameOf(spellNames_, t.spellID) : t.name;
    r.Type = t.type;
    r.Applications = t.applications;
    r.MaxStacks = t.maxStacks;
    r.UptimeMS = t.uptimeMS;
    r.Segments.reserve(t.segments.size() + (t.open ? 1 : 0));
    for (const segment& s : t.segments)
      r.Segments.push_back({s.startMS, s.endMS, s.stacks, s.source});
    if (t.open) {
      Segment& last = r.Segments.emplace_back();
      last.StartMS = t.openMS;
      last.EndMS = std::max(endMS, last.StartMS);
      last.Stacks = t.openStacks == 0 ? 1 : t.openStacks;
      last.SourceGUID = t.openSource;
      r.UptimeMS += last.EndMS - last.StartMS;
    }
    if (t.appliers.size() == 1) {
      r.Appliers.emplace_back(t.appliers.front());
    } else if (!t.appliers.empty()) {
      std::vector<std::string_view> sorted = t.appliers;
      std::sort(sorted.begin(), sorted.end());
      r.Appliers.assign(sorted.begin(), sorted.end());
    }
    r.Seeded = t.seeded;
  }
  return rows;
}

void WriteJSON(base::JsonWriter& w, const Segment& s) {
  w.BeginObject();
  w.Key("start_ms").Int(s.StartMS);
  w.Key("end_ms").Int(s.EndMS);
  w.Key("stacks").Int(s.Stacks);
  if (!s.SourceGUID.empty()) w.Key("source_guid").String(s.SourceGUID);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const AuraTrack& r) {
  w.BeginObject();
  w.Key("target_guid").String(r.TargetGUID);
  w.Key("target_name").String(r.TargetName);
  w.Key("spell_id").Int(r.SpellID);
  if (r.School != 0) w.Key("school").Int(r.School);
  w.Key("name").String(r.Name);
  w.Key("type").String(r.Type);
  w.Key("applications").Int(r.Applications);
  w.Key("max_stacks").Int(r.MaxStacks);
  w.Key("uptime_ms").Int(r.UptimeMS);
  w.Key("segments").BeginArray();
  for (const Segment& s : r.Segments) WriteJSON(w, s);
  w.EndArray();
  w.Key("appliers").Strings(r.Appliers);
  if (r.Seeded) w.Key("seeded").Bool(true);
  w.EndObject();
}

}  // namespace qv::summary
