// Detection and matching of the logging character.
//
//   Detect:  kind player, no owner, flags & 1; latest LastSeen (first on a tie)
//   Split:   trim, cut trailing "-", split at "-": last part = realm (spaces
//            removed), the others trimmed and joined by " " = name
//   Judge:   name (folded, or first word of a one-word name)
//            -> keep class (records without class stay)
//            -> narrow realm -> narrow preferred -> exactly one valid character
#include "companion/internal/logger/logger.h"

#include "base/casefold.h"
#include "base/utf8.h"
#include "companion/internal/character/character.h"

namespace qv::logger {
namespace {

// Runes that TrimSpace removes count as white space.
bool isSpaceAt(std::string_view text, size_t i, size_t* len) {
  uint32_t r = 0;
  // A decode length of 0 is reported as length 1, so the loop in `normalise` still moves on; such
  // a byte counts as text, not as white space.
  size_t n = base::DecodeRune(text, i, &r);
  *len = n == 0 ? 1 : n;
  return n != 0 && character::TrimSpace(text.substr(i, n)).empty();
}

// The text's pieces between runs of white space, joined by single spaces.
std::string normalise(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    if (isSpaceAt(text, i, &n)) {
      // Only noted here; the space is written when more text follows, so runs at either end leave
      // nothing: "  ann   LEE " becomes "ann LEE".
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool sameWord(std::string_view a, std::string_view b) { return flat(a) == flat(b); }

std::string_view firstWord(std::string_view text) {
  text = character::TrimSpace(text);
  size_t sp = text.find(' ');
  return sp == std::string_view::npos ? text : text.substr(0, sp);
}

// Keep what passes, possibly nothing.
template <class Pred>
std::vector<Record> keep(const std::vector<Record>& in, Pred pass) {
  std::vector<Record> out;
  for (const Record& r : in) {
    if (pass(r)) out.push_back(r);
  }
  return out;
}

// Keep what passes, but everything when nothing passes.
template <class Pred>
std::vector<Record> narrow(const std::vector<Record>& in, Pred pass) {
  std::vector<Record> out = keep(in, pass);
  // A hint may shorten the list but never empties it, so a realm that no record carries leaves the
  // choice to the next step.
  return out.empty() ? in : out;
}

}  // namespace

std::string fold(std::string_view text) { return base::FoldText(text); }

std::string flat(std::string_view text) {
  std::string lower = base::ToLower(text);
  std::string out;
  for (char c : lower) {
    unsigned char u = static_cast<unsigned char>(c);
    // `c` may be signed, so the test for non-ASCII bytes needs the unsigned copy; keeping those
    // bytes leaves multi-byte UTF-8 characters whole.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80) out += c;
  }
  return out;
}

std::string exportClass(std::string_view s) {
  std::string_view parts[3];
  for (int i = 0; i < 3; i++) {
    size_t colon = s.find(':');
    // Each of the three parts must end in a colon, so "QV1:abc:PRIEST" has no class while
    // "QV1:abc:PRIEST:x" gives "PRIEST".
    if (colon == std::string_view::npos) return {};
    parts[i] = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  // Four parts: the fourth (s) keeps any further colons.
  if (parts[0] != kExportTag) return {};
  return std::string(parts[2]);
}

std::optional<Detected> Detect(const std::vector<units::Unit>& players) {
  const units::Unit* best = nullptr;
  for (const units::Unit& u : players) {
    if (u.Kind != units::Kind::kPlayer || !u.OwnerGUID.empty() || (u.Flags & 1u) == 0) continue;
    if (best == nullptr || u.LastSeen.After(best->LastSeen)) best = &u;
  }
  if (best == nullptr) return std::nullopt;
  // The unit is settled before its name is looked at, so an empty name ends the search instead of
  // falling back to another player.
  NameRealm nr = Split(best->Name);
  if (nr.Name.empty()) return std::nullopt;
  Detected d{.Name = std::move(nr.Name), .Realm = std::move(nr.Realm)};
  // `Judge` drops records of a different class, so a class from another source is left out: if
  // wrong, it could rule out the right record.
  if (best->ClassSource == "combatant_info") d.Class = best->Class;
  return d;
}

NameRealm Split(std::string_view full) {
  full = character::TrimSpace(full);
  while (!full.empty() && full.back() == '-') full.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dash = full.find('-');
    // Pushed before the check for the end: with no hyphen left, `dash` is npos and substr takes
    // the whole rest, so there is at least one part.
    parts.push_back(full.substr(0, dash));
    if (dash == std::string_view::npos) break;
    full.remove_prefix(dash + 1);
  }
  // A lone part is the name; the code below would take it for the realm.
  if (parts.size() == 1) return {.Name = std::string(character::TrimSpace(parts[0]))};
  NameRealm out;
  for (char c : parts.back()) {
    if (c != ' ') out.Realm += c;
  }
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    std::string_view p = character::TrimSpace(parts[i]);
    // Neighbouring hyphens leave empty parts: "Ann--Duskmere" gives "Ann", "" and "Duskmere".
    // Without the skip the name would end in a stray space.
    if (p.empty()) continue;
    if (!out.Name.empty()) out.Name += ' ';
    out.Name.append(p);
  }
  return out;
}

std::vector<Record> Records(const std::vector<addon::Export>& exports, bool preferred) {
  std::vector<Record> out;
  out.reserve(exports.size());
  for (const addon::Export& e : exports) {
    out.push_back({.Name = e.Name,
                   .Realm = e.Ruleset,
                   .Region = e.Region,
                   .Class = exportClass(e.Export),
                   .Preferred = preferred});
  }
  return out;
}

Verdict Judge(std::string_view name, std::string_view realm, std::string_view cls,
              const std::vector<Record>& records) {
  std::string wanted = fold(normalise(name));
  bool oneWord = wanted.find(' ') == std::string::npos;
  std::vector<Record> left = keep(records, [&](const Record& r) {
    if (fold(normalise(r.Name)) == wanted) return true;
    // The logged "Ann" finds the record "Ann Lee", but the logged "Ann Lee" does not find "Ann".
    return oneWord && fold(firstWord(r.Name)) == wanted;
  });
  if (left.empty()) return {.Reason = ReasonNoName};
  if (!cls.empty()) {
    // Unlike realm and preference, a known class is strict: it may leave no record, which ends as
    // ReasonNoRealm because the name was found.
    left = keep(left, [&](const Record& r) { return r.Class.empty() || sameWord(r.Class, cls); });
  }
  // A lone record skips this step, so it is taken even when its realm differs from the logged one.
  if (!realm.empty() && left.size() > 1) {
    left = narrow(left, [&](const Record& r) { return sameWord(r.Realm, realm); });
  }
  // Runs after the realm, so preference decides only between records that the realm could not tell
  // apart.
  if (left.size() > 1) left = narrow(left, [](const Record& r) { return r.Preferred; });
  if (left.size() != 1) return {.Reason = ReasonNoRealm};
  const Record& r = left.front();
  // The name is spelled as in the record, not as in the log: "Ann" may return "Ann Lee". The
  // logged realm serves only where the record has none.
  character::Character c{
      .Region = character::ToLower(character::TrimSpace(r.Region)),
      .Ruleset = character::RulesetFromRealm(r.Realm.empty() ? realm : std::string_view(r.Realm)),
      .Name = std::string(character::TrimSpace(r.Name))};
  if (!c.Valid()) return {.Reason = ReasonNoRealm};
  return {.Region = c.Region, .Ruleset = c.Ruleset, .Name = c.Name, .Reason = ReasonMatched};
}

std::string Unmatched(Reason reason, std::string_view name) {
  switch (reason) {
    case ReasonNoName:
      return "the log names " + std::string(name) +
             ", but the addon has not exported that character \u2014 "
             "log out once with the addon loaded on it";
    case ReasonNoRealm:
      return "the log names " + std::string(name) +
             ", but no addon record carries that realm \u2014 log out once with the addon loaded";
    case ReasonMatched:
    default:
      return {};
  }
}

}  // namespace qv::logger
