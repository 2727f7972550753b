// The streaming session over a fuzzed log, fed in pieces with a save and a
// restore in between, against one whole feed: no crash, bounded memory, and
// the same fights either way.
//
// Input: one byte for the piece length, one for where the save falls, then
// the log. The whole feed is also run with the second stage, whose fights
// must be the same to the byte.
//
// Only the closed fights are compared, so only they are kept: a fight is
// written out (its record, summary and metric rows as JSON) only when the
// comparison needs those bytes, and its place is compared first.
//
// Under libFuzzer the target asks, unless the command line says otherwise,
// for inputs of at most 1 KiB (a few dozen lines: fights open, close and are
// cut by the save well within them) and for the plain schedule: the
// entropic one weighs every feature of every run, which with the engine's
// many branches cost more than the run itself. Each input then takes about
// 5 ms under the sanitizers, not 35 ms.
#include "logs/engine/session/session.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/tasks.h"
#include "fuzz/fuzz.h"
#include "testing/sessionrun/sessionrun.h"

namespace {

using qv::session::Closed;
using qv::session::Output;
using qv::session::Session;

const qv::session::Options& options() {
  static const qv::session::Options opt = qv::session::ReportOptions(
      "replay", qv::base::Time::FromCivil(2024, 7, 28, 19, 0, 0, 0, -240), "");
  return opt;
}

// The fights that one run closed, in closing order.
using Fights = std::vector<Closed>;

void take(Output&& out, Fights* fights) {
  for (Closed& c : out.Closed) fights->push_back(std::move(c));
}

// Feeds log[from, to) in pieces of `piece` bytes.
bool feed(Session& s, std::string_view log, int64_t from, int64_t to, int64_t piece,
          Fights* fights) {
  for (int64_t at = from; at < to; at += piece) {
    auto out = s.Feed(log.substr(at, std::min(piece, to - at)), at);
    if (!out) return false;
    take(std::move(*out), fights);
  }
  return true;
}

// The whole log in one feed, then the close; with `twoStages`, the later
// stages on a second thread.
Fights whole(std::string_view log, bool twoStages = false) {
  static qv::base::TaskGroup tasks;
  qv::session::Options opt = options();
  if (twoStages) {
    opt.Go = [](std::function<void()> task) { return tasks.Go(std::move(task)); };
  }
  Fights fights;
  Session s = qv::session::New(opt);
  if (auto out = s.Feed(log, 0)) take(std::move(*out), &fights);
  if (auto out = s.Close()) take(std::move(*out), &fights);
  return fights;
}

// A fight open at the save is read again from its first line, but the
// saved state keeps what the rewind does not cover as it was at the save:
// the segmenter's zone and the registry's units. A zone change inside that
// fight shows in its record, and a unit named only later in it is named
// from its first row. What it must share with the fight of the whole feed
// is its place and its events.
bool samePlace(const Closed& a, const Closed& b) {
  return a.Fight.Kind == b.Fight.Kind && a.Fight.StartOffset == b.Fight.StartOffset &&
         a.Fight.EndOffset == b.Fight.EndOffset && a.Events.size() == b.Events.size();
}

// Whether the two runs closed the same fights: their places always, and,
// unless `placesOnly`, their every byte.
bool same(const Fights& got, const Fights& want, bool placesOnly) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!samePlace(got[i], want[i])) return false;
  }
  if (placesOnly) return true;
  for (size_t i = 0; i < got.size(); ++i) {
    if (qv::sessionrun::FightJSON(got[i]) != qv::sessionrun::FightJSON(want[i])) return false;
  }
  return true;
}

// Both runs' fights, to compare by hand (QV_FUZZ_DUMP).
void dump(const Fights& want, const Fights& got) {
  auto write = [](const char* name, const Fights& fights) {
    std::ofstream out(name);
    for (const Closed& c : fights) {
      out << qv::sessionrun::FightJSON(c) << "\t" << c.Events.size() << " events\n";
    }
  };
  write("fuzz-whole.txt", want);
  write("fuzz-saved.txt", got);
}

}  // namespace

// libFuzzer calls this before it reads its flags: the defaults go first, so
// that the same flags given on the command line win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char maxLen[] = "-max_len=1024";
  static char entropic[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + std::min<ptrdiff_t>(1, *argc), {maxLen, entropic});
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const int64_t piece = 1 + in.Byte();
  const uint8_t where = in.Byte();
  const std::string_view log = in.Rest();
  const int64_t n = static_cast<int64_t>(log.size());
  const int64_t cut = n * where / 255;

  Fights got;
  Session s = qv::session::New(options());
  qv::fuzz::Check(feed(s, log, 0, cut, piece, &got), "pieces in order are taken");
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
  qv::fuzz::Check(feed(s, log, from, n, piece, &got), "the rest is taken");
  (void)s.Quiet(std::chrono::seconds(5));
  auto out = s.Close();
  qv::fuzz::Check(out.has_value(), "the session closes");
  take(std::move(*out), &got);

  // Without a rewind the fights are the same to the byte; after one, the
  // fight read again keeps its place and its events (its zone and the
  // names in its rows may differ, see above).
  const Fights want = whole(log);
  const bool ok = same(got, want, rewound);
  if (!ok && std::getenv("QV_FUZZ_DUMP") != nullptr) dump(want, got);
  qv::fuzz::Check(ok, "a save and restore gives the fights of one whole feed");
  qv::fuzz::Check(same(whole(log, /*twoStages=*/true), want, false),
                  "two stages give the fights of one thread");
  return 0;
}
