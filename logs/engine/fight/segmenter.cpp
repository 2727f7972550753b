// The segmenter's state machine:
//
//   idle            --hostile exchange-->               trash open
//   any             --ENCOUNTER_START-->                encounter open (the
//                                                       open fight closes)
//   trash open      --event > Gap after last hostile--> idle (or trash again)
//   encounter open  --ENCOUNTER_END, Trailing > 0-->    encounter ending
//   encounter open  --ENCOUNTER_END, Trailing 0-->      idle
//   ending          --event at or after endAt-->        idle (or trash)
//   ending          --CloseEnding-->                    idle
//   any             --Flush-->                          idle
#include "logs/engine/fight/segmenter.h"

#include "logs/engine/units/guid.h"

namespace qv::fight {
namespace {

using event::Kind;

// True when exactly one of source and dest is an enemy, so enemy against enemy and friend against
// friend both give false. The answer decides whether trash may open and whether the Gap clock
// restarts; other kinds, such as heals and auras, do neither.
bool hostileCombat(const event::Event& ev) {
  switch (ev.Kind) {
    case Kind::kDamage:
    case Kind::kDamageLanded:
    case Kind::kMissed:
    case Kind::kAbsorbed:
    case Kind::kPartyKill:
      return units::Enemy(ev.Source.Flags) != units::Enemy(ev.Dest.Flags);
    default:
      return false;
  }
}

}  // namespace

// Zero is replaced only where it has no use. MinTrash 0 (keep every trash fight) and Trailing 0
// (close at the end line) are real settings, so only negative values fall back. Likewise a feign
// death list that is set but empty stays empty; only an unset one gets the default.
Options WithDefaults(Options opt) {
  const Options def;
  if (opt.Gap <= base::Duration::zero()) opt.Gap = def.Gap;
  if (opt.MinTrash < base::Duration::zero()) opt.MinTrash = def.MinTrash;
  if (opt.Trailing < base::Duration::zero()) opt.Trailing = def.Trailing;
  if (opt.CritterMaxHP <= 0) opt.CritterMaxHP = def.CritterMaxHP;
  if (!opt.FeignDeathSpells) opt.FeignDeathSpells = def.FeignDeathSpells;
  if (opt.FeignDeathWindow <= base::Duration::zero()) opt.FeignDeathWindow = def.FeignDeathWindow;
  return opt;
}

Segmenter::Segmenter(Options opt) : opt_(WithDefaults(std::move(opt))) {}

// Replaces whatever is in open_, so callers close the old fight first. The index is provisional:
// next_ advances only when close keeps the fight. The zone is copied, so a later zone change
// leaves this fight alone.
void Segmenter::newFight(std::string_view kind, const event::Event& ev) {
  open_.emplace();
  Fight& f = open_->rec;
  f.Index = next_;
  f.Kind = kind;
  f.ZoneID = zoneID_;
  f.Zone = zone_;
  f.Start = f.End = ev.Time;
  f.StartLine = f.EndLine = ev.Line;
  f.StartOffset = f.EndOffset = ev.Offset;
  f.InProgress = true;
  open_->counts = NewCounter(opt_);
}

void Segmenter::assign(const event::Event& ev) {
  openFight& o = *open_;
  Fight& f = o.rec;
  if (f.IsEncounter()) o.boss.Observe(ev);
  // End only moves forward, even if an event carries an earlier time, while line and offset follow
  // the latest event.
  if (ev.Time.After(f.End)) f.End = ev.Time;
  f.EndLine = ev.Line;
  // This is where the event's line begins, so the range leaves that line out until close moves the
  // end on.
  f.EndOffset = ev.Offset;
  o.counts.Observe(ev);
  if (ev.Source.Raid == 0 && ev.Dest.Raid == 0) return;
  const bool indexed = o.marked.Use(ev.Storage);
  for (const event::Unit* u : {&ev.Source, &ev.Dest}) {
    std::string_view guid = u->GUID;
    if (u->Raid == 0 || !units::Named(guid)) continue;
    // marked is only a shortcut past the map search; markers decides what is recorded, and the
    // first sighting of a GUID wins.
    if (indexed && o.marked.Find(u->GUID) != nullptr) continue;
    if (o.markers.find(guid) == o.markers.end()) {
      o.markers.emplace(std::string(guid),
                        Marker{std::string(guid), u->Name.str(), u->Raid, ev.Time});
    }
    if (indexed) o.marked.Put(u->GUID, true);
  }
}

// Works on a copy, so the open fight can go on counting. Markers come out in GUID order, the order
// of the map, not in order of sighting.
Fight Segmenter::snapshot(const openFight& o) const {
  Fight f = o.rec;
  o.counts.Apply(&f);
  f.Markers.clear();
  f.Markers.reserve(o.markers.size());
  for (const auto& [guid, m] : o.markers) f.Markers.push_back(m);
  return f;
}

std::optional<Fight> Segmenter::close(int64_t line, int64_t offset, bool* discarded) {
  ending_ = false;
  if (!open_) return std::nullopt;
  openFight o = std::move(*open_);
  open_.reset();
  // The end is never moved back: an encounter closed at its own end line already has that line as
  // its end.
  if (o.rec.EndLine < line) {
    o.rec.EndLine = line;
    o.rec.EndOffset = offset;
  }
  Fight f = snapshot(o);
  f.InProgress = false;
  // Asks the watch again because hits in the trailing window count: 50 % at the end and 30 % a
  // second later gives 30. After a restore the watch is empty, so a nonzero saved percentage is
  // kept unless new health was seen.
  if (f.IsEncounter() && (o.boss.Seen() || f.BossHealthPct == 0)) {
    f.BossHealthPct = o.boss.Pct(f.Kill);
  }
  // Returns before next_ is advanced, so the next fight gets the same index. Encounters are kept
  // however short.
  if (!f.IsEncounter() && f.Duration() < opt_.MinTrash) {
    if (discarded != nullptr) *discarded = true;
    return std::nullopt;
  }
  f.Index = next_++;
  return f;
}

FeedResult Segmenter::Feed(const event::Event& ev) {
  FeedResult r;

  if (ev.Kind == Kind::kZoneChange && ev.Zone != nullptr) {
    zone_.assign(std::string_view(ev.Zone->Name));
    zoneID_ = ev.Zone->ID;
  } else if (ev.Kind == Kind::kEncounterStart && ev.Encounter != nullptr) {
    // Must come before newFight, which takes its index from next_ and overwrites open_.
    r.Closed = close(ev.Line, ev.Offset, &r.Discarded);
    newFight(KindEncounter, ev);
    const event::Encounter& enc = *ev.Encounter;
    Fight& f = open_->rec;
    f.EncounterID = enc.ID;
    f.Name.assign(std::string_view(enc.Name));
    f.Difficulty = enc.Difficulty;
    f.Size = enc.Size;
    // Set before assign, which already passes the start event to the watch.
    open_->boss = BossWatch(f.Name);
    assign(ev);
    r.Assigned = r.Opened = true;
    return r;
  } else if (ev.Kind == Kind::kEncounterEnd && ev.Encounter != nullptr && open_ &&
             open_->rec.IsEncounter()) {
    Fight& f = open_->rec;
    f.Kill = ev.Encounter->Kill;
    assign(ev);
    f.BossHealthPct = open_->boss.Pct(f.Kill);
    r.Assigned = true;
    if (opt_.Trailing > base::Duration::zero()) {
      ending_ = true;
      endAt_ = ev.Time.Add(opt_.Trailing);
    } else {
      r.Closed = close(ev.Line, ev.Offset, &r.Discarded);
    }
    return r;
  }

  bool hostile = hostileCombat(ev);
  // The window's end is exclusive: an end at 5000 ms with 2 s of Trailing keeps an event at 6999
  // and closes at 7000.
  if (open_ && ending_ && !ev.Time.Before(endAt_)) {
    r.Closed = close(ev.Line, ev.Offset, &r.Discarded);
  } else if (open_ && !open_->rec.IsEncounter() && ev.Time.Sub(lastFight_) > opt_.Gap) {
    // Here the limit is inclusive: with a Gap of 5 s and the last hostile hit at 3000 ms, an event
    // at 8000 stays and one at 8001 closes.
    r.Closed = close(ev.Line, ev.Offset, &r.Discarded);
  }
  // Tested after the closes above, so the event that closed a fight can open trash itself if it is
  // hostile.
  if (!open_) {
    if (!hostile) return r;
    newFight(KindTrash, ev);
    open_->rec.Name = "Trash";
    r.Opened = true;
  }
  if (hostile) lastFight_ = ev.Time;
  assign(ev);
  r.Assigned = true;
  return r;
}

std::optional<Fight> Segmenter::Open() const {
  if (!open_) return std::nullopt;
  Fight f = snapshot(*open_);
  f.InProgress = true;
  return f;
}

fight::State Segmenter::State() const {
  fight::State s;
  s.Next = next_;
  s.Open = Open();
  s.Zone = zone_;
  s.ZoneID = zoneID_;
  s.LastFight = lastFight_;
  s.Ending = ending_;
  s.EndAt = endAt_;
  return s;
}

std::optional<Fight> Segmenter::Flush(int64_t nextLine, int64_t nextOffset) {
  return close(nextLine, nextOffset, nullptr);
}

std::optional<Fight> Segmenter::CloseEnding(int64_t nextLine, int64_t nextOffset) {
  if (!Ending()) return std::nullopt;
  return close(nextLine, nextOffset, nullptr);
}

Segmenter RestoreSegmenter(const Options& opt, const fight::State& s) {
  Segmenter seg(opt);
  // Indexes start at 1, so a saved 0 counts as unset.
  seg.next_ = s.Next == 0 ? 1 : s.Next;
  seg.zone_ = s.Zone;
  seg.zoneID_ = s.ZoneID;
  seg.lastFight_ = s.LastFight;
  seg.ending_ = s.Ending;
  seg.endAt_ = s.EndAt;
  if (s.Open) {
    seg.open_.emplace();
    Segmenter::openFight& o = *seg.open_;
    o.rec = *s.Open;
    // Uses seg.opt_ rather than opt, since only the former has its defaults filled in.
    o.counts = RestoreCounter(seg.opt_, o.rec);
    o.boss = BossWatch(o.rec.Name);
    for (const Marker& m : o.rec.Markers) o.markers.insert_or_assign(m.GUID, m);
  }
  return seg;
}

}  // namespace qv::fight
