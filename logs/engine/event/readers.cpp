// Value readers. Grammar of the texts they accept:
//
//   optional int : "" | "nil" | 0x<hex> | [+-]<digits> | <float> | other
//   flag         : "" (absent) | "nil" | "0" (false) | other (true)
//   group        : [a,b,...] | (a,b,...), nested, elements split like params
//   gear item    : (id, item level, (enchants), (bonus ids), (gems))
//
// Integers go through base's strict parsers; the float fallback converts
// with base::DoubleToInt, so huge, infinite or NaN values never reach an
// undefined cast.
#include "logs/engine/event/readers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "base/numbers.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::event {
namespace {

std::string_view trim(std::string_view s) { return base::TrimASCII(s); }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The float forms of the fallback: decimal or exponent notation, and the
// spellings of infinity and NaN with an optional sign.
bool parseFloat(std::string_view s, double* out) {
  double v = 0;
  base::NumberStatus st = base::TryParseFloat(s, &v);
  if (st == base::NumberStatus::kOk || st == base::NumberStatus::kRange) {
    *out = v;
    return true;
  }
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalFold(body, "inf") || equalFold(body, "infinity")) {
    *out = negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equalFold(body, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Reads plain decimal digits with an optional '-' quickly; false sends the
// text to the general path.
bool fastInt(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    i = 1;
  }
  size_t n = s.size() - i;
  if (n == 0 || n > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); i++) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = negative ? -v : v;
  return true;
}

// Each byte's value as a hexadecimal digit, or 0xFF.
constexpr std::array<uint8_t, 256> kHexDigit = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; c++) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++) {
    t['a' + c] = static_cast<uint8_t>(10 + c);
    t['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}();

// Up to 16 hexadecimal digits; false sends the text to the general path.
// A table, not comparisons: unit flags mix digits and letters, whose
// branches the processor cannot guess.
bool fastHex(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  unsigned bad = 0;
  for (char c : s) {
    const unsigned d = kHexDigit[static_cast<unsigned char>(c)];
    bad |= d;
    v = v << 4 | (d & 0xF);
  }
  if (bad > 0xF) return false;
  *out = v;
  return true;
}

// "[-]digits[.digits]" with at most 15 digits in all: the digits as an exact
// integer divided by an exact power of ten is the correctly rounded value,
// the same that the general parser gives. False sends the text there.
bool fastFloat(std::string_view s, double* out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = *p == '-';
  if (negative) p++;
  // The digits before the point, then those after it, into one integer
  // (it may wrap past 19 digits, and is then not used).
  uint64_t m = 0;
  const char* const first = p;
  for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; p++) {
    m = m * 10 + d;
  }
  const size_t before = static_cast<size_t>(p - first);
  if (before == 0) return false;
  size_t frac = 0;
  if (p < end) {
    if (*p != '.') return false;
    const char* const point = ++p;
    for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; p++) {
      m = m * 10 + d;
    }
    frac = static_cast<size_t>(p - point);
    if (frac == 0 || p != end) return false;
  }
  if (before + frac > 15) return false;
  double v = static_cast<double>(m);
  if (frac > 0) v /= kPow10[frac];
  *out = negative ? -v : v;
  return true;
}

}  // namespace

OptInt optIntSlow(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t u = 0;
    if (!fastHex(s.substr(2), &u)) {
      const char* end = s.data() + s.size();
      auto [p, ec] = std::from_chars(s.data() + 2, end, u, 16);
      if (ec != std::errc() || p != end) return {};
    }
    return {static_cast<int64_t>(u), true};
  }
  int64_t v = 0;
  if (fastInt(s, &v)) return {v, true};
  if (s == "nil") return {};
  if (base::TryParseInt(s, &v) == base::NumberStatus::kOk) return {v, true};
  double f = 0;
  if (!parseFloat(s, &f)) return {};
  if (!base::DoubleToInt(f, &v)) return {};  // NaN
  return {v, true};
}

uint32_t hex32(std::string_view s) {
  // Flags are logged as "0x" hex: read at once, as optIntSlow would.
  uint64_t u = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && fastHex(s.substr(2), &u)) {
    return static_cast<uint32_t>(u);
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(intOf(s)));
}

double floatOf(std::string_view s) {
  if (s.empty() || s == "nil") return 0;
  double v = 0;
  if (fastFloat(s, &v)) return v;
  if (base::TryParseFloat(s, &v) != base::NumberStatus::kOk) return 0;
  return v;
}

