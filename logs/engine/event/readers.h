// The value readers shared by all decoding (internal to `event`; tests use
// them directly). Every param is text; the readers never fail.
//
//   optInt("0x1F")  // {31, true}      boolOf("nil")  // {false, true}
//   intList("[1,(2,(3)),x,4]")        // 1 2 3 4
//
// May use: base, layout, lexer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "logs/engine/event/event.h"

namespace qv::event {

// Empty or "nil": absent. "0x"/"0X" and more: unsigned 64-bit hexadecimal
// (absent if that fails). Else a signed decimal integer, else a float
// truncated toward zero: out of the 64-bit range or infinite saturates at
// the nearest limit, NaN is absent. Else absent.
OptInt optIntSlow(std::string_view s);
// Plain decimals of up to 18 digits with an optional '-', the bulk of a
// line's numbers, are read inline; the rest goes to optIntSlow.
inline bool plainDecimal(std::string_view s, int64_t* out) {
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  size_t n = s.size() - i;
  if (n == 0 || n > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); i++) {
    unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = s[0] == '-' ? -v : v;
  return true;
}
inline OptInt optInt(std::string_view s) {
  int64_t v;
  if (plainDecimal(s, &v)) return {v, true};
  return optIntSlow(s);
}
// The optInt value, 0 when absent.
inline int64_t intOf(std::string_view s) { return optInt(s).V; }
// The low 32 bits of intOf (unit flags).
uint32_t hex32(std::string_view s);
// 0 for empty or "nil"; else the text as a float; 0 if that fails.
double floatOf(std::string_view s);
// Empty: absent. "nil" and "0": false, present. Anything else: true.
OptBool boolOf(std::string_view s);
// "nil" becomes empty; any other text is returned unchanged.
std::string_view nilless(std::string_view s);

// Trims white space and drops one enclosing [] or () pair (the inside is
// not trimmed again).
std::string_view trimGroup(std::string_view s);
// The params of the trimmed group's inside (nested brackets and quotes
// respected); nothing for an empty group. Views point into `s` or into
// `*scratch`, valid until `scratch` changes.
std::vector<std::string_view> splitGroup(std::string_view s, std::string* scratch);
// Every number of the group in reading order, nested groups flattened in
// place; groups nested deeper than 4 levels are dropped.
std::vector<int64_t> nestedIntList(std::string_view s, int depth);
inline std::vector<int64_t> intList(std::string_view s) { return nestedIntList(s, 0); }
// Items of a gear group: (id, item level, (enchants), (bonus ids), (gems)).
std::vector<Item> gearList(std::string_view s);
// Auras of an aura group: source GUID, spell id, in pairs, or in triples
// (GUID, spell id, a count) when every third element from the first is a
// GUID and the two after it are numbers (as the game writes in 11.2; see
// `auraStride`). Texts are interned in `store`.
std::vector<Aura> auraList(std::string_view s, Store* store);
// The number of elements per aura of a split aura group: 3 when the
// elements come in (non-number, number, number) triples, else 2.
size_t auraStride(std::span<const std::string_view> el);

// The synthetic spell of environmental damage of type `type`; its name is
// interned in `store`.
event::Spell environmentalSpell(std::string_view type, Store* store);

}  // namespace qv::event
