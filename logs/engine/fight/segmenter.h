// The fight segmenter: cuts the stream of decoded events into fights.
//
//   fight::Segmenter seg = fight::NewSegmenter(fight::DefaultOptions());
//   for (const event::Event& ev : events) {
//     fight::FeedResult r = seg.Feed(ev);
//     if (r.Closed) upload(*r.Closed);
//   }
//   if (auto last = seg.Flush(lexer.Number() + 1, lexer.NextOffset()))
//   upload(*last);
//
// An encounter runs from its ENCOUNTER_START to its ENCOUNTER_END and then
// stays open for a trailing window (`Trailing`); the first event at or
// after the window's end closes it. Outside encounters a trash fight opens
// with the first hostile exchange (damage, a miss, an absorb or a party
// kill between an enemy and a non-enemy) and closes at the first event more
// than `Gap` after the last hostile exchange; trash fights shorter than
// `MinTrash` are discarded and use up no index. An event that closes a
// fight never belongs to it; it may open the next one.
//
// A fight closes "at" a line number and offset: those of the event that
// closed it, or those that the next line will have (`CloseEnding`,
// `Flush`), so that a closed fight's lines are the bytes from its
// `StartOffset` up to its `EndOffset`. (An encounter closed at its own
// ENCOUNTER_END line, with `Trailing` 0, ends at that line.)
//
// Nothing here fails. Not thread-safe: one caller (the session) at a time.
//
// May use: base, event, units.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/event/textindex.h"
#include "logs/engine/fight/boss.h"
#include "logs/engine/fight/counter.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/fight/options.h"

namespace qv::fight {

// The saved form of a segmenter. JSON keys in field order: next, open (left
// out when none), zone, zone_id (left out when empty or 0), last_fight
// (always), ending (left out when false), end_at (always).
struct State {
  int64_t Next = 1;
  std::optional<Fight> Open;  // a snapshot of the open fight
  std::string Zone;
  int64_t ZoneID = 0;
  base::Time LastFight;
  bool Ending = false;
  base::Time EndAt;
  friend bool operator==(const State&, const State&) = default;
};

// What one event did.
struct FeedResult {
  // The fight this event closed, unless it was discarded as too short.
  std::optional<Fight> Closed;
  // The event was assigned to a fight: the open one (`Current`), or, for an
  // ENCOUNTER_END that closed its encounter at once, `Closed`.
  bool Assigned = false;
  // The event opened the fight it was assigned to (then it is `Current`).
  bool Opened = false;
  // The event closed a fight that was discarded as too short.
  bool Discarded = false;
};

class Segmenter {
 public:
  explicit Segmenter(Options opt = {});

  // Advances the cutting by one event.
  FeedResult Feed(const event::Event& ev);

  // A copy of the open fight with its counts applied, its markers listed
  // and InProgress set; none when no fight is open.
  std::optional<Fight> Open() const;
  // The open fight's live record (counts not applied), or null. Valid until
  // the next call that changes the segmenter.
  const Fight* Current() const { return open_ ? &open_->rec : nullptr; }

  // The saved form; its `Open` is what `Open()` returns.
  fight::State State() const;

  // Closes the open fight at `nextLine` and `nextOffset`, the number and
  // offset that the next line will have (at the end of the stream, the
  // lexer's line number plus 1 and its stream end; at a log restart, the
  // restarting header's), and returns it; none when nothing was open or it
  // was discarded.
  std::optional<Fight> Flush(int64_t nextLine, int64_t nextOffset);

  // Whether an ended encounter is held open for its trailing window.
  bool Ending() const { return open_.has_value() && ending_; }
  // When `Ending`, closes that encounter at the given line and offset (the
  // next line's) and returns it; otherwise does nothing.
  std::optional<Fight> CloseEnding(int64_t nextLine, int64_t nextOffset);

  const Options& options() const { return opt_; }

 private:
  friend Segmenter RestoreSegmenter(const Options& opt, const fight::State& s);

  struct openFight {
    Fight rec;
    Counter counts;
    BossWatch boss;
    std::map<std::string, Marker, std::less<>> markers;
    event::TextIndex<bool> marked;  // GUIDs of the decoder's texts in `markers`
  };

  void newFight(std::string_view kind, const event::Event& ev);
  void assign(const event::Event& ev);
  std::optional<Fight> close(int64_t line, int64_t offset, bool* discarded);
  Fight snapshot(const openFight& f) const;

  Options opt_;
  int64_t next_ = 1;
  std::optional<openFight> open_;
  std::string zone_;
  int64_t zoneID_ = 0;
  base::Time lastFight_;
  bool ending_ = false;
  base::Time endAt_;
};

inline Segmenter NewSegmenter(Options opt) { return Segmenter(std::move(opt)); }

// A segmenter that goes on from a saved state: an open fight in it goes on
// with its players, group and counts but an empty boss watch.
Segmenter RestoreSegmenter(const Options& opt, const State& s);

void WriteJSON(base::JsonWriter& w, const State& s);
// Reads the JSON form of a `State`. Fails with "fight: ..." naming the
// field that is wrong.
base::Result<State> ReadState(const nlohmann::json& j);

}  // namespace qv::fight
