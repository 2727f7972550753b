// Hand-built events and accumulators for the summary's area tests.
#include "testing/summaryfix/summaryfix.h"

#include <algorithm>
#include <optional>
#include <span>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/reallogs/reallogs.h"

namespace qv::summaryfix {

// Runs inside the constructor's initialiser list. `reg_` is declared before `acc_`, so the
// registry is already built when its address goes into the options; swapping the two members would
// break that. The stored address is also why Acc cannot be copied.
summary::Accumulator Acc::newAcc(summary::Options opt) {
  opt.Registry = &reg_;
  summary::Accumulator a = summary::Accumulator::New(opt);
  a.Start(kT0);
  return a;
}

summary::Summary Acc::Snap() {
  summary::Fight f;
  f.Index = 1;
  f.Kind = "trash";
  f.InProgress = true;
  f.Start = kT0;
  return acc_.Snapshot("0.6.5", f);
}

summary::Summary WholeLog(std::string_view log) {
  base::Result<std::vector<lexer::Line>> lexed = reallogs::Lines(log);
  // Past this check there is at least one line, so the loop below creates `acc` and the final
  // dereference is valid.
  if (!lexed || lexed->empty()) return {};
  const std::vector<lexer::Line>& lines = *lexed;
  event::Decoder dec =
      event::NewDecoder(reallogs::LayoutOf(lines), base::Time::FromCivil(2021, 1, 1, 0, 0, 0, 0));
  summary::Registry reg({.ClassBySpec = &units::SpecClass()});
  summary::Options opt = summary::DefaultOptions();
  opt.Registry = &reg;
  std::optional<summary::Accumulator> acc;
  summary::Fight f;
  f.Index = 1;
  f.Kind = "trash";
  f.InProgress = true;
  for (const lexer::Line& line : lines) {
    Event ev = dec.Decode(line);
    // The registry sees each event before the accumulator, which reads units through it, is given
    // the same one.
    reg.Observe(ev);
    // Created on the first event, so that the accumulator and the fight both start at that event's
    // time.
    if (!acc) {
      acc.emplace(summary::Accumulator::New(opt));
      acc->Start(ev.Time);
      f.Start = ev.Time;
    }
    acc->Add(ev);
  }
  return acc->Snapshot("0.6.5", f);
}

const std::vector<RealLog>& RealLogSummaries(std::string* why) {
  struct Loaded {
    std::string reason;
    std::vector<RealLog> logs;
  };
  // The static initialiser reads the logs on the first call alone; later calls return the same
  // vector and the same reason.
  static const Loaded loaded = [] {
    Loaded l;
    std::string dir = reallogs::Dir(&l.reason);
    if (dir.empty()) return l;
    for (const std::filesystem::path& path : reallogs::Files(dir)) {
      l.logs.push_back({path.filename().string(), WholeLog(reallogs::Read(path))});
    }
    return l;
  }();
  if (why != nullptr) *why = loaded.reason;
  return loaded.logs;
}

}  // namespace qv::summaryfix
