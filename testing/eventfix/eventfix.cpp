// Hand-built events: fields set directly, payloads made in a block of their
// own that the event keeps alive.
#include "testing/eventfix/eventfix.h"

#include <memory>

#include "base/format.h"
#include "logs/engine/event/decoder.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::eventfix {
namespace {

using event::Kind;
using event::Text;

// The name is only a label: the constructor sets the kind itself, so a caller may pass another
// name without changing the kind. The returned views point at literals and stay valid.
std::string_view defaultName(Kind k) {
  switch (k) {
    case Kind::kDamage:
      return "SPELL_DAMAGE";
    case Kind::kDamageLanded:
      return "SWING_DAMAGE_LANDED";
    case Kind::kHeal:
      return "SPELL_HEAL";
    case Kind::kMissed:
      return "SPELL_MISSED";
    case Kind::kAbsorbed:
      return "SPELL_ABSORBED";
    case Kind::kEnergize:
      return "SPELL_ENERGIZE";
    case Kind::kAuraApplied:
      return "SPELL_AURA_APPLIED";
    case Kind::kAuraRemoved:
      return "SPELL_AURA_REMOVED";
    case Kind::kAuraRefresh:
      return "SPELL_AURA_REFRESH";
    case Kind::kAuraBroken:
      return "SPELL_AURA_BROKEN";
    case Kind::kAuraDose:
      return "SPELL_AURA_APPLIED_DOSE";
    case Kind::kCastStart:
      return "SPELL_CAST_START";
    case Kind::kCastSuccess:
      return "SPELL_CAST_SUCCESS";
    case Kind::kCastFailed:
      return "SPELL_CAST_FAILED";
    case Kind::kInterrupt:
      return "SPELL_INTERRUPT";
    case Kind::kDispel:
      return "SPELL_DISPEL";
    case Kind::kSummon:
      return "SPELL_SUMMON";
    case Kind::kDeath:
      return "UNIT_DIED";
    case Kind::kPartyKill:
      return "PARTY_KILL";
    case Kind::kEncounterStart:
      return "ENCOUNTER_START";
    case Kind::kEncounterEnd:
      return "ENCOUNTER_END";
    case Kind::kZoneChange:
      return "ZONE_CHANGE";
    case Kind::kMapChange:
      return "MAP_CHANGE";
    case Kind::kCombatantInfo:
      return "COMBATANT_INFO";
    default:
      return "EMOTE";
  }
}

// One store serves the blocks of every Ev in the process. It is made on the first call, which the
// language keeps to a single thread.
const std::shared_ptr<event::Store>& store() {
  static const std::shared_ptr<event::Store> s = event::Store::New();
  return s;
}

event::Unit unit(std::string_view guid, std::string_view name, uint32_t flags, uint32_t raid) {
  return {Text::Static(guid), Text::Static(name), flags, raid};
}

}  // namespace

// A fixed base keeps times the same from run to run: At(1500) is 20:00:01.5 and a negative value
// lies before the base.
base::Time At(int64_t ms) {
  static const base::Time base = base::Time::FromCivil(2025, 3, 4, 20, 0, 0, 0);
  return base.Add(std::chrono::milliseconds(ms));
}

Ev::Ev(Kind kind, int64_t ms, std::string_view name) {
  e_.Kind = kind;
  // Qualified because the member At, which takes a line and an offset, hides the free function
  // here.
  e_.Time = eventfix::At(ms);
  e_.Name = Text::Static(name.empty() ? defaultName(kind) : name);
  // Each event gets a block of its own, and the payload setters below allocate from it. The event
  // holds the block, so payload pointers outlive the Ev that built them.
  e_.Storage = event::Block::New(store(), 4096);
}

Ev& Ev::Src(std::string_view guid, std::string_view name, uint32_t flags, uint32_t raid) {
  e_.Source = unit(guid, name, flags, raid);
  return *this;
}

Ev& Ev::Dst(std::string_view guid, std::string_view name, uint32_t flags, uint32_t raid) {
  e_.Dest = unit(guid, name, flags, raid);
  return *this;
}

Ev& Ev::Extra(std::string_view guid, std::string_view name, uint32_t flags) {
  e_.ExtraUnit = unit(guid, name, flags, 0);
  return *this;
}

// The type of the first argument picks the overload: a number sets the extra spell, a text the
// extra unit. The two are separate fields, so one event can carry both.
Ev& Ev::Extra(int64_t spellID, std::string_view name) {
  e_.ExtraSpell = {spellID, Text::Static(name), 0};
  return *this;
}

Ev& Ev::Spell(int64_t id, std::string_view name, int64_t school) {
  e_.Spell = {id, Text::Static(name), school};
  return *this;
}

Ev& Ev::Aura(std::string_view type) {
  e_.AuraType = Text::Static(type);
  return *this;
}

// The true goes in beside the value whatever the number is, so a given 0 is marked just like a
// given 5. The other numeric setters do the same.
Ev& Ev::Stacks(int64_t n) {
  e_.Stacks = {n, true};
  return *this;
}

Ev& Ev::Failed(std::string_view why) {
  e_.FailedType = Text::Static(why);
  return *this;
}

