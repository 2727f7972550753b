// The unit registry. Per event, in this order: register or refresh the
// source, destination and extra unit; take an owner from the advanced block;
// take an owner from a summon; then either apply a COMBATANT_INFO payload or
// let a player's spell vote for class and spec.
#include "logs/engine/units/registry.h"

#include <algorithm>

namespace qv::units {
namespace {

constexpr std::string_view kFromCombatant = "combatant_info";
constexpr std::string_view kInferred = "inferred";

// The first key whose count beats every count before it; `current` keeps
// its place when it has exactly the best count.
template <class Tally>
std::string leader(const Tally& tally, const std::string& current) {
  const std::string* best = nullptr;
  int64_t bestCount = 0;
  for (const auto& [key, count] : tally) {
    if (best == nullptr || count > bestCount) {
      best = &key;
      bestCount = count;
    }
  }
  if (best == nullptr) return "";
  if (bestCount > 0) {
    auto it = tally.find(current);
    if (it != tally.end() && it->second == bestCount) return current;
  }
  return *best;
}

const std::string* lookup(const IDTable* table, int64_t id) {
  if (table == nullptr) return nullptr;
  auto it = table->find(id);
  return it == table->end() ? nullptr : &it->second;
}

}  // namespace

Unit* Registry::find(event::Text guid, bool indexed) {
  if (indexed) {
    if (Registry::indexed* e = byText_.Find(guid)) return e->unit;
  }
  auto it = units_.find(guid.view());
  if (it == units_.end()) return nullptr;
  if (indexed) byText_.Put(guid, {&it->second, nullptr});
  return &it->second;
}

const Unit* Registry::Find(std::string_view guid) const {
  auto it = units_.find(guid);
  return it == units_.end() ? nullptr : &it->second;
}

Unit* Registry::touch(event::Text guid, bool indexed, event::Text name, uint32_t flags,
                      const base::Time& t) {
  Registry::indexed* e = indexed ? byText_.Find(guid) : nullptr;
  Unit* u = e != nullptr ? e->unit : find(guid, indexed);
  if (u == nullptr) {
    Unit fresh;
    fresh.GUID.assign(guid.view());
    ID id = Parse(guid);
    fresh.Kind = id.Kind;
    fresh.NPCID = id.NPCID;
    fresh.FirstSeen = t;
    auto it = units_.emplace(std::string(guid.view()), std::move(fresh)).first;
    if (indexed) byText_.Put(guid, {&it->second, nullptr});
    u = &it->second;
  }
  if (!name.empty()) {
    // Texts of one store are equal exactly when their handles are.
    if (e == nullptr || e->name != name.data()) {
      if (u->Name != name.view()) {
        u->Name.assign(name.view());
        // A name given by an event made by hand: the handles kept may no
        // longer be the units' names.
        if (!indexed) byText_.Clear();
      }
      if (indexed) {
        if (e == nullptr) e = byText_.Find(guid);
        if (e != nullptr) e->name = name.data();
      }
    }
  }
  if (flags != 0) u->Flags = flags;
  if (t.After(u->LastSeen)) u->LastSeen = t;
  if (u->FirstSeen.IsZero()) {
    u->FirstSeen = t;
  } else if (!t.IsZero() && t.Before(u->FirstSeen)) {
    u->FirstSeen = t;
  }
  return u;
}

bool Registry::ownable(const Unit& u, std::string_view owner) const {
  if ((u.Flags & (kFlagPet | kFlagGuardian)) != 0) return true;
  const Unit* o = Find(owner);
  if (o == nullptr) return false;
  // Totems, an Infernal, a Divine Image, an Ancestor: a player's summons
  // that the log writes neither friendly nor hostile, without a pet or
  // guardian bit.
  if ((u.Flags & (kFlagFriendly | kFlagHostile)) == 0 && o->IsPlayer()) return true;
  return SameSide(u.Flags, o->Flags);
}

void Registry::Observe(const event::Event& ev) {
  // Units named by the event. A unit named twice (a self-buff) is looked up
  // once.
  const bool indexed = byText_.Use(ev.Storage);
  Unit* src = nullptr;
  Unit* dst = nullptr;
  std::string_view srcGUID = ev.Source.GUID;
  std::string_view dstGUID = ev.Dest.GUID;
  if (Named(srcGUID))
    src = touch(ev.Source.GUID, indexed, ev.Source.Name, ev.Source.Flags, ev.Time);
  if (Named(dstGUID)) {
    dst = (src != nullptr && dstGUID == srcGUID)
              ? touch(ev.Source.GUID, indexed, ev.Dest.Name, ev.Dest.Flags, ev.Time)
              : touch(ev.Dest.GUID, indexed, ev.Dest.Name, ev.Dest.Flags, ev.Time);
  }
  std::string_view extraGUID = ev.ExtraUnit.GUID;
  if (Named(extraGUID)) {
    touch(ev.ExtraUnit.GUID, indexed, ev.ExtraUnit.Name, ev.ExtraUnit.Flags, ev.Time);
  }

  // Owner from advanced logging.
  const event::Advanced& adv = *ev.Adv;
  if (adv.OK) {
    std::string_view info = adv.InfoGUID;
    std::string_view owner = adv.OwnerGUID;
    if (!info.empty() && !owner.empty() && KindOf(owner) != Kind::kNone) {
      Unit* u = (src != nullptr && info == srcGUID) ? src : find(adv.InfoGUID, indexed);
      if (u != nullptr && u->OwnerGUID != owner && ownable(*u, owner)) {
        u->OwnerGUID.assign(owner);
      }
    }
  }

  // Owner from a summon. The null GUID names no unit, so it owns none.
  if (ev.Kind == event::Kind::kSummon && Named(srcGUID) && !dstGUID.empty()) {
    Unit* u = dst != nullptr ? dst : find(ev.Dest.GUID, indexed);
    if (u != nullptr && ownable(*u, srcGUID)) u->OwnerGUID.assign(srcGUID);
  }

  if (ev.Kind == event::Kind::kCombatantInfo && ev.Combatant != nullptr) {
    const event::Combatant& c = *ev.Combatant;
    if (!Named(c.GUID)) return;
    Unit* u = find(c.GUID, indexed);
    if (u == nullptr) u = touch(c.GUID, indexed, event::Text(), 0, ev.Time);
    u->SpecID = c.SpecID;
    u->ItemLevel = c.ItemLevel;
    if (const std::string* cls = lookup(opt_.ClassBySpec, c.SpecID)) {
      u->Class = *cls;
      u->ClassSource = kFromCombatant;
    }
    return;
  }

  if (opt_.ClassBySpell == nullptr && opt_.SpecBySpell == nullptr) return;
  if (ev.Spell.ID != 0 && !srcGUID.empty()) {
    Unit* u = src != nullptr ? src : find(ev.Source.GUID, indexed);
    if (u != nullptr && u->IsPlayer()) infer(u, ev);
  }
}

void Registry::infer(Unit* u, const event::Event& ev) {
  const std::string* cls = lookup(opt_.ClassBySpell, ev.Spell.ID);
  const std::string* spec = lookup(opt_.SpecBySpell, ev.Spell.ID);
  if (cls == nullptr && spec == nullptr) return;

  auto it = votes_.find(std::string_view(u->GUID));
  if (it == votes_.end()) it = votes_.emplace(u->GUID, playerVotes{}).first;
  playerVotes& v = it->second;

  if (cls != nullptr) {
    bool cast = ev.Kind == event::Kind::kCastStart || ev.Kind == event::Kind::kCastSuccess;
    ++(cast ? v.cast : v.other)[*cls];
    if (u->ClassSource != kFromCombatant) {
      u->Class = !v.cast.empty() ? leader(v.cast, u->Class) : leader(v.other, u->Class);
      u->ClassSource = kInferred;
    }
  }
  if (spec != nullptr) {
    ++v.spec[{cls != nullptr ? *cls : std::string(), *spec}];
  }
  bool specKnown = u->SpecID != 0 && lookup(opt_.ClassBySpec, u->SpecID) != nullptr;
  if (!specKnown && !v.spec.empty()) {
    std::map<std::string, int64_t> sums;
    for (const auto& [key, count] : v.spec) {
      const auto& [entryClass, specName] = key;
      if (!u->Class.empty() && !entryClass.empty() && u->Class != entryClass) continue;
      sums[specName] += count;
    }
    u->Spec = leader(sums, u->Spec);
  }
}

Registry Registry::Restarted() const {
  Registry r(opt_);
  for (const auto& [guid, u] : units_) {
    if (!u.IsPlayer()) continue;
    r.units_.emplace(guid, u);
    auto v = votes_.find(std::string_view(guid));
    if (v != votes_.end()) r.votes_.emplace(guid, v->second);
  }
  return r;
}

namespace {

std::vector<Unit> sorted(std::vector<Unit> v) {
  std::sort(v.begin(), v.end(), [](const Unit& a, const Unit& b) { return a.GUID < b.GUID; });
  return v;
}

}  // namespace

std::vector<Unit> Registry::Players() const {
  std::vector<Unit> out;
  for (const auto& [guid, u] : units_) {
    if (u.IsPlayer()) out.push_back(u);
  }
  return sorted(std::move(out));
}

std::vector<Unit> Registry::All() const {
  std::vector<Unit> out;
  out.reserve(units_.size());
  for (const auto& [guid, u] : units_) out.push_back(u);
  return sorted(std::move(out));
}

bool Registry::Get(std::string_view guid, Unit* out) const {
  const Unit* u = Find(guid);
  *out = u != nullptr ? *u : Unit{};
  return u != nullptr;
}

std::string Registry::Name(std::string_view guid) const {
  const Unit* u = Find(guid);
  if (u != nullptr && !u->Name.empty()) return u->Name;
  return std::string(guid);
}

std::string Registry::Owner(std::string_view guid) const {
  std::string_view visited[8];
  size_t n = 0;
  std::string_view cur = guid;
  for (int step = 0; step < 8; ++step) {
    if (std::find(visited, visited + n, cur) != visited + n) break;
    visited[n++] = cur;
    const Unit* u = Find(cur);
    if (u == nullptr || u->OwnerGUID.empty() || u->OwnerGUID == cur) break;
    cur = u->OwnerGUID;
  }
  return std::string(cur);
}

Registry RestoreRegistry(Options opt, const State& state) {
  Registry r(opt);
  for (const Unit& u : state.Units) r.units_.insert_or_assign(u.GUID, u);
  return r;
}

}  // namespace qv::units
