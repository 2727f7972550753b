// Character keys and the realm-name ruleset table.
//
//   key   = lower(region) "/" lower(ruleset) "/" lower(replace(trim(name), " ", "-"))
//   realm = words of [A-Za-z0-9]+, each compared (lower-cased, trailing
//           digits cut) with the suffix table, first hit wins.
#include "companion/internal/character/character.h"

#include <nlohmann/json.hpp>

#include "base/casefold.h"
#include "base/jsonread.h"
#include "base/utf8.h"

namespace qv::character {
namespace {

bool isUnicodeSpace(uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A is one unbroken run of spaces; U+200B, the zero width space, falls
      // outside and is kept.
      return r >= 0x2000 && r <= 0x200A;
  }
}

struct SuffixRow {
  std::string_view suffix;
  std::string_view ruleset;
};
// Suffixes must be lower case, since matchWord lowers the word first. No suffix here ends with
// another, so row order does not affect the result; a new row that broke this would have to stand
// before the shorter one.
constexpr SuffixRow kSuffixes[] = {
    {"hardcore", "hardcore"}, {"roleplay", "rp"}, {"normal", "normal"}, {"pvp", "pvp"},
    {"pve", "normal"},        {"rp", "rp"},       {"hc", "hardcore"},
};

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The ruleset the word decides, or empty when no row matches.
std::string_view matchWord(std::string_view word) {
  // A lower-case letter followed by a capital marks joined words, and only then may a suffix match
  // inside the word. "DoomhowlHC" has "lH" and matches "hc"; "Sharp" has no such pair, so its
  // ending "rp" is ignored. This must run before the letters are lowered.
  bool camel = false;
  for (size_t i = 1; i < word.size(); i++) {
    if (word[i] >= 'A' && word[i] <= 'Z' && word[i - 1] >= 'a' && word[i - 1] <= 'z') {
      camel = true;
    }
  }
  std::string form;
  for (char c : word) form.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  while (!form.empty() && form.back() >= '0' && form.back() <= '9') form.pop_back();
  for (const SuffixRow& row : kSuffixes) {
    if (form == row.suffix) return row.ruleset;
    if (camel && form.ends_with(row.suffix)) return row.ruleset;
  }
  return {};
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    uint32_t r;
    size_t n = base::DecodeRune(text, start, &r);
    if (n == 0 || !isUnicodeSpace(r)) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t begin = end - 1;
    // Continuation bytes have the form 10xxxxxx. The walk covers at most four bytes, the longest
    // UTF-8 sequence, so a no-break space (C2 A0) steps back once to C2.
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
           end - begin < 4) {
      begin--;
    }
    uint32_t r;
    size_t n = base::DecodeRune(text, begin, &r);
    // The decoded rune must end exactly at end. In "a \x80" the walk lands on the blank, whose
    // length of 1 stops short of the stray byte, so nothing is cut.
    if (n == 0 || begin + n != end || !isUnicodeSpace(r)) break;
    end = begin;
  }
  // The result is a view into the caller's text and must not outlive it.
  return text.substr(start, end - start);
}

std::string ToLower(std::string_view text) { return base::LowerText(text); }

bool Character::Valid() const {
  return !TrimSpace(Region).empty() && !TrimSpace(Ruleset).empty() && !TrimSpace(Name).empty();
}

std::string Character::Key() const {
  std::string name(TrimSpace(Name));
  // Going byte by byte is fine in UTF-8, where 0x20 never occurs inside a longer sequence. Inner
  // blanks are not merged: "Ann  Lee" gives "ann--lee".
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return ToLower(Region) + "/" + ToLower(Ruleset) + "/" + ToLower(name);
}

std::string RulesetFromRealm(std::string_view realm) {
  size_t i = 0;
  while (i < realm.size()) {
    if (!isAsciiAlnum(realm[i])) {
      i++;
      continue;
    }
    size_t start = i;
    while (i < realm.size() && isAsciiAlnum(realm[i])) i++;
    std::string_view hit = matchWord(realm.substr(start, i - start));
    // A "normal" hit also ends the scan, so "BigPvE RP" stops at "BigPvE" and never reaches "RP".
    if (!hit.empty()) return std::string(hit);
  }
  return "normal";
}

void Write(base::JsonWriter& w, const Character& c) {
  w.BeginObject();
  w.Key("region").String(c.Region);
  w.Key("ruleset").String(c.Ruleset);
  w.Key("name").String(c.Name);
  w.EndObject();
}

base::Result<Character> Read(const nlohmann::json& doc) {
  Character c;
  // The first field of the wrong type ends the read, and the partly filled character is dropped.
  if (base::Error err = base::jsonread::String(doc, "region", &c.Region)) return base::Fail(err);
  if (base::Error err = base::jsonread::String(doc, "ruleset", &c.Ruleset)) return base::Fail(err);
  if (base::Error err = base::jsonread::String(doc, "name", &c.Name)) return base::Fail(err);
  return c;
}

}  // namespace qv::character
