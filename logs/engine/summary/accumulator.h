// The accumulator of one fight's summary: it takes every event of the
// fight in log order, keeps the tallies the summary needs, and builds the
// `Summary` on request, as often as wanted while the fight is open.
//
//   summary::Accumulator acc = summary::Accumulator::New(opt);
//   acc.Start(fight.Start);
//   for (const Event& ev : events) acc.Add(ev);
//   summary::Summary live = acc.Snapshot("0.6.5", openFight);
//
// Nothing here fails: each step ignores the events that do not concern it.
// The accumulator keeps no clock of its own (every time is a time of the
// log), does no input or output and is used by one caller at a time.
//
// Swing hold: a SWING_DAMAGE event is held until its SWING_DAMAGE_LANDED
// event (same source and destination) brings the final amounts, for at
// most 250 ms of log time; an event more than 250 ms after the oldest held
// swing, or a snapshot, adds the held swings as they were.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/time.h"
#include "logs/engine/summary/guidmap.h"
#include "logs/engine/summary/options.h"
#include "logs/engine/summary/records.h"
#include "logs/engine/summary/summary.h"
#include "logs/engine/summary/swings.h"

namespace qv::summary {

class Accumulator {
 public:
  // A new accumulator with `withDefaults(opt)`; every tally is empty and
  // the fight's first and latest times are the zero time.
  static Accumulator New(Options opt);

  Accumulator(Accumulator&&) = default;
  Accumulator& operator=(Accumulator&&) = default;

  // Sets the fight's first and latest times to `t` (the fight's start).
  void Start(base::Time t);

  // Takes in one event of the fight; the event is only read (a held swing
  // is kept as a copy).
  void Add(const Event& ev);

  // The summary of the fight so far. `version` is the engine version text,
  // `f` the open fight for a live snapshot or the closed one at the end.
  // Adds the held swings (unmerged) and changes nothing else, so the fight
  // goes on after a live snapshot; a second snapshot with no event in
  // between gives the same summary. Costs in proportion to the tallies,
  // never to the number of events.
  Summary Snapshot(std::string_view version, const Fight& f);

  // The fight's metric rows (one per player of an encounter fight).
  std::vector<MetricRow> Metrics(std::string_view reportID, std::string_view version,
                                 const Fight& f, const Summary& s) const;

  // The settings in force (after withDefaults).
  const Options& options() const { return opt_; }

 private:
  explicit Accumulator(Options opt);
  friend struct AccumulatorPeer;  // tests

  // An event's units and times, found once in addNow for every step.
  struct evUnits {
    unitRef src, dst;
    unitRef info;      // the advanced block's unit (id kNoUnit without one)
    int64_t atMS = 0;  // ms of the event's time
    int64_t slot = 0;  // bucket of the event's time
  };

  // Frame steps.
  void addNow(const Event& ev);
  void noteTime(base::Time t);
  void noteSpellName(const Event& ev);
  void noteLevel(const Event& ev, const evUnits& u);
  void noteCombatant(const Event& ev);
  void seedAuras(const Combatant& c, base::Time at);

  // Helpers shared by every area.
  int64_t ms(base::Time t) const;
  int64_t bucket(base::Time t) const;
  std::string name(std::string_view guid) const;
  // `name` of a numbered unit, as a view valid until the registry next
  // changes.
  std::string_view nameView(const unitRef& u) const;
  std::string owner(std::string_view guid) const;
  // `owner` of a numbered unit: the registry's first step up the chain
  // decides most, and only an owned unit walks the chain.
  unitRef ownerRef(const unitRef& u);
  bool isPlayer(std::string_view guid) const;
  bool isPlayer(const unitRef& u);
  // The registry's record of `u`, or null; found once a unit (records
  // never move while the registry lives).
  const units::Unit* unit(const unitRef& u) const {
    if (u.id < units_.size() && units_[u.id] != nullptr) return units_[u.id];
    return findUnit(u);
  }
  const units::Unit* findUnit(const unitRef& u) const;
  // The via number of an ability row for an event of the owned unit `pet`:
  // the number of its name now in viaNames_ (a pet's rows are keyed by its
  // name, so two pets of one name share theirs).
  uint32_t viaOf(const unitRef& pet);