Ev& Ev::Miss(std::string_view type) {
  e_.MissType = Text::Static(type);
  return *this;
}

Ev& Ev::Amount(int64_t v) {
  e_.Amount = {v, true};
  return *this;
}

Ev& Ev::Overkill(int64_t v) {
  e_.Overkill = {v, true};
  return *this;
}

Ev& Ev::Overheal(int64_t v) {
  e_.Overheal = {v, true};
  return *this;
}

// Critical(false) still sets the second member to true; only the value is false.
Ev& Ev::Critical(bool v) {
  e_.Critical = {v, true};
  return *this;
}

Ev& Ev::Absorbed(int64_t v) {
  e_.Absorbed = {v, true};
  return *this;
}

// Writes the same amount field as Amount, so the later of the two calls wins.
Ev& Ev::Energize(int64_t powerType, int64_t amount, int64_t over, int64_t max) {
  e_.PowerType = {powerType, true};
  e_.Amount = {amount, true};
  e_.OverEnergize = {over, true};
  e_.MaxPower = {max, true};
  return *this;
}

Ev& Ev::At(int64_t line, int64_t offset) {
  e_.Line = line;
  e_.Offset = offset;
  return *this;
}

// Replaces the time worked out from the constructor's ms; line and offset stay as they are.
Ev& Ev::Time(const base::Time& t) {
  e_.Time = t;
  return *this;
}

// Adv, Health and Power all write through here into one block, so chained calls add to each other
// instead of starting afresh. e_.Adv stays untouched until one of them is called.
event::Advanced& Ev::adv() {
  if (adv_ == nullptr) {
    adv_ = e_.Storage->Make<event::Advanced>();
    adv_->OK = true;
    e_.Adv = adv_;
  }
  return *adv_;
}

// With an empty owner, 700 and 1000, the block gets sixteen zeros as its owner, CurrentHP 700 and
// MaxHP 1000. Health alone leaves the owner as it was.
Ev& Ev::Adv(std::string_view info, std::string_view owner, int64_t hp, int64_t maxHP) {
  Health(info, hp, maxHP);
  adv().OwnerGUID = Text::Static(owner.empty() ? "0000000000000000" : owner);
  return *this;
}

Ev& Ev::Health(std::string_view info, int64_t hp, int64_t maxHP) {
  event::Advanced& a = adv();
  a.InfoGUID = Text::Static(info);
  a.CurrentHP = hp;
  a.MaxHP = maxHP;
  return *this;
}

// Health and power share one InfoGUID. Calling this after Health with another GUID makes the
// earlier health figures belong to the new unit.
Ev& Ev::Power(std::string_view info, int64_t type, int64_t now, int64_t max, int64_t cost) {
  event::Advanced& a = adv();
  a.InfoGUID = Text::Static(info);
  a.PowerType = type;
  a.CurrentPower = now;
  a.MaxPower = max;
  a.PowerCost = cost;
  return *this;
}

// A second call makes a new payload and points the event at it; nothing is merged with the first.
Ev& Ev::Encounter(int64_t id, std::string_view name, int64_t difficulty, int64_t size, bool kill) {
  auto* p = e_.Storage->Make<event::Encounter>();
  p->ID = id;
  p->Name = Text::Static(name);
  p->Difficulty = difficulty;
  p->Size = size;
  p->Kill = kill;
  e_.Encounter = p;
  return *this;
}

Ev& Ev::Zone(int64_t id, std::string_view name) {
  auto* p = e_.Storage->Make<event::Zone>();
  p->ID = id;
  p->Name = Text::Static(name);
  e_.Zone = p;
  return *this;
}

// Overwrites the whole source, with an empty name and zero flags. A test that needs a named source
// must call Src after this.
Ev& Ev::Combatant(std::string_view guid, int64_t specID, int64_t itemLevel) {
  auto* p = e_.Storage->Make<event::Combatant>();
  p->GUID = Text::Static(guid);
  p->SpecID = specID;
  p->ItemLevel = itemLevel;
  e_.Combatant = p;
  e_.Source = unit(guid, "", 0, 0);
  return *this;
}

base::Result<std::vector<event::Event>> DecodeAll(std::string_view log,
                                                  const layout::Layout& layout,
                                                  const base::Time& start, size_t limit) {
  std::vector<event::Event> events;
  event::Decoder dec = event::NewDecoder(layout, start);
  lexer::Lexer lx;
  // Lines past the limit are neither decoded nor kept, but lexing goes on to the end. With limit 2
  // and five lines, two events come back, and a lexer error in the fourth line still fails the
  // call.
  auto take = [&](const lexer::Line& line) {
    if (limit == 0 || events.size() < limit) events.push_back(dec.Decode(line));
    return base::Error();
  };
  // An error here or in the flush drops the events gathered so far; the caller gets the full list
  // or the error.
  if (base::Error err = lx.Feed(log, 0, take)) return base::Fail(base::Errorf("lex: %w", err));
  if (base::Error err = lx.Flush(take)) return base::Fail(base::Errorf("lex: %w", err));
  return events;
}

}  // namespace qv::eventfix
