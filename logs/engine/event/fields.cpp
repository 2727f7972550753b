// The field readers shared by the standard and the special events, and the
// suffix rules:
//
//   damage fields : amount,[base amount,]overkill,school,resisted,blocked,
//                   absorbed,critical,glancing,crushing[,off-hand]
//   heal fields   : [total,]amount,overheal,absorbed,critical
//   advanced block: info GUID,owner GUID,hp,max hp,attack power,spell power,
//                   armor,[versatility,unknown,]absorb,power type,power,
//                   max power,power cost,x,y,map,facing,level
#include <algorithm>

#include "base/bytes.h"
#include "base/numbers.h"
#include "logs/engine/event/decoding.h"

namespace qv::event {
namespace {

// Turns the split fields of a log line into values of the event being built, `ev`. A table pairs
// the end of an event's name with a reading rule and a kind, and the same lookup tells how many
// fields that rule needs. The readers then fill `ev` by position, with indexes that shift
// according to the log's layout flags. Source and destination should be in `ev` before the
// advanced block is read, since their GUID handles are reused there.
struct SuffixEntry {
  std::string_view suffix;
  SuffixRule rule;
  Kind kind;
};

// Suffixes are compared whole, so the order of entries is free: "_DAMAGE" cannot catch
// "_DAMAGE_LANDED". Rule and kind are separate because lines with different fields can share a
// kind, as "_DAMAGE" and "_SHIELD" do.
constexpr SuffixEntry kSuffixes[] = {
    {"_DAMAGE", SuffixRule::kDamage, Kind::kDamage},
    {"_SHIELD", SuffixRule::kShield, Kind::kDamage},
    {"_DAMAGE_LANDED", SuffixRule::kDamageLanded, Kind::kDamageLanded},
    {"_SPLIT", SuffixRule::kSplit, Kind::kDamageSplit},
    {"_SUPPORT", SuffixRule::kSupport, Kind::kDamage},
    {"_HEAL", SuffixRule::kHeal, Kind::kHeal},
    {"_HEAL_SUPPORT", SuffixRule::kHealSupport, Kind::kHeal},
    {"_MISSED", SuffixRule::kMissed, Kind::kMissed},
    {"_ENERGIZE", SuffixRule::kEnergize, Kind::kEnergize},
    {"_DRAIN", SuffixRule::kEnergize, Kind::kEnergize},
    {"_LEECH", SuffixRule::kEnergize, Kind::kEnergize},
    {"_AURA_APPLIED", SuffixRule::kAuraApplied, Kind::kAuraApplied},
    {"_AURA_REMOVED", SuffixRule::kAuraRemoved, Kind::kAuraRemoved},
    {"_AURA_REFRESH", SuffixRule::kAuraRefresh, Kind::kAuraRefresh},
    {"_AURA_BROKEN", SuffixRule::kAuraBroken, Kind::kAuraBroken},
    {"_AURA_BROKEN_SPELL", SuffixRule::kAuraBrokenSpell, Kind::kAuraBroken},
    {"_AURA_APPLIED_DOSE", SuffixRule::kAuraDose, Kind::kAuraDose},
    {"_AURA_REMOVED_DOSE", SuffixRule::kAuraDose, Kind::kAuraDose},
    {"_CAST_START", SuffixRule::kCastStart, Kind::kCastStart},
    {"_CAST_SUCCESS", SuffixRule::kCastSuccess, Kind::kCastSuccess},
    {"_CAST_FAILED", SuffixRule::kCastFailed, Kind::kCastFailed},
    {"_INTERRUPT", SuffixRule::kInterrupt, Kind::kInterrupt},
    {"_DISPEL", SuffixRule::kDispel, Kind::kDispel},
    {"_STOLEN", SuffixRule::kDispel, Kind::kDispel},
    {"_DISPEL_FAILED", SuffixRule::kDispelFailed, Kind::kDispel},
    {"_SUMMON", SuffixRule::kSummon, Kind::kSummon},
    {"_CREATE", SuffixRule::kCreate, Kind::kCreate},
    {"_RESURRECT", SuffixRule::kResurrect, Kind::kResurrect},
    {"_INSTAKILL", SuffixRule::kInstakill, Kind::kInstakill},
    {"_EXTRA_ATTACKS", SuffixRule::kExtraAttacks, Kind::kExtraAttacks},
    {"_DURABILITY_DAMAGE", SuffixRule::kDurability, Kind::kDurability},
    {"_EMPOWER_START", SuffixRule::kEmpowerStart, Kind::kEmpowerStart},
    {"_EMPOWER_END", SuffixRule::kEmpowerEnd, Kind::kEmpowerEnd},
    {"_EMPOWER_INTERRUPT", SuffixRule::kEmpowerEnd, Kind::kEmpowerEnd},
};

// An index past the end gives an absent number, so a short line needs no length check by the
// caller.
OptInt optAt(std::span<const std::string_view> f, size_t i) {
  return i < f.size() ? optInt(f[i]) : OptInt{};
}

}  // namespace

// Writes `*kind` on every path, also when nothing matches, so callers may pass an uninitialized
// variable.
SuffixRule suffixRule(std::string_view suffix, Kind* kind) {
  for (const SuffixEntry& e : kSuffixes) {
    if (e.suffix == suffix) {
      *kind = e.kind;
      return e.rule;
    }
  }
  *kind = Kind::kUnknown;
  return SuffixRule::kNone;
}

// Counts the fields the suffix must have under layout `r`; trailing optional ones are left out.
int64_t suffixNeeds(std::string_view suffix, const layout::Suffix& r) {
  Kind kind;
  switch (suffixRule(suffix, &kind)) {
    case SuffixRule::kDamage:
    case SuffixRule::kDamageLanded:
      // With a base amount, amount through crushing makes 10 fields, otherwise 9. The off-hand
      // flag is not counted, as a line may end before it.
      return r.BaseAmount ? 10 : 9;
    case SuffixRule::kShield:
    case SuffixRule::kSplit:
      return 10;
    case SuffixRule::kSupport:
      return 11;
    case SuffixRule::kHeal:
      return r.HealedToHP ? 5 : 4;
    case SuffixRule::kHealSupport:
      return 6;
    case SuffixRule::kMissed:
    case SuffixRule::kAuraDose:
      return 2;
    case SuffixRule::kEnergize:
    case SuffixRule::kAuraBrokenSpell:
    case SuffixRule::kDispel:
      return 4;
    case SuffixRule::kAuraApplied:
    case SuffixRule::kAuraRemoved:
    case SuffixRule::kAuraRefresh:
    case SuffixRule::kAuraBroken:
    case SuffixRule::kCastFailed:
    case SuffixRule::kExtraAttacks:
    case SuffixRule::kEmpowerEnd:
      return 1;
    case SuffixRule::kInterrupt:
    case SuffixRule::kDispelFailed:
      return 3;
    // Reached by unknown suffixes as well as by rules such as kCastStart, so 0 does not tell the
    // two apart.
    default:
      return 0;
  }
}

// One shared object that lives until the program ends, so the pointer may be kept and must not be
// freed.
const Advanced* Advanced::None() {
  static const Advanced none;
  return &none;
}

int64_t Event::Effective() const {
  switch (Kind) {
    // Inside Event, plain `Kind` is the field, hence the namespace before the enum. A negative
    // overkill counts as zero: amount 1000 with overkill -1 gives 1000, with overkill 200 gives
    // 800.
    case event::Kind::kDamage:
      // A line whose overkill exceeds its amount dealt nothing, never less.
      return std::max<int64_t>(0, base::SatSub(Amount.V, Overkill.V > 0 ? Overkill.V : 0));
    case event::Kind::kHeal: {
      // The amount includes what a heal-absorbing effect ate, which never
      // reached health (in logs that write the healed-to-health field, that
      // field plus the absorbed part gives the amount).
      const int64_t eaten = Absorbed.V > 0 ? Absorbed.V : 0;
      // Amount 1000, overheal 300 and absorbed 200 give 500. The saturating subtraction stops at
      // the integer limits instead of wrapping.
      return std::max<int64_t>(0, base::SatSub(base::SatSub(Amount.V, Overheal.V), eaten));
    }
    default:
      return 0;
  }
}

// Fields read before the failure stay in `ev`. The message is copied into the block, so it may be
// a temporary.
void Decoding::fail(std::string_view message) {
  ev.Kind = Kind::kParseError;
  keepRaw();
  ev.Error = block().Copy(message);
}

// Takes four params in a row from `k`: GUID, name, flags and raid flags.
Unit Decoding::unitAt(size_t k) {
  return Unit{guid(p(k)), unitName(p(k + 1)), hex32(p(k + 2)), hex32(p(k + 3))};
}

// Below 17 fields `ev.Adv` is left as it was. Exactly 19 selects the longer layout; every other
// count from 17 up is read by the 17-field positions.
void Decoding::readAdvanced(size_t start, size_t count) {
  if (count < 17) return;
  Advanced* a = block().Make<Advanced>();
  auto b = [&](size_t i) { return p(start + i); };
  a->OK = true;
  // The block mostly describes the line's source or destination, whose
  // GUIDs are interned already.
  const std::string_view info = b(0);
  if (base::SameBytes(info, ev.Source.GUID)) {
    a->InfoGUID = ev.Source.GUID;
  } else if (base::SameBytes(info, ev.Dest.GUID)) {
    a->InfoGUID = ev.Dest.GUID;
  } else {
    a->InfoGUID = guid(info);
  }
  a->OwnerGUID = guid(b(1));
  a->CurrentHP = intOf(b(2));
  a->MaxHP = intOf(b(3));
  a->AttackPower = intOf(b(4));
  a->SpellPower = intOf(b(5));
  a->Armor = intOf(b(6));
  // The two additional fields at 7 and 8 push all later ones back by two: absorb moves from 7 to
  // 9, level from 16 to 18.
  if (count == 19) {
    a->Versatility = intOf(b(7));
    a->Unknown8 = intOf(b(8));
    a->Absorb = intOf(b(9));
    a->PowerType = intOf(b(10));
    a->CurrentPower = intOf(b(11));
    a->MaxPower = intOf(b(12));
    a->PowerCost = intOf(b(13));
    a->PositionX = floatOf(b(14));
    a->PositionY = floatOf(b(15));
    a->UIMapID = intOf(b(16));
    a->Facing = floatOf(b(17));
    a->Level = intOf(b(18));
  } else {
    a->Absorb = intOf(b(7));
    a->PowerType = intOf(b(8));
    a->CurrentPower = intOf(b(9));
    a->MaxPower = intOf(b(10));
    a->PowerCost = intOf(b(11));
    a->PositionX = floatOf(b(12));
    a->PositionY = floatOf(b(13));
    a->UIMapID = intOf(b(14));
    a->Facing = floatOf(b(15));
    a->Level = intOf(b(16));
  }
  ev.Adv = a;
}

void Decoding::readDamage(std::span<const std::string_view> d, const layout::Suffix& r) {
  ev.Amount = optAt(d, 0);
  // `i` is the index of overkill, and the rest follow from it: critical is at 7 with a base
  // amount, at 6 without.
  size_t i = 1;
  if (r.BaseAmount) {
    ev.BaseAmount = optAt(d, 1);
    i = 2;
  }
  ev.Overkill = optAt(d, i);
  ev.School = optAt(d, i + 1);
  ev.Resisted = optAt(d, i + 2);
  ev.Blocked = optAt(d, i + 3);
  ev.Absorbed = optAt(d, i + 4);
  // Unlike the numbers above, a flag beyond the end is not assigned and keeps its earlier value.
  if (i + 5 < d.size()) ev.Critical = boolOf(d[i + 5]);
  if (i + 6 < d.size()) ev.Glancing = boolOf(d[i + 6]);
  if (i + 7 < d.size()) ev.Crushing = boolOf(d[i + 7]);
  if (i + 8 < d.size()) ev.OffHand = boolOf(d[i + 8]);
}

void Decoding::readHeal(std::span<const std::string_view> h, const layout::Suffix& r) {
  size_t i = 0;
  // When present, the healed-to-health field comes first and moves the amount from index 0 to 1
  // and critical from 3 to 4.
  if (r.HealedToHP) {
    ev.Total = optAt(h, 0);
    i = 1;
  }
  ev.Amount = optAt(h, i);
  ev.Overheal = optAt(h, i + 1);
  ev.Absorbed = optAt(h, i + 2);
  if (i + 3 < h.size()) ev.Critical = boolOf(h[i + 3]);
}

}  // namespace qv::event
