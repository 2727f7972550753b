// Settings of one fight's summary accumulator, and the threat model it
// uses.
//
//   summary::Options opt = summary::DefaultOptions();
//   opt.Registry = &registry;           // must outlive the accumulator
//   opt.Mechanics = table;              // the encounter's table, or null
//   summary::Accumulator acc = summary::Accumulator::New(opt);
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/time.h"
#include "logs/engine/mechanics/mechanics.h"
#include "logs/engine/summary/records.h"

namespace qv::summary {

// How much threat damage and heals make. Implementations are read-only
// once handed to an accumulator.
class ThreatModel {
 public:
  virtual ~ThreatModel() = default;
  // Whether the model knows modifiers for the spells (written into every
  // threat row).
  virtual bool Complete() const = 0;
  // The threat of a damage event.
  virtual double Damage(const Event& ev) const = 0;
  // The threat of a heal event.
  virtual double Healing(const Event& ev) const = 0;
  // The model's version (written into every threat row).
  virtual std::string Version() const = 0;
};

// The threat model built in: the effective amount times a per-spell
// multiplier (1 for a spell without one); heals also times the healing
// coefficient (0 reads as 0.5). The zero value, with no modifiers, is the
// default and is not complete.
class BaseThreat : public ThreatModel {
 public:
  std::unordered_map<int64_t, double> Modifiers;
  double HealingCoefficient = 0;

  bool Complete() const override;
  double Damage(const Event& ev) const override;
  double Healing(const Event& ev) const override;
  std::string Version() const override;  // "base-1"
};

struct Options {
  // Width of one slot of the per-slot series (damage, healing, threat).
  base::Duration Bucket{};
  // Most active time that one event can add to a unit.
  base::Duration ActiveGap{};
  // Heals and damage hits kept per unit for death recaps (counts).
  int64_t DeathHealWindow = 0;
  int64_t DeathWindow = 0;
  // How far before a death its recap reaches, and a lost aura still counts.
  base::Duration DeathRecapWindow{};
  base::Duration DeathAuraWindow{};
  // Names, owners, classes and specs of units; not owned, must outlive the
  // accumulator. Null means no registry.
  const ::qv::summary::Registry* Registry = nullptr;
  // Threat of damage and heals; null means the default `BaseThreat`.
  std::shared_ptr<const ThreatModel> Threat;
  // Spec id to spec name (the companion passes units::SpecName()); not
  // owned, must outlive the accumulator.
  const units::IDTable* SpecNames = nullptr;
  // The encounter's mechanics table (mechanics::Load), or null for a trash
  // fight or an encounter without a table.
  std::shared_ptr<const mechanics::Table> Mechanics;
  // How recently an enemy must have been engaged to share a heal's threat.
  base::Duration EngagedWindow{};
};

// The defaults: Bucket 1 s, ActiveGap 1.5 s, DeathHealWindow 40,
// DeathWindow 10, DeathRecapWindow 20 s, DeathAuraWindow 10 s,
// EngagedWindow 10 s; Registry, Threat, SpecNames and Mechanics unset.
Options DefaultOptions();

// A copy of `opt` in which every duration or count that is zero or
// negative takes its default and an unset Threat the default model;
// Registry, SpecNames and Mechanics pass through.
Options withDefaults(Options opt);

}  // namespace qv::summary
