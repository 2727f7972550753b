// Test support (never linked into the program): decoded events built by
// hand, without any log text, for the tests of the registry, the fight
// counts, the segmenter and the fight summary's areas.
//
//   using eventfix::Ev;
//   event::Event hit = Ev(event::Kind::kDamage, 1500)          // 1.5 s in
//                          .Src(kMage, "Aria", 0x511).Dst(kBoss, "Boss", 0xa48)
//                          .Spell(17, "Shield").Amount(5000).Adv(kBoss, "", 700, 1000);
//
// Texts are interned process-wide (`Text::Static`); payloads live in a block
// that the event holds, as the decoder's do.
//
// May use: base, event, layout, lexer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/layout/layout.h"

namespace qv::eventfix {

// The time `ms` milliseconds after the fixtures' base time,
// 2025-03-04T20:00:00Z.
base::Time At(int64_t ms);

class Ev {
 public:
  // An event of `kind` at `ms` (see At); `name` defaults to a usual event
  // name of the kind ("SPELL_DAMAGE", "SWING_DAMAGE_LANDED", "UNIT_DIED",
  // ...; "EMOTE" for a kind without one).
  Ev(event::Kind kind, int64_t ms, std::string_view name = {});

  Ev& Src(std::string_view guid, std::string_view name = {}, uint32_t flags = 0, uint32_t raid = 0);
  Ev& Dst(std::string_view guid, std::string_view name = {}, uint32_t flags = 0, uint32_t raid = 0);
  // The extra unit (an interrupt's or a dispel's other party).
  Ev& Extra(std::string_view guid, std::string_view name = {}, uint32_t flags = 0);
  // The extra spell (the interrupted or dispelled one).
  Ev& Extra(int64_t spellID, std::string_view name = {});
  Ev& Spell(int64_t id, std::string_view name = {}, int64_t school = 0);
  Ev& Aura(std::string_view type);  // "BUFF" or "DEBUFF"
  Ev& Stacks(int64_t n);
  Ev& Failed(std::string_view why);
  Ev& Miss(std::string_view type);
  Ev& Amount(int64_t v);
  Ev& Overkill(int64_t v);
  Ev& Overheal(int64_t v);
  Ev& Absorbed(int64_t v);
  // A critical hit or heal; on a death, a unit the game marks unconscious
  // (Feign Death).
  Ev& Critical(bool v = true);
  Ev& Energize(int64_t powerType, int64_t amount, int64_t over, int64_t max);
  Ev& At(int64_t line, int64_t offset);
  Ev& Time(const base::Time& t);
  // The advanced block: describing `info` (owned by `owner`, the null GUID
  // when empty) with its health.
  Ev& Adv(std::string_view info, std::string_view owner, int64_t hp, int64_t maxHP);
  // The advanced block describing `info` with its health, no owner set.
  Ev& Health(std::string_view info, int64_t hp, int64_t maxHP);
  // The advanced block describing `info` with its power.
  Ev& Power(std::string_view info, int64_t type, int64_t now, int64_t max, int64_t cost = 0);
  // The encounter payload (for "encounter_start" and "encounter_end").
  Ev& Encounter(int64_t id, std::string_view name, int64_t difficulty = 16, int64_t size = 20,
                bool kill = false);
  Ev& Zone(int64_t id, std::string_view name);
  // The combatant payload; also sets the source GUID as the decoder does.
  Ev& Combatant(std::string_view guid, int64_t specID, int64_t itemLevel);

  const event::Event& get() const { return e_; }
  operator event::Event() const { return e_; }  // NOLINT

 private:
  // The event's advanced block, made (valid, in the event's block) on first use.
  event::Advanced& adv();

  event::Event e_;
  event::Advanced* adv_ = nullptr;  // the block e_.Adv points at, once made
};

// Every line of `log` lexed and decoded under `layout` (the clock starting
// at `start`), as one whole feed and a flush; at most `limit` events are kept
// (0: all). Errors: the lexer's, wrapped as "lex: %w".
base::Result<std::vector<event::Event>> DecodeAll(std::string_view log,
                                                  const layout::Layout& layout,
                                                  const base::Time& start, size_t limit = 0);

}  // namespace qv::eventfix