OptBool boolOf(std::string_view s) {
  if (s.empty()) return {};
  if (s == "nil" || s == "0") return {false, true};
  return {true, true};
}

std::string_view nilless(std::string_view s) { return s == "nil" ? std::string_view() : s; }

std::string_view trimGroup(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 &&
      ((s.front() == '[' && s.back() == ']') || (s.front() == '(' && s.back() == ')'))) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

std::vector<std::string_view> splitGroup(std::string_view s, std::string* scratch) {
  std::vector<std::string_view> out;
  std::string_view inside = trimGroup(s);
  if (inside.empty()) return out;
  lexer::SplitParams(inside, scratch, &out);
  return out;
}

namespace {

// The numbers of a group inside that holds no quote and no bracket: its
// params are the plain stretches between commas, and a param that is not a
// number is skipped (no group to descend into), as the general reading does.
std::vector<int64_t> flatIntList(std::string_view inside) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(std::count(inside.begin(), inside.end(), ',')) + 1);
  while (true) {
    const size_t comma = inside.find(',');
    OptInt v = optInt(trim(inside.substr(0, comma)));
    if (v.OK) out.push_back(v.V);
    if (comma == std::string_view::npos) return out;
    inside.remove_prefix(comma + 1);
  }
}

}  // namespace

std::vector<int64_t> nestedIntList(std::string_view s, int depth) {
  if (std::string_view inside = trimGroup(s);
      inside.find_first_of("\"([])") == std::string_view::npos) {
    if (inside.empty()) return {};
    return flatIntList(inside);
  }
  std::vector<int64_t> out;
  std::string scratch;
  for (std::string_view el : splitGroup(s, &scratch)) {
    el = trim(el);
    OptInt v = optInt(el);
    if (v.OK) {
      out.push_back(v.V);
      continue;
    }
    // A nested group: recurse on the element itself, whose own split takes
    // off its one bracket pair.
    if (depth < 4 && trimGroup(el).size() != el.size()) {
      std::vector<int64_t> inner = nestedIntList(el, depth + 1);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

std::vector<Item> gearList(std::string_view s) {
  std::vector<Item> out;
  std::string scratch, fieldScratch;
  const std::vector<std::string_view> items = splitGroup(s, &scratch);
  out.reserve(items.size());
  std::vector<std::string_view> f;
  for (std::string_view el : items) {
    // The item's fields, split into one list that is reused.
    f.clear();
    if (std::string_view inside = trimGroup(el); !inside.empty()) {
      lexer::SplitParams(inside, &fieldScratch, &f);
    }
    if (f.size() < 2) continue;
    Item item;
    item.ID = intOf(trim(f[0]));
    item.ItemLevel = intOf(trim(f[1]));
    if (f.size() > 2) item.Enchants = intList(f[2]);
    if (f.size() > 3) item.BonusIDs = intList(f[3]);
    if (f.size() > 4) item.Gems = intList(f[4]);
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

bool isNumber(std::string_view s) {
  s = trim(s);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

size_t auraStride(std::span<const std::string_view> el) {
  if (el.size() < 3 || el.size() % 3 != 0) return 2;
  for (size_t k = 0; k < el.size(); k += 3) {
    if (isNumber(el[k]) || !isNumber(el[k + 1]) || !isNumber(el[k + 2])) return 2;
  }
  return 3;
}

std::vector<Aura> auraList(std::string_view s, Store* store) {
  std::vector<Aura> out;
  std::string scratch;
  std::vector<std::string_view> el = splitGroup(s, &scratch);
  const size_t stride = auraStride(el);
  for (size_t k = 0; k + 1 < el.size(); k += stride) {
    out.push_back(Aura{store->Intern(trim(el[k])), intOf(trim(el[k + 1]))});
  }
  return out;
}

event::Spell environmentalSpell(std::string_view type, Store* store) {
  event::Spell sp;
  sp.ID = -1;
  std::string upper(type), name(type);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "FIRE" || upper == "LAVA") {
    sp.School = 4;
  } else if (upper == "SLIME") {
    sp.School = 8;
  } else {
    sp.School = 1;
  }
  if (name.empty()) {
    name = "Environment";
  } else {
    name = upper.substr(0, 1);
    for (size_t i = 1; i < type.size(); i++) {
      char c = type[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name += c;
    }
  }
  sp.Name = store->Intern(name);
  return sp;
}

}  // namespace qv::event
