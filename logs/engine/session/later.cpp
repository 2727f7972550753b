// The later stages of a line, in this order:
//
//   health counters -> (a log restart: the open fight closes, the
//   registry keeps its players) -> unit registry -> fight segmenter ->
//   summary accumulator and kept events of the open fight
//
// An event that closes a fight never goes into that fight's summary; it
// may open the next fight and be its first event.
#include "logs/engine/session/internal/later.h"

#include <utility>

#include "logs/engine/mechanics/mechanics.h"

namespace qv::session::internal {

// Applies the effects of decoded events, one at a time and in log order, to the health counters,
// the unit registry and the fight segmenter, and builds the open fight's summary from them. The
// accumulator, the copy of the open fight and the kept events form one state: startFight fills it,
// and dropOpen empties it. A closed fight becomes output through finish, whether an event, a
// restart, a quiet spell or the stream's end closed it. Layout changes arrive separately as notes,
// which must be applied before the events decoded with that layout.
Note Note::Of(const layout::Layout& lay, bool missingHeader) {
  return Note{lay.Name, lay.Verified, lay.Name == "inferred", lay.Advanced > 0, missingHeader};
}

Later::Later(const Options& o)
    : opt(o),
      reg(std::make_unique<units::Registry>(units::NewRegistry(o.Units))),
      seg(fight::NewSegmenter(o.Fight)),
      clock(o.Base) {
  opt.Go = nullptr;
  health.EngineVersion = std::string(EngineVersion);
}

void Later::Apply(const Note& n) {
  // Only ever set here: a later note from a proper header leaves it true.
  if (n.MissingHeader) health.MissingHeader = true;
  health.Layout = n.Layout;
  health.LayoutVerified = n.Verified;
  health.LayoutInferred = n.Inferred;
  health.AdvancedLogging = n.Advanced;
}

void Later::Handle(const event::Event& ev, uint8_t marks, const std::string_view* packed,
                   Output* out) {
  health.Lines++;
  // The three "before" values are taken ahead of this event's changes, so that a fight it opens
  // can record the stream as it stood before its first line.
  const base::Time clockBefore = clock;
  const bool seenBefore = seen;
  if ((marks & kClockMoved) != 0) {
    clock = ev.Time;
    seen = true;
  }
  const bool headerSeenBefore = headerSeen;

  if (ev.Kind == event::Kind::kHeader) {
    if ((marks & kRestart) != 0) {
      health.HeaderRestarts++;
      // The fight closes before the registry is cut down to its players, because its accumulator
      // holds a pointer to that registry.
      CloseOpen(ev.Line, ev.Offset, out);
      *reg = reg->Restarted();
    }
    headerSeen = true;
  } else if (ev.Kind == event::Kind::kUnknown) {
    health.UnknownEvents[ev.Name.str()]++;
  } else if (ev.Kind == event::Kind::kParseError) {
    health.ParseErrors++;
  }

  reg->Observe(ev);

  fight::FeedResult r = seg.Feed(ev);
  // Must precede the opening below: one event can close a fight and open the next, and both use
  // the same accumulator.
  if (r.Closed) finish(*r.Closed, out);
  if (r.Discarded) dropOpen();
  if (!r.Assigned) return;
  if (r.Opened) {
    openClock = clockBefore;
    openSeen = seenBefore;
    openHealth = health;
    openHealth.Lines--;
    openHeaderSeen = headerSeenBefore;
    if (const fight::Fight* f = seg.Current()) startFight(*f);
  }
  if (acc) {
    acc->Add(ev);
    if (opt.KeepEvents) {
      if (packed != nullptr) {
        kept.push_back(ev, *packed);
      } else {
        kept.push_back(ev);
      }
    }
  }
}

void Later::startFight(const fight::Fight& f) {
  summary::Options o = opt.Summary;
  // The raw pointer outlasts a restart, which assigns into the same registry object.
  o.Registry = reg.get();
  o.Mechanics = nullptr;
  if (f.IsEncounter()) {
    if (std::optional<mechanics::Table> t = mechanics::Load(f.EncounterID)) {
      o.Mechanics = std::make_shared<const mechanics::Table>(std::move(*t));
    }
  }
  acc.emplace(summary::Accumulator::New(std::move(o)));
  acc->Start(f.Start);
  kept.clear();
  open = f;
}

void Later::finish(const fight::Fight& f, Output* out) {
  if (!acc) return;
  Closed c;
  c.Fight = f;
  c.Summary = acc->Snapshot(EngineVersion, f);
  c.Metrics = acc->Metrics(opt.ReportID, EngineVersion, f, c.Summary);
  // Moving leaves the list unspecified; dropOpen then clears it for the next fight.
  if (opt.KeepEvents) c.Events = std::move(kept);
  out->Closed.push_back(std::move(c));
  dropOpen();
}

void Later::CloseOpen(int64_t nextLine, int64_t nextOffset, Output* out) {
  std::optional<fight::Fight> f;
  if (seg.Current() != nullptr) f = seg.Flush(nextLine, nextOffset);
  if (f) {
    finish(*f, out);
  } else {
    dropOpen();
  }
}

void Later::dropOpen() {
  acc.reset();
  open.reset();
  kept.clear();
}

void Later::Quiet(base::Duration idle, int64_t nextLine, int64_t nextOffset, Output* out) {
  // Both conditions must hold: nine idle seconds, or a fight that is not ending, close nothing.
  if (idle >= kQuietClose && seg.Ending()) {
    if (std::optional<fight::Fight> f = seg.CloseEnding(nextLine, nextOffset)) finish(*f, out);
  }
}

std::optional<std::pair<fight::Fight, summary::Summary>> Later::Snapshot() {
  std::optional<fight::Fight> f = seg.Open();
  if (!f || !acc) return std::nullopt;
  summary::Summary s = acc->Snapshot(EngineVersion, *f);
  return std::make_pair(std::move(*f), std::move(s));
}

}  // namespace qv::session::internal
