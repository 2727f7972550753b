// Internal to `event`: the per-name routes and the per-line decoding
// context shared by the standard decoding (decoder.cpp) and the special
// events (special.cpp).
//
// May use: base, layout, lexer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "logs/engine/event/decoder.h"
#include "logs/engine/event/readers.h"

namespace qv::event {

// The rule of a standard suffix.
enum class SuffixRule : uint8_t {
  kNone,
  kDamage,
  kShield,
  kDamageLanded,
  kSplit,
  kSupport,
  kHeal,
  kHealSupport,
  kMissed,
  kEnergize,
  kAuraApplied,
  kAuraRemoved,
  kAuraRefresh,
  kAuraBroken,
  kAuraBrokenSpell,
  kAuraDose,
  kCastStart,
  kCastSuccess,
  kCastFailed,
  kInterrupt,
  kDispel,
  kDispelFailed,
  kSummon,
  kCreate,
  kResurrect,
  kInstakill,
  kExtraAttacks,
  kDurability,
  kEmpowerStart,
  kEmpowerEnd,
};

// The rule of a special event.
enum class SpecialRule : uint8_t {
  kNone,
  kDeath,
  kPartyKill,
  kAbsorbed,
  kAbsorbedSupport,
  kHealAbsorbed,
  kEnvironmental,
  kEncounterStart,
  kEncounterEnd,
  kZoneChange,
  kMapChange,
  kChallengeModeStart,
  kChallengeModeEnd,
  kEnchant,
  kEmote,
  kCombatantInfo,
  kArenaMatchStart,
  kArenaMatchEnd,
  kStaggerClear,
  kStaggerPrevented,
  kWorldMarkerPlaced,
  kWorldMarkerRemoved,
};

// The rule of a suffix, its kind and its need of suffix fields (row `r`).
SuffixRule suffixRule(std::string_view suffix, Kind* kind);
int64_t suffixNeeds(std::string_view suffix, const layout::Suffix& r);
// The rule of a special name and its minimum param count (0: none).
SpecialRule specialRule(std::string_view name, int64_t* minParams);

struct Decoder::Route {
  enum class Path : uint8_t { kUnsplit, kSpecial, kSpecialNoWidths, kStandard };
  Path path = Path::kUnsplit;
  Text name;
  layout::WidthList widths;
  // Special events.
  SpecialRule special = SpecialRule::kNone;
  int64_t minParams = 0;
  // Standard events.
  std::string suffix;
  int64_t prefixParams = 0;
  layout::Suffix row;
  SuffixRule rule = SuffixRule::kNone;
  event::Kind kind = event::Kind::kUnknown;
  int64_t needs = 0;
};

struct Decoding {
  Decoder& dec;
  const lexer::Line& line;
  Event& ev;
  Store& store;

  size_t n() const { return line.Params.size(); }
  std::string_view p(size_t k) const { return line.Params[k]; }
  Text intern(std::string_view s) { return store.Intern(s); }
  Text name(std::string_view s) { return store.Intern(nilless(s)); }
  Block& block() { return *dec.block_.get(); }

  // The event becomes a parse error with `message`; fields set stay.
  void fail(std::string_view message);
  void keepRaw() { ev.Raw = block().Copy(line.Raw); }

  // Interned through the decoder's recent texts of their kind.
  Text guid(std::string_view s) { return dec.recentGUIDs_.Intern(s, store); }
  Text unitName(std::string_view s) { return dec.recentNames_.Intern(nilless(s), store); }
  Text spellName(std::string_view s) { return dec.recentSpells_.Intern(nilless(s), store); }

  // Params k..k+3 as a unit.
  Unit unitAt(size_t k);
  void readUnits() {
    ev.Source = unitAt(1);
    ev.Dest = unitAt(5);
  }
  // Params k..k+2 as {intOf, nilless, intOf}.
  event::Spell spellAt(size_t k) { return {intOf(p(k)), spellName(p(k + 1)), intOf(p(k + 2))}; }
  // The advanced block of `count` params from param `start`.
  void readAdvanced(size_t start, size_t count);
  void readDamage(std::span<const std::string_view> d, const layout::Suffix& r);
  void readHeal(std::span<const std::string_view> h, const layout::Suffix& r);

  // Special events (special.cpp), after the width check.
  void decodeSpecial(const Decoder::Route& route);
  void readAbsorbed(size_t count);
  void readEnvironmental();
  void readCombatant();
};

}  // namespace qv::event