  // The area steps and row builders. Each area defines its own in its .cpp
  // (damage.cpp, threat.cpp, deaths.cpp, auras.cpp, roster.cpp,
  // encounter.cpp) and keeps its tallies in its header's state record.
  //
  // Damage and healing.
  void addDamageAndHealing(const Event& ev, const evUnits& u);
  std::vector<Actor> actors(const Tallies& table) const;
  void addShield(const Event& ev, const evUnits& u);
  void markActive(const unitRef& guid, base::Time t);
  // Threat and taunts.
  void addThreat(const unitRef& guid, double amount);
  void creditThreat(const unitRef& source, const unitRef& target, int64_t slot, double amount);
  void spreadThreat(const unitRef& healer, base::Time at, double amount);
  void noteTaunt(const Event& ev);
  std::vector<ThreatRow> threatRows() const;
  std::vector<ThreatPair> threatPairs() const;
  std::vector<Taunt> tauntRows() const;
  // Deaths.
  void noteCreatureCast(const Event& ev, const evUnits& u);
  void addDeaths(const Event& ev, const evUnits& u);
  // `name` of a unit that hits or heals, as a view that lives as long as
  // the accumulator.
  std::string_view recapName(const unitRef& u);
  std::vector<Death> deathRows() const;
  DamageRef blame(std::string_view victim, DamageRef hit) const;
  std::vector<AuraRef> nameAuraRefs(std::vector<AuraRef> refs) const;
  // Auras, casts, interrupts, dispels and resources.
  void addCastsAndExchanges(const Event& ev, const evUnits& u);
  void addAuras(const Event& ev, const evUnits& u);
  void addResources(const Event& ev, const evUnits& u);
  std::vector<AuraTrack> auraRows() const;
  std::vector<CastRow> castRows() const;
  std::vector<ExchangeRow> exchangeRows(std::string_view kind) const;
  std::vector<ResourceTrack> resourceRows() const;
  // Roster and combatants.
  std::vector<CombatantRow> combatantRows() const;
  std::vector<RosterRow> rosterRows(const Fight& f, const Summary& s) const;
  // Mechanics evaluation and phases (only with an encounter table).
  void noteMechanicHit(const Event& ev, const evUnits& u);
  void noteMechanicAbsorb(const Event& ev, const evUnits& u);
  void noteMechanicCast(const Event& ev, const evUnits& u);
  void notePhase(const Event& ev, const evUnits& u);
  MechanicHit* mechanicHitOf(const Event& ev, const evUnits& u);
  void noteMechanicEffect(const Event& ev, int64_t damage, int64_t healed);
  bool phaseFires(const mechanics::PhaseStart& p, const Event& ev, const evUnits& u);
  // Reads the snapshot's deaths, cast, exchange and aura rows.
  MechanicsBlock mechanicsBlock(const Summary& s) const;
  std::vector<Phase> phaseRows(int64_t durationMS) const;
  // Effective damage and healing of the mechanic's effect spells that
  // count against `casts`: {damage, healed}.
  std::pair<int64_t, int64_t> effectTotals(const std::vector<mechanicCast>& casts,
                                           const mechanics::Mechanic& m) const;

  Options opt_;
  unitIDs ids_;  // the numbers that the unit tables below are keyed by
  base::Time start_;
  base::Time end_;
  SwingHold swings_;
  std::unordered_map<int64_t, std::string> spellNames_;
  // The names noted last, a slot per hash of the spell id: the id and the
  // text handle that spellNames_ was last given for it (texts of one store
  // are equal exactly when their handles are). An event that repeats a
  // spell and its name is done without a lookup in the map and without
  // reading either name. The slots hold handles of one store,
  // `spellStore_`, kept alive while they do.
  struct spellNameSlot {
    int64_t id = 0;  // 0: empty (spell 0 is never noted)
    const char* text = nullptr;
  };
  std::array<spellNameSlot, 512> recentSpellNames_{};
  std::shared_ptr<const event::Store> spellStore_;
  // The latest combatant_info event of each GUID; the event keeps its
  // payload alive.
  base::StringMap<Event> combatants_;
  base::StringMap<int64_t> levels_;                // the highest advanced-block level per GUID
  std::vector<int64_t*> levelOf_;                  // by unit number: its entry in levels_, or null
  mutable std::vector<const units::Unit*> units_;  // by unit number: see `unit`
  std::vector<uint32_t> topOwner_;                 // by unit number: see `ownerRef` (kNoUnit: none)
  // The names of the pets and guardians that ability rows go through, by
  // via number (0: none, the empty text), and the number of each name.
  std::deque<std::string> viaNames_{std::string()};
  base::StringMap<uint32_t> viaIDs_{{std::string(), 0}};
  std::vector<uint32_t> petVia_;  // by unit number: the via number found last (0: none yet)

  // Texts that the areas' records and the summaries' rows view (aura
  // sources, recap names): shared with every summary made, so that a
  // summary's views stay valid after the accumulator is dropped.
  std::shared_ptr<TextPool> texts_ = std::make_shared<TextPool>();
  DamageState damage_;
  ThreatState threat_;
  DeathState deaths_;
  AuraState auras_;
  EncounterState encounter_;
};

// The absorbed part of a damage or heal line, as the summary counts it.
// The game writes a negative one where an aura made the hit larger (Fel
// Armor, a Hydrobubble): nothing was absorbed, so it counts as 0.
inline int64_t AbsorbedPart(const Event& ev) { return ev.Absorbed.V > 0 ? ev.Absorbed.V : 0; }

}  // namespace qv::summary
