// Test support (never linked into the program): drives a streaming session
// over a whole log in chosen pieces and renders what came out as text, so
// that two runs can be compared byte for byte.
//
//   sessionrun::Transcript t = sessionrun::Whole(log, opt);
//   sessionrun::Transcript u = sessionrun::Pieces(log, opt, {{0, 100}, {50, 900}});
//   EXPECT_EQ(t.Text(), u.Text());
//
// May use: base, session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/session/session.h"

namespace qv::sessionrun {

// What a run gave: one line per event (offset, line, kind name, time), and
// per closed fight its record, summary and metric rows as JSON.
struct Transcript {
  std::vector<std::string> Events;
  // Per fight: its JSON (`FightJSON`) and the count of its kept events.
  std::vector<std::string> Fights;
  std::string Health;  // the health record's JSON after Close
  std::string Error;   // the first error, if any

  // Appends what an output holds.
  void Add(const session::Output& out);
  // Everything above, one item a line.
  std::string Text() const;
  // The fights only.
  std::string FightText() const;
};

// A piece of the log to feed: bytes [Begin, End) fed at offset Begin.
struct Piece {
  int64_t Begin = 0;
  int64_t End = 0;
};

// Feeds the log whole, then closes.
Transcript Whole(std::string_view log, const session::Options& opt);

// Feeds the pieces in order (each fed at its own offset), then closes.
Transcript Pieces(std::string_view log, const session::Options& opt,
                  const std::vector<Piece>& pieces);

// Random pieces that cover the log in order, with overlaps back into bytes
// already fed and some pieces repeated; the same seed gives the same list.
std::vector<Piece> RandomPieces(int64_t size, uint64_t seed);

// The JSON of a closed fight: its record, its summary and its metric rows.
std::string FightJSON(const session::Closed& c);

}  // namespace qv::sessionrun
