// How the session hands its records to the summary accumulator. The
// accumulator names its fight and registry types itself; when they are the
// fight and units records these helpers pass them straight through, and
// otherwise they copy the fields the summary reads.
#pragma once

#include <type_traits>

#include "logs/engine/fight/fight.h"
#include "logs/engine/summary/options.h"
#include "logs/engine/summary/records.h"
#include "logs/engine/units/registry.h"

namespace qv::session::internal {

template <class SummaryFight = summary::Fight>
SummaryFight ToSummaryFight(const fight::Fight& f) {
  if constexpr (std::is_same_v<SummaryFight, fight::Fight>) {
    return f;
  } else {
    SummaryFight s;
    s.Index = f.Index;
    s.Kind = f.Kind;
    s.EncounterID = f.EncounterID;
    s.Name = f.Name;
    s.Difficulty = f.Difficulty;
    s.Size = f.Size;
    s.Kill = f.Kill;
    s.InProgress = f.InProgress;
    s.Start = f.Start;
    s.End = f.End;
    return s;
  }
}

// Points the summary options at the session's registry when the summary
// reads that registry type; leaves them without one otherwise.
template <class SummaryRegistry = summary::Registry>
void SetRegistry(summary::Options* opt, const units::Registry* reg) {
  if constexpr (std::is_same_v<SummaryRegistry, units::Registry>) {
    opt->Registry = static_cast<const SummaryRegistry*>(reg);
  } else {
    (void)reg;
    opt->Registry = nullptr;
  }
}

}  // namespace qv::session::internal
