// Inference of a layout from the lines of a log that has no known header.
//
// The advanced-block width comes from the most frequent param count of
// SPELL_CAST_SUCCESS (count - 12), else of SWING_DAMAGE (count - 9 - a
// damage part of 10 or 9 params, when that leaves 17 or 19); when neither
// shows it and the header says advanced logging is on, retail-v16's block
// (17) unless a count speaks against it. The layout
// then starts from a reference: retail-v22 when the block has its width
// (19), else retail-v16, whose prefixes, suffix rows and specials (with
// the specials that only retail-v22 has) it takes. For every event name
// seen:
//
//   a special of the template    its widths gain every count seen
//   a name that splits           when its most common count is one the
//                                reference row allows (with the inferred
//                                block, no overrides), the row stays as it
//                                is; a suffix that no name fits gets the
//                                row {count - prefix - 9 [- block], block}
//                                (the smallest over its names)
//   any other name               a special allowing every count seen
//
// COMBATANT_INFO is read with the description (built-in, or the 33-param
// form) whose param count is the batch's most common one, else the
// reference's. No lines give the bare template with its five prefixes.
#include <algorithm>
#include <map>
#include <set>

#include "base/numbers.h"
#include "logs/engine/layout/internal.h"

namespace qv::layout {
namespace {

using Counts = std::map<int64_t, int64_t>;  // param count to occurrences

// The suffixes whose params follow the advanced block.
bool advancedForSuffix(std::string_view suffix) {
  for (std::string_view s :
       {"_HEAL", "_DRAIN", "_LEECH", "_DAMAGE", "_ENERGIZE", "_CAST_SUCCESS", "_DAMAGE_LANDED"}) {
    if (suffix == s) return true;
  }
  return false;
}

struct StampFlags {
  bool year = false, zone = false;
};

StampFlags inferStamp(std::string_view stamp) {
  const size_t space = stamp.find(' ');
  if (stamp.empty() || space == std::string_view::npos) return {};
  const std::string_view date = stamp.substr(0, space), clock = stamp.substr(space + 1);
  StampFlags f;
  f.year = std::count(date.begin(), date.end(), '/') == 2;
  f.zone = clock.size() > 1 && clock.find_first_of("+-", 1) != std::string_view::npos;
  return f;
}

// The most frequent count and its occurrences; ties go to the smaller count.
std::pair<int64_t, int64_t> dominant(const Counts& counts) {
  std::pair<int64_t, int64_t> best{0, 0};
  for (const auto& [count, seen] : counts) {
    if (seen > best.second) best = {count, seen};
  }
  return best;
}

std::vector<int64_t> sortedKeys(const Counts& counts) {
  std::vector<int64_t> keys;
  keys.reserve(counts.size());
  for (const auto& [count, seen] : counts) keys.push_back(count);
  return keys;
}

// The longest prefix the name starts with, when an underscore follows it.
bool splitAny(const Table<int64_t>& prefixes, std::string_view name, std::string_view* prefix,
              std::string_view* suffix) {
  size_t best = 0;
  bool found = false;
  for (const auto& [p, params] : prefixes) {
    if (name.starts_with(p) && (!found || p.size() > best)) best = p.size(), found = true;
  }
  if (!found || name.size() <= best || name[best] != '_') return false;
  *prefix = name.substr(0, best);
  *suffix = name.substr(best);
  return true;
}

// The reference row of a name fits when its most common count is one of
// the counts that row allows with the inferred block and no overrides.
bool fitsReference(const Layout& probe, std::string_view prefix, std::string_view suffix,
                   int64_t count) {
  return probe.Suffixes.Contains(suffix) && probe.Widths(prefix, suffix).Contains(count);
}

// The description of COMBATANT_INFO for the batch's most common count
// `count` (0: none seen): the reference's, another built-in one or the
// 33-param form, whichever has that count first; else the reference's.
Combatant combatantFor(const Layout& ref, int64_t count) {
  std::vector<Combatant> candidates = {ref.Combatant};
  for (const Layout& b : builtinLayouts()) {
    if (b.Combatant.Present) candidates.push_back(b.Combatant);
  }
  candidates.push_back(Combatant33());
  for (const Combatant& c : candidates) {
    if (c.Params == count) return c;
  }
  return ref.Combatant;
}

// The template's specials: the reference's and those only retail-v22 has.
Table<Special>::Map templateSpecials(const Layout& ref) {
  Table<Special>::Map specials = ref.Specials.map();
  for (const auto& [name, row] : builtinLayouts()[0].Specials) {
    specials.emplace(name, row);
  }
  return specials;
}

// The block width to take when the header says advanced logging is on but
// no SPELL_CAST_SUCCESS or SWING_DAMAGE line shows the block's width:
// retail-v16's block, when the most common count of every name that
// splits is one its reference row allows with that block (names without
// the block, such as auras, allow it either way); else 0. Without this, a
// batch of aura lines left the block out and every damage amount was read
// from inside the block.
int64_t blockTheHeaderNames(const Layout& l,
                            const std::map<std::string, Counts, std::less<>>& byName) {
  const Layout& ref = builtinLayouts()[1];
  Layout with = l;
  with.Prefixes = ref.Prefixes;
  with.Suffixes = ref.Suffixes;
  with.Advanced = ref.Advanced;
  const Table<Special>::Map specials = templateSpecials(ref);
  for (const auto& [name, counts] : byName) {
    if (specials.contains(name)) continue;
    const SplitName known = with.Split(name);
    if (!known.Known) continue;
    if (!fitsReference(with, known.Prefix, known.Suffix, dominant(counts).first)) return 0;
  }
  return ref.Advanced;
}

}  // namespace

Layout Infer(std::span<const lexer::Line> lines) {
  Inference in;
  for (const lexer::Line& line : lines) in.Add(line);
  return in.Result();
}

Layout Infer(size_t n, const std::function<const lexer::Line&(size_t)>& at) {
  Inference in;
  for (size_t i = 0; i < n; ++i) in.Add(at(i));
  return in.Result();
}

void Inference::Add(const lexer::Line& line) {
  ++lines_;
  if (line.Params.empty() || line.Params[0].empty()) return;
  if (stamp_.empty()) stamp_ = line.Stamp;
  if (std::optional<Header> h = ParseHeader(line)) {
    version_ = h->Version;
    projectID_ = h->ProjectID;
    headerAdvanced_ = h->Advanced;
    return;
  }
  auto it = byName_.find(line.Params[0]);
  if (it == byName_.end()) it = byName_.emplace(std::string(line.Params[0]), Counts()).first;
  ++it->second[static_cast<int64_t>(line.Params.size())];
}

void Inference::Clear() { *this = Inference(); }

Layout Inference::Result() const {
  Layout l;
  l.Name = "inferred";
  l.Prefixes = {
      {"SWING", 0}, {"RANGE", 3}, {"SPELL_PERIODIC", 3}, {"SPELL_BUILDING", 3}, {"SPELL", 3}};
  if (lines_ == 0) return l;

  // In ascending byte order of the names, which the rows below follow.
  const std::map<std::string, Counts, std::less<>> byName(byName_.begin(), byName_.end());
  l.Version = version_;
  l.ProjectID = projectID_;
  const bool headerAdvanced = headerAdvanced_;
  const StampFlags flags = inferStamp(stamp_);
  l.StampYear = flags.year;
  l.StampZone = flags.zone;

  auto seen = [&](std::string_view name) -> std::pair<int64_t, int64_t> {
    auto it = byName.find(name);
    return it == byName.end() ? std::pair<int64_t, int64_t>{0, 0} : dominant(it->second);
  };
  if (auto [g, n] = seen("SPELL_CAST_SUCCESS"); n > 0 && g > 12) {
    l.Advanced = g - 12;
  } else if (auto [w, m] = seen("SWING_DAMAGE"); m > 0) {
    for (int64_t damage : {10, 9}) {
      const int64_t block = base::SatSub(base::SatSub(w, 9), damage);
      if (block == 17 || block == 19) {
        l.Advanced = block;
        break;
      }
    }
  }

  if (l.Advanced == 0 && headerAdvanced) l.Advanced = blockTheHeaderNames(l, byName);

  const Layout& ref = builtinLayouts()[l.Advanced == 19 ? 0 : 1];
  l.Prefixes = ref.Prefixes;
  l.Suffixes = ref.Suffixes;
  Table<Special>::Map specials = templateSpecials(ref);
  l.Combatant = combatantFor(ref, seen("COMBATANT_INFO").first);

  // The reference rows with the inferred block and no overrides, to test
  // the counts against.
  Layout probe = l;

  // Suffix to the rows inferred from the names that do not fit; suffixes
  // that some name fits keep the reference row.
  std::map<std::string, Suffix, std::less<>> inferred;
  std::set<std::string, std::less<>> fitted;
  for (const auto& [name, counts] : byName) {
    if (auto it = specials.find(name); it != specials.end()) {
      std::vector<int64_t>& widths = it->second.Widths;
      for (int64_t c : sortedKeys(counts)) widths.push_back(c);
      std::sort(widths.begin(), widths.end());
      widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
      continue;
    }
    const int64_t g = dominant(counts).first;
    std::string_view prefix, suffix;
    const SplitName known = probe.Split(name);
    if (known.Known) {
      prefix = known.Prefix;
      suffix = known.Suffix;
    } else if (!splitAny(l.Prefixes, name, &prefix, &suffix)) {
      specials[name] = Special{sortedKeys(counts)};
      continue;
    }
    if (fitsReference(probe, prefix, suffix, g)) {
      fitted.emplace(suffix);
      continue;
    }
    const int64_t base = base::SatSub(base::SatSub(g, *l.Prefixes.Find(prefix)), 9);
    bool carries = advancedForSuffix(suffix);
    int64_t n = carries ? base::SatSub(base, l.Advanced) : base;
    if (n < 0) {
      n = base;
      carries = false;
    }
    auto it = inferred.find(suffix);
    if (it == inferred.end()) {
      inferred.emplace(std::string(suffix), Suffix{.Params = n, .Advanced = carries});
    } else if (it->second.Params >= n) {
      it->second = Suffix{.Params = n, .Advanced = carries};
    }
  }
  if (!inferred.empty()) {
    Table<Suffix>::Map& suffixes = l.Suffixes.Mutable();
    for (auto& [suffix, row] : inferred) {
      if (!fitted.contains(suffix)) suffixes[suffix] = row;
    }
  }
  l.Specials = Table<Special>(std::move(specials));
  return l;
}

}  // namespace qv::layout
