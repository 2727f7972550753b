// The session's stages after the decoder: the health counters, the unit
// registry, the fight segmenter, and the open fight's summary accumulator
// and kept events. They read each decoded event with the marks the
// decoding side gives its line, and the layout's changes as notes; nothing
// they learn goes back into lexing or decoding, so they run on the
// caller's thread or on a second one (handoff.h) with the same results.
// Internal to the session component.
//
// May use: base, event, fight, layout, lexer, mechanics, summary, units.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/event/events.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/fight/segmenter.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/session/session.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/summary/summary.h"
#include "logs/engine/units/registry.h"

namespace qv::session::internal {

// What the decoding side tells of a line besides its event.
enum Mark : uint8_t {
  kClockMoved = 1 << 0,  // its stamp set the decoder's clock to the event's time
  kRestart = 1 << 1,     // a header that restarts the log
};

// A layout settled before the next event: the health record's layout
// fields, and whether it was settled without a header after waiting for one.
struct Note {
  std::string Layout;
  bool Verified = false;
  bool Inferred = false;
  bool Advanced = false;
  bool MissingHeader = false;

  static Note Of(const layout::Layout& lay, bool missingHeader);
};

// The state of the later stages. Used by one thread at a time: the
// session's caller, or the second stage while it runs (the session waits
// for it before it reads any of this).
struct Later {
  explicit Later(const Options& opt);

  // Takes event `ev` of a line with `marks`, adding the fights it closes
  // to `out`; `packed`, when given, is the event packed ahead.
  void Handle(const event::Event& ev, uint8_t marks, const std::string_view* packed, Output* out);
  void Apply(const Note& n);
  // Closes the open fight at the line numbered `nextLine`, at `nextOffset`.
  void CloseOpen(int64_t nextLine, int64_t nextOffset, Output* out);
  // `Session::Quiet` once the lines fed are handled.
  void Quiet(base::Duration idle, int64_t nextLine, int64_t nextOffset, Output* out);
  std::optional<std::pair<fight::Fight, summary::Summary>> Snapshot();

  void startFight(const fight::Fight& f);
  void finish(const fight::Fight& f, Output* out);
  void dropOpen();

  Options opt;                           // without its Go
  std::unique_ptr<units::Registry> reg;  // stable for the accumulator
  fight::Segmenter seg;
  std::optional<summary::Accumulator> acc;
  std::optional<fight::Fight> open;
  // The open fight's events, packed; handed on whole when it closes.
  event::Events kept;
  // The decoder's clock and seen flag before the next line, kept in step
  // by the marks.
  base::Time clock;
  bool seen = false;
  bool headerSeen = false;
  base::Time openClock;
  bool openSeen = false;
  // Whether a header had been handled before the open fight's first line:
  // a save rewinds to that line, and a header the replay reads again must
  // count as it did the first time, not as a log restart.
  bool openHeaderSeen = false;
  session::Health openHealth;
  session::Health health;
};

}  // namespace qv::session::internal
