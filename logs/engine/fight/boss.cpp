// Boss health. A heal by a player on a creature with none of the group,
// player-control, pet and guardian bits (mask 0x3107) marks the fight as
// one whose health cannot be told; an advanced block that describes the
// source or destination, an enemy creature that is no pet or guardian,
// records that creature's current and maximum health.
#include "logs/engine/fight/boss.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "logs/engine/units/guid.h"

namespace qv::fight {
namespace {

constexpr uint32_t kNotOutsideMask = 0x3107;

constexpr std::array<std::string_view, 8> kStopWords = {
    "the", "lord", "high", "grand", "surgeon", "general", "commander", "executor"};

bool stopWord(std::string_view w) {
  return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end();
}

bool wordByte(char c) { return (c >= 'a' && c <= 'z') || c == '\''; }

}  // namespace

std::vector<std::string> NameWords(std::string_view name) {
  // Lower-casing first: of the non-ASCII runes only U+0130 and U+212A turn
  // into word letters; every other one stays a separator.
  std::string lower = base::ToLower(name);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && !wordByte(lower[i])) ++i;
    size_t start = i;
    while (i < lower.size() && wordByte(lower[i])) ++i;
    std::string_view w(lower.data() + start, i - start);
    if (w.size() >= 4 && !stopWord(w)) words.emplace_back(w);
  }
  return words;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() < 6 || b.size() < 6) return false;
  size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (diff > 1) return false;
  size_t i = 0, j = 0;
  int edits = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++i;
      ++j;
      continue;
    }
    if (++edits > 1) return false;
    if (a.size() > b.size()) {
      ++i;
    } else if (b.size() > a.size()) {
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  return (a.size() - i) + (b.size() - j) + edits <= 1;
}

bool BossNameMatches(std::string_view encounter, std::string_view unit) {
  if (encounter == unit) return true;
  std::vector<std::string> u = NameWords(unit);
  if (u.empty()) return false;
  std::vector<std::string> e = NameWords(encounter);
  for (const std::string& a : u) {
    for (const std::string& b : e) {
      if (SameWord(a, b)) return true;
    }
  }
  return false;
}

void BossWatch::Observe(const event::Event& ev) {
  if (name_.empty()) return;
  if (ev.Kind == event::Kind::kHeal && ev.Effective() > 0 &&
      (ev.Dest.Flags & kNotOutsideMask) == 0 &&
      units::KindOf(ev.Source.GUID) == units::Kind::kPlayer &&
      units::KindOf(ev.Dest.GUID) == units::Kind::kCreature) {
    healed_ = true;
  }

  const event::Advanced& adv = *ev.Adv;
  if (!adv.OK || adv.MaxHP <= 0) return;
  const event::Unit* u;
  if (adv.InfoGUID == ev.Source.GUID) {
    u = &ev.Source;
  } else if (adv.InfoGUID == ev.Dest.GUID) {
    u = &ev.Dest;
  } else {
    return;
  }
  if (units::KindOf(u->GUID) != units::Kind::kCreature || !units::Enemy(u->Flags) ||
      (u->Flags & (units::kFlagPet | units::kFlagGuardian)) != 0) {
    return;
  }
  std::string_view guid = u->GUID;
  bossUnit* found = cache_.Find(guid);
  if (found == nullptr) {
    auto it = units_.find(guid);
    if (it == units_.end()) it = units_.emplace(std::string(guid), bossUnit{}).first;
    cache_.Put(guid, &it->first, &it->second);
    found = &it->second;
  }
  bossUnit& b = *found;
  b.hp = adv.CurrentHP;
  b.maxHP = adv.MaxHP;
  // The name rarely changes: match it again only when it does.
  std::string_view name = u->Name;
  if (b.nameSeen.empty() || b.nameSeen != name) {
    b.named = BossNameMatches(name_, name);
    b.nameSeen.assign(name);
  }
}

double BossWatch::Pct(bool kill) const {
  if (kill) return 0;
  if (healed_) return -1;
  bool anyNamed =
      std::any_of(units_.begin(), units_.end(), [](const auto& kv) { return kv.second.named; });
  int64_t top = 0;
  for (const auto& [guid, b] : units_) {
    if (anyNamed && !b.named) continue;
    top = std::max(top, b.maxHP);
  }
  // 128-bit: a hostile log may carry values whose double or sum would not
  // fit in 64 bits.
  __int128 hp = 0, maxHP = 0;
  for (const auto& [guid, b] : units_) {
    if (anyNamed && !b.named) continue;
    if (static_cast<__int128>(b.maxHP) * 2 < top) continue;
    hp += b.hp;
    maxHP += b.maxHP;
  }
  if (maxHP <= 0) return -1;
  return static_cast<double>(hp) / static_cast<double>(maxHP) * 100;
}

}  // namespace qv::fight
