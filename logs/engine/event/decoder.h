// The decoder: one lexed line in, one `Event` out (event.h), never an error.
//
//   event::Decoder dec = event::NewDecoder(layout::RetailV22(), baseTime);
//   lexer.Feed(chunk, offset, [&](const lexer::Line& line) {
//     events.push_back(dec.Decode(line));
//     return base::Error();
//   });
//
// A line that cannot be decoded becomes kind `ParseError` with `Error` set
// to its message and `Raw` to the line; a name the layout does not know
// becomes kind `Unknown`, keeping its name and raw text. The decoder keeps
// the log's clock: the time of the last line whose timestamp parsed (at
// first the base time), which also stamps lines without a usable timestamp,
// and it counts year rollovers and backward clock jumps.
//
// Every line is dispatched once on its event name through a table built
// lazily per layout; returned events own (share) their texts and parts and
// stay valid after the line and the decoder are gone.
//
// Not thread-safe: one caller at a time.
//
// May use: base, layout, lexer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::event {

class Decoder {
 public:
  // A decoder with layout `lay` whose clock starts at `base`, not yet seen,
  // both counters 0 (see also `NewDecoder`).
  Decoder(layout::Layout lay, base::Time base);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // The event of `line`. Advances the clock when the line's timestamp
  // parses. The line need only be valid during the call.
  Event Decode(const lexer::Line& line);
  // The same, made in `*out`, which must hold an empty event (a fresh
  // `Event`): a caller that keeps events in a list decodes into its place.
  void Decode(const lexer::Line& line, Event* out);

  // The layout in force; `SetLayout` replaces it and keeps the clock, the
  // seen flag and both counters.
  const layout::Layout& Layout() const { return lay_; }
  void SetLayout(layout::Layout lay);

  // The clock: the time of the last line whose timestamp parsed, or the
  // base time. `Seen`: a timestamp has been parsed (backward jumps are
  // counted only then).
  const base::Time& Time() const { return prev_; }
  void SetTime(const base::Time& t) { prev_ = t; }
  bool Seen() const { return seen_; }
  void SetSeen(bool seen) { seen_ = seen; }

  // Timestamps earlier than the one before them, and timestamps moved into
  // the next year.
  int64_t ClockJumps() const { return jumps_; }
  int64_t Rollovers() const { return rollovers_; }

  // The store of the events' texts (for memory figures).
  const std::shared_ptr<Store>& Storage() const { return store_; }

  struct Route;  // how one event name is decoded (decoder.cpp)

 private:
  friend struct Decoding;

  const Route& route(std::string_view name);
  void reserve(size_t need);
  bool quickStamp(std::string_view text, base::Time* t);
  void learnStamp(std::string_view text, const base::Time& t);

  layout::Layout lay_;
  base::Time prev_;
  bool seen_ = false;
  int64_t rollovers_ = 0;
  int64_t jumps_ = 0;

  std::shared_ptr<Store> store_;
  // The texts interned last for a kind of field, tried before the store:
  // a line mostly repeats a GUID, a name or a spell of the lines just
  // before it, whose bytes are still at hand, while the store's table is
  // large and seldom in cache. Same handles as the store's. One place a
  // text, chosen by its size and last 8 bytes (where GUIDs differ), so a
  // text is compared with one other at most.
  struct RecentTexts {
    static constexpr size_t kSize = 64;
    Text texts[kSize];
    uint64_t tails[kSize] = {};  // each text's last 8 bytes
    uint32_t sizes[kSize] = {};
    Text Intern(std::string_view s, Store& store);
  };
  RecentTexts recentGUIDs_, recentNames_, recentSpells_;
  BlockRef block_;  // the block of the events being decoded
  // The routes of the names met, and a table that finds them by name:
  // open addressing over (hash, route) slots, kept at most half full.
  struct RouteSlot {
    uint64_t hash = 0;
    Route* route = nullptr;  // null: empty slot
  };
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<RouteSlot> routeSlots_;
  std::unique_ptr<Route> unsplitRoute_;  // of names the layout does not know
  // The day of the last stamp read in full (see quickStamp).
  bool dayKnown_ = false;
  std::string dayDate_, dayZone_;
  base::Time dayStart_;
  base::Time stampTime_;  // time of the last stamp that parsed
  // The last stamp read by quickStamp and its time (most lines share their
  // stamp with the line before); empty while none is.
  std::string quickText_;
  base::Time quickTime_;
};

// A decoder with layout `lay` and clock `base` (`Decoder`'s constructor).
Decoder NewDecoder(layout::Layout lay, base::Time base);

}  // namespace qv::event
