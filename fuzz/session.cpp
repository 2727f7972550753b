// The streaming session over a fuzzed log, fed in pieces with a save and a
// restore in between, against one whole feed: no crash, bounded memory, and
// the same fights either way.
//
// Input: one byte for the piece length, one for where the save falls, then
// the log.
#include "logs/engine/session/session.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz.h"
#include "testing/sessionrun/sessionrun.h"

namespace {

using qv::session::Output;
using qv::session::Session;

const qv::session::Options& options() {
  static const qv::session::Options opt = qv::session::ReportOptions(
      "replay", qv::base::Time::FromCivil(2024, 7, 28, 19, 0, 0, 0, -240), "");
  return opt;
}

// Feeds log[from, to) in pieces of `piece` bytes.
bool feed(Session& s, std::string_view log, int64_t from, int64_t to, int64_t piece,
          qv::sessionrun::Transcript* t) {
  for (int64_t at = from; at < to; at += piece) {
    auto out = s.Feed(log.substr(at, std::min(piece, to - at)), at);
    if (!out) return false;
    t->Add(*out);
  }
  return true;
}

// A fight open at the save is read again from its first line, but the
// saved state keeps what the rewind does not cover as it was at the save:
// the segmenter's zone and the registry's units. A zone change inside that
// fight shows in its record, and a unit named only later in it is named
// from its first row. What it must share with the fight of the whole feed
// is its place and its events.
std::string placesOf(const qv::sessionrun::Transcript& t) {
  std::string out;
  for (const std::string& f : t.Fights) {
    const size_t tab = f.find('\t');
    const nlohmann::json rec = nlohmann::json::parse(f.substr(0, tab));
    out += rec.value("kind", "") + " " + std::to_string(rec.value("start_offset", int64_t{0})) +
           ".." + std::to_string(rec.value("end_offset", int64_t{0})) + " " +
           f.substr(f.rfind('\t') + 1) + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const int64_t piece = 1 + in.Byte();
  const uint8_t where = in.Byte();
  const std::string_view log = in.Rest();
  const int64_t n = static_cast<int64_t>(log.size());
  const int64_t cut = n * where / 255;

  const qv::sessionrun::Transcript whole = qv::sessionrun::Whole(log, options());

  qv::sessionrun::Transcript t;
  Session s = qv::session::New(options());
  qv::fuzz::Check(feed(s, log, 0, cut, piece, &t), "pieces in order are taken");
  int64_t from = cut;
  bool rewound = false;
  if (auto state = s.State()) {
    auto restored = qv::session::Restore(*state, options());
    qv::fuzz::Check(restored.has_value(), "a saved state restores");
    auto replay = qv::session::ReplayOffset(*state);
    qv::fuzz::Check(replay.has_value() && *replay == restored->Offset(),
                    "the replay offset is where the restored session goes on");
    s = std::move(*restored);
    rewound = *replay < cut;
    from = *replay;
    // A live snapshot changes nothing of the fights.
    (void)s.Snapshot();
  }
  qv::fuzz::Check(feed(s, log, from, n, piece, &t), "the rest is taken");
  (void)s.Quiet(std::chrono::seconds(5));
  auto out = s.Close();
  qv::fuzz::Check(out.has_value(), "the session closes");
  t.Add(*out);
  // Without a rewind the fights are the same to the byte; after one, the
  // fight read again keeps its place and its events (its zone and the
  // names in its rows may differ, see above).
  const std::string got = rewound ? placesOf(t) : t.FightText();
  const std::string want = rewound ? placesOf(whole) : whole.FightText();
  if (got != want && std::getenv("QV_FUZZ_DUMP") != nullptr) {
    // Both runs' fights, to compare by hand.
    std::ofstream("fuzz-whole.txt") << want;
    std::ofstream("fuzz-saved.txt") << got;
  }
  qv::fuzz::Check(got == want, "a save and restore gives the fights of one whole feed");
  return 0;
}
