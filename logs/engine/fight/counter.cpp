// Fight counts. Per event: note the players (and group members) and the
// hostile or health-reported NPCs it names; then by kind: who hit an NPC
// last, feign-death casts, deaths, party kills; then take back a pending
// feign death when the player shows a sign of life (a melee swing or a
// cast).
#include "logs/engine/fight/counter.h"

#include <algorithm>

#include "logs/engine/units/guid.h"

namespace qv::fight {
namespace {

using event::Kind;

bool isNPC(std::string_view guid) {
  return units::Named(guid) && units::KindOf(guid) != units::Kind::Player;
}

bool notKillDeath(std::string_view name) {
  return name == "UNIT_DESTROYED" || name == "UNIT_DISSIPATES";
}

bool signOfLife(const event::Event& ev) {
  if (units::KindOf(ev.Source.GUID) != units::Kind::Player) return false;
  switch (ev.Kind) {
    case Kind::Damage:
    case Kind::Missed:
      return std::string_view(ev.Name).starts_with("SWING_");
    case Kind::CastStart:
    case Kind::CastSuccess:
      return true;
    default:
      return false;
  }
}

template <class Set>
void insert(Set& s, std::string_view key) {
  if (s.find(key) == s.end()) s.emplace(key);
}

template <class Map, class V>
void put(Map& m, std::string_view key, V v) {
  auto it = m.find(key);
  if (it == m.end()) {
    m.emplace(std::string(key), v);
  } else {
    it->second = v;
  }
}

std::vector<std::string> sortedKeys(const base::StringSet& s) {
  std::vector<std::string> out(s.begin(), s.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Counter NewCounter(const Options& in) {
  Options opt = WithDefaults(in);
  Counter c;
  c.critterMaxHP_ = opt.CritterMaxHP;
  c.feignSpells_ = *opt.FeignDeathSpells;
  c.feignWindow_ = opt.FeignDeathWindow;
  return c;
}

Counter RestoreCounter(const Options& opt, const Fight& f) {
  Counter c = NewCounter(opt);
  c.players_.insert(f.Players.begin(), f.Players.end());
  c.group_.insert(f.Group.begin(), f.Group.end());
  c.deaths_ = f.Deaths;
  c.groupDeaths_ = f.GroupDeaths;
  c.baseMobDeaths_ = f.MobDeaths;
  c.baseGroupKills_ = f.GroupKills;
  return c;
}

bool Counter::isMob(std::string_view guid, uint32_t flags) const {
  if (units::Hostile(flags) || hostileSeen_.contains(guid)) return true;
  if (!units::Neutral(flags)) return false;
  auto hit = groupHit_.find(guid);
  if (hit == groupHit_.end() || !hit->second) return false;
  auto hp = maxHP_.find(guid);
  return hp == maxHP_.end() || hp->second > critterMaxHP_;
}

void Counter::observeUnit(const event::Unit& u, const event::Event& ev) {
  std::string_view guid = u.GUID;
  if (!units::Named(guid)) return;
  if (units::KindOf(guid) == units::Kind::Player) {
    insert(players_, guid);
    if (units::InGroup(u.Flags)) insert(group_, guid);
    return;
  }
  if (units::Hostile(u.Flags)) insert(hostileSeen_, guid);
  const event::Advanced& adv = *ev.Adv;
  if (adv.OK && adv.MaxHP > 0 && adv.InfoGUID == guid) put(maxHP_, guid, adv.MaxHP);
}

void Counter::Observe(const event::Event& ev) {
  observeUnit(ev.Source, ev);
  observeUnit(ev.Dest, ev);

  std::string_view dst = ev.Dest.GUID;
  switch (ev.Kind) {
    case Kind::Damage:
      if (isNPC(dst)) {
        bool byGroup = units::InGroup(ev.Source.Flags);
        put(lastHitByGroup_, dst, byGroup);
        auto it = groupHit_.find(dst);
        if (it == groupHit_.end()) {
          groupHit_.emplace(std::string(dst), byGroup);
        } else {
          it->second = it->second || byGroup;
        }
      }
      break;
    case Kind::CastSuccess:
      if (std::find(feignSpells_.begin(), feignSpells_.end(), ev.Spell.ID) !=
          feignSpells_.end()) {
        put(lastFeign_, ev.Source.GUID, ev.Time);
      }
      break;
    case Kind::Death:
      observeDeath(ev);
      break;
    case Kind::PartyKill:
      if (isNPC(dst)) {
        put(groupHit_, dst, true);
        if (isMob(dst, ev.Dest.Flags)) {
          insert(died_, dst);
          insert(groupKilled_, dst);
        }
      }
      break;
    default:
      break;
  }

  if (!pendingDeaths_.empty() && signOfLife(ev)) {
    auto it = pendingDeaths_.find(std::string_view(ev.Source.GUID));
    if (it != pendingDeaths_.end()) {
      --deaths_;
      if (it->second) --groupDeaths_;
      pendingDeaths_.erase(it);
    }
  }
}

void Counter::observeDeath(const event::Event& ev) {
  std::string_view guid = ev.Dest.GUID;
  if (units::KindOf(guid) == units::Kind::Player) {
    bool inGroup = units::InGroup(ev.Dest.Flags) || group_.contains(guid);
    ++deaths_;
    if (inGroup) ++groupDeaths_;
    if (justFeigned(guid, ev.Time)) put(pendingDeaths_, guid, inGroup);
    return;
  }
  if (notKillDeath(ev.Name) || !isNPC(guid) || !isMob(guid, ev.Dest.Flags)) return;
  insert(died_, guid);
  auto last = lastHitByGroup_.find(guid);
  if (last != lastHitByGroup_.end() && last->second) insert(groupKilled_, guid);
}

bool Counter::justFeigned(std::string_view guid, const base::Time& t) const {
  auto it = lastFeign_.find(guid);
  if (it == lastFeign_.end() || t.Before(it->second)) return false;
  return t.Sub(it->second) <= feignWindow_;
}

void Counter::Apply(Fight* f) const {
  f->Players = sortedKeys(players_);
  f->Group = sortedKeys(group_);
  f->Deaths = deaths_;
  f->GroupDeaths = groupDeaths_;
  f->MobDeaths = static_cast<int64_t>(died_.size()) + baseMobDeaths_;
  f->GroupKills = static_cast<int64_t>(groupKilled_.size()) + baseGroupKills_;
}

}  // namespace qv::fight
