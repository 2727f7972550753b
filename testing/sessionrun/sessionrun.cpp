// Transcripts of session runs. An event renders as
// "<offset> <line> <name> <time>"; a closed fight as its record's JSON, a
// tab, its summary's JSON, a tab and its metric rows' JSON.
#include "testing/sessionrun/sessionrun.h"

#include <algorithm>
#include <random>

#include "base/format.h"
#include "base/json.h"

namespace qv::sessionrun {

// Rows are written in the order the fight holds them, so the same rows in another order give
// different text.
std::string FightJSON(const session::Closed& c) {
  base::JsonWriter w;
  w.BeginArray();
  for (const summary::MetricRow& m : c.Metrics) summary::WriteJSON(w, m);
  w.EndArray();
  return fight::ToJSON(c.Fight) + "\t" + summary::ToJSON(c.Summary) + "\t" + w.str();
}

void Transcript::Add(const session::Output& out) {
  for (const event::Event& ev : out.Events) {
    Events.push_back(
        base::Sprintf("%d %d %s %s", ev.Offset, ev.Line, ev.Name.view(), ev.Time.RFC3339()));
  }
  for (const session::Closed& c : out.Closed) {
    // Only the number of kept events is rendered, so FightText tells runs apart by that count, not
    // by the events themselves.
    Fights.push_back(FightJSON(c) + base::Sprintf("\t%d events", c.Events.size()));
  }
}

// Health and Error each take a line even when empty, so a run without an error ends in a blank
// line.
std::string Transcript::Text() const {
  std::string s;
  for (const std::string& e : Events) s += e + "\n";
  s += FightText();
  s += Health + "\n" + Error + "\n";
  return s;
}

std::string Transcript::FightText() const {
  std::string s;
  for (const std::string& f : Fights) s += f + "\n";
  return s;
}

namespace {

// Close must come before Health, so that the record covers the closing too. It is read even when
// Close failed, and a Close error is kept only if no piece failed earlier.
void finish(session::Session& s, Transcript* t) {
  base::Result<session::Output> out = s.Close();
  if (!out) {
    if (t->Error.empty()) t->Error = out.error().Message();
  } else {
    t->Add(*out);
  }
  t->Health = session::ToJSON(s.Health());
}

}  // namespace

Transcript Whole(std::string_view log, const session::Options& opt) {
  // An empty log still feeds one empty piece.
  return Pieces(log, opt, {{0, static_cast<int64_t>(log.size())}});
}

Transcript Pieces(std::string_view log, const session::Options& opt,
                  const std::vector<Piece>& pieces) {
  Transcript t;
  session::Session s = session::New(opt);
  for (const Piece& p : pieces) {
    // Begin must not lie past the log's end, or substr throws; an End past it is cut off. The
    // piece {50, 900} feeds 850 bytes at offset 50.
    base::Result<session::Output> out = s.Feed(log.substr(p.Begin, p.End - p.Begin), p.Begin);
    if (!out) {
      // A failed piece adds no output, but the later pieces are still fed.
      if (t.Error.empty()) t.Error = out.error().Message();
      continue;
    }
    t.Add(*out);
  }
  finish(s, &t);
  return t;
}

std::vector<Piece> RandomPieces(int64_t size, uint64_t seed) {
  // Plain remainders of the engine's output, which the standard fixes, are used instead of library
  // distributions, which may differ between implementations. Adding or reordering draws changes
  // the list for a seed.
  std::mt19937_64 rng(seed);
  std::vector<Piece> pieces;
  int64_t end = 0;  // bytes fed so far
  while (end < size) {
    int64_t len = 0;
    switch (rng() % 4) {
      case 0:
        len = 1 + static_cast<int64_t>(rng() % 7);
        break;
      case 1:
        len = 1 + static_cast<int64_t>(rng() % 300);
        break;
      case 2:
        len = 1 + static_cast<int64_t>(rng() % 20000);
        break;
      default:
        len = 1 + static_cast<int64_t>(rng() % 300000);
        break;
    }
    // The step back is capped at end, so Begin never falls below 0. With end 1000, len 7 and back
    // 40 the piece is [960, 1007), and the next starts from 1007.
    int64_t back = rng() % 3 == 0 ? std::min<int64_t>(end, rng() % 500) : 0;
    Piece p{end - back, std::min(size, end + len)};
    pieces.push_back(p);
    if (rng() % 8 == 0) pieces.push_back(p);  // the same piece again
    end = p.End;
  }
  return pieces;
}

}  // namespace qv::sessionrun
