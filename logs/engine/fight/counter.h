// The counts of one fight: which players took part and which were in the
// logging player's group, player and group deaths (a death line that marks
// the unit unconscious is none, and a death just after a Feign Death cast
// that the player then moves out of is taken back), mob deaths and group
// kills.
//
//   fight::Counter c = fight::NewCounter(opt);
//   for (const event::Event& ev : fightEvents) c.Observe(ev);
//   c.Apply(&f);   // Players, Group, Deaths, GroupDeaths, MobDeaths,
//   GroupKills
//
// Real enemies are told from critters and bystanders by their reaction
// flags, by whether the group hit them and by their maximum health. Units
// count once however often they die; player deaths count per death. Nothing
// here fails. The segmenter owns one counter per open fight.
//
// May use: base, event, units.
#pragma once

#include <cstdint>
#include <vector>

#include "base/hash.h"
#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/event/textindex.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/fight/options.h"

namespace qv::fight {

class Counter {
 public:
  // Tallies one event assigned to the fight, in stream order.
  void Observe(const event::Event& ev);

  // Writes the tallies into `f`: Players and Group sorted (empty lists when
  // none), Deaths, GroupDeaths, and MobDeaths and GroupKills (with what a
  // restored fight carried over).
  void Apply(Fight* f) const;

 private:
  friend Counter NewCounter(const Options& opt);
  friend Counter RestoreCounter(const Options& opt, const Fight& f);

  // What the counts know of one unit (a GUID seen as source or
  // destination): one record, so that an event costs one lookup per unit.
  struct tally {
    bool player = false;          // of kind "player": in `Players`
    bool group = false;           // a player seen with a group bit
    bool hostileSeen = false;     // a non-player seen with the hostile bit
    bool groupHit = false;        // the group damaged it, or a party kill named it
    bool lastHitByGroup = false;  // the latest damage on it came from the group
    bool died = false;            // counted as a mob death
    bool groupKilled = false;     // counted as a group kill
    bool hasMaxHP = false;
    bool hasFeign = false;
    bool pending = false;       // a death that a sign of life takes back
    bool pendingGroup = false;  // ... that also counted as a group death
    int64_t maxHP = 0;          // from the latest advanced block describing it
    base::Time lastFeign;       // latest feign-death cast
  };

  // `indexed`: the event's texts can be looked up in byText_.
  tally* observeUnit(const event::Unit& u, const event::Event& ev, bool indexed);
  bool isMob(const tally& t, uint32_t flags) const;
  void observeDeath(const event::Event& ev, tally* dst);

  int64_t critterMaxHP_ = 10;
  std::vector<int64_t> feignSpells_;
  base::Duration feignWindow_{};
  base::StringMap<tally> units_;
  event::TextIndex<tally*> byText_;  // the tallies of the decoder's texts
  int64_t pendingDeaths_ = 0;        // tallies with `pending` set
  int64_t mobDeaths_ = 0;
  int64_t groupKills_ = 0;
  int64_t deaths_ = 0;
  int64_t groupDeaths_ = 0;
};

// An empty counter with the settings of `opt` (completed by WithDefaults).
Counter NewCounter(const Options& opt);

// A counter that goes on counting a fight restored from its saved record:
// players, group and deaths from the record, mob deaths and group kills as
// plain numbers carried over (a unit counted before and dying again counts
// again).
Counter RestoreCounter(const Options& opt, const Fight& f);

}  // namespace qv::fight
