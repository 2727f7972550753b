// Hand-built events and accumulators for the summary's area tests.
#include "testing/summaryfix/summaryfix.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/reallogs/reallogs.h"

namespace qv::summaryfix {

std::string_view E::defaultName(EventKind k) {
  switch (k) {
    case EventKind::Damage:
      return "SPELL_DAMAGE";
    case EventKind::DamageLanded:
      return "SPELL_DAMAGE_LANDED";
    case EventKind::Heal:
      return "SPELL_HEAL";
    case EventKind::Missed:
      return "SPELL_MISSED";
    case EventKind::Energize:
      return "SPELL_ENERGIZE";
    case EventKind::AuraApplied:
      return "SPELL_AURA_APPLIED";
    case EventKind::AuraRemoved:
      return "SPELL_AURA_REMOVED";
    case EventKind::AuraRefresh:
      return "SPELL_AURA_REFRESH";
    case EventKind::AuraBroken:
      return "SPELL_AURA_BROKEN";
    case EventKind::AuraDose:
      return "SPELL_AURA_APPLIED_DOSE";
    case EventKind::CastStart:
      return "SPELL_CAST_START";
    case EventKind::CastSuccess:
      return "SPELL_CAST_SUCCESS";
    case EventKind::CastFailed:
      return "SPELL_CAST_FAILED";
    case EventKind::Interrupt:
      return "SPELL_INTERRUPT";
    case EventKind::Dispel:
      return "SPELL_DISPEL";
    case EventKind::Death:
      return "UNIT_DIED";
    default:
      return "EMOTE";
  }
}

event::Advanced& E::adv() {
  if (adv_ == nullptr) {
    static std::deque<event::Advanced> blocks;  // never freed: events refer to them
    adv_ = &blocks.emplace_back();
    adv_->OK = true;
    e_.Adv = adv_;
  }
  return *adv_;
}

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
    reg.Observe(ev);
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
