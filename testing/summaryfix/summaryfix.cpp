// Hand-built events and accumulators for the summary's area tests.
#include "testing/summaryfix/summaryfix.h"

#include <deque>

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
    static std::deque<event::Advanced>
        blocks;  // never freed: events refer to them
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

}  // namespace qv::summaryfix
