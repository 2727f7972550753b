// Fight counts. Per event: note the players (and group members) and the
// hostile or health-reported NPCs it names; then by kind: who hit an NPC
// last, feign-death casts, deaths, party kills; then take back a pending
// feign death when the player shows a sign of life (a melee swing or a
// cast). Everything known of a unit is one record, found once per event.
#include "logs/engine/fight/counter.h"

#include <algorithm>

#include "logs/engine/units/guid.h"

namespace qv::fight {
namespace {

using event::Kind;

bool notKillDeath(std::string_view name) {
  return name == "UNIT_DESTROYED" || name == "UNIT_DISSIPATES";
}

bool signOfLife(const event::Event& ev, bool sourceIsPlayer) {
  if (!sourceIsPlayer) return false;
  switch (ev.Kind) {
    case Kind::kDamage:
    case Kind::kMissed:
      return std::string_view(ev.Name).starts_with("SWING_");
    case Kind::kCastStart:
    case Kind::kCastSuccess:
      return true;
    default:
      return false;
  }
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
  for (const std::string& g : f.Players) c.units_[g].player = true;
  for (const std::string& g : f.Group) {
    Counter::tally& t = c.units_[g];
    t.player = t.group = true;
  }
  c.deaths_ = f.Deaths;
  c.groupDeaths_ = f.GroupDeaths;
  c.mobDeaths_ = f.MobDeaths;
  c.groupKills_ = f.GroupKills;
  return c;
}

// A mob: hostile now or seen hostile before; or neutral, hit by the group
// and no critter (maximum health above the critter limit, or unknown).
bool Counter::isMob(const tally& t, uint32_t flags) const {
  if (units::Hostile(flags) || t.hostileSeen) return true;
  if (!units::Neutral(flags) || !t.groupHit) return false;
  return !t.hasMaxHP || t.maxHP > critterMaxHP_;
}

Counter::tally* Counter::observeUnit(const event::Unit& u, const event::Event& ev, bool indexed) {
  std::string_view guid = u.GUID;
  if (!units::Named(guid)) return nullptr;
  tally* const* known = indexed ? byText_.Find(u.GUID) : nullptr;
  tally* found = known != nullptr ? *known : nullptr;
  if (found == nullptr) {
    auto it = units_.find(guid);
    if (it == units_.end()) {
      it = units_.emplace(std::string(guid), tally{}).first;
      it->second.player = units::KindOf(guid) == units::Kind::kPlayer;
    }
    if (indexed) byText_.Put(u.GUID, &it->second);
    found = &it->second;
  }
  tally& t = *found;
  if (t.player) {
    if (units::InGroup(u.Flags)) t.group = true;
    return &t;
  }
  if (units::Hostile(u.Flags)) t.hostileSeen = true;
  const event::Advanced& adv = *ev.Adv;
  if (adv.OK && adv.MaxHP > 0 && adv.InfoGUID == guid) {
    t.hasMaxHP = true;
    t.maxHP = adv.MaxHP;
  }
  return &t;
}

void Counter::Observe(const event::Event& ev) {
  const bool indexed = byText_.Use(ev.Storage);
  tally* src = observeUnit(ev.Source, ev, indexed);
  tally* dst = observeUnit(ev.Dest, ev, indexed);
  bool dstIsNPC = dst != nullptr && !dst->player;

  switch (ev.Kind) {
    case Kind::kDamage:
      if (dstIsNPC) {
        bool byGroup = units::InGroup(ev.Source.Flags);
        dst->lastHitByGroup = byGroup;
        dst->groupHit = dst->groupHit || byGroup;
      }
      break;
    case Kind::kCastSuccess:
      if (src != nullptr &&
          std::find(feignSpells_.begin(), feignSpells_.end(), ev.Spell.ID) != feignSpells_.end()) {
        src->hasFeign = true;
        src->lastFeign = ev.Time;
      }
      break;
    case Kind::kDeath:
      // A unit the game marks unconscious (Feign Death) did not die.
      if (dst != nullptr && !ev.Unconscious()) observeDeath(ev, dst);
      break;
    case Kind::kPartyKill:
      if (dstIsNPC) {
        dst->groupHit = true;
        if (isMob(*dst, ev.Dest.Flags)) {
          if (!dst->died) ++mobDeaths_;
          if (!dst->groupKilled) ++groupKills_;
          dst->died = dst->groupKilled = true;
        }
      }
      break;
    default:
      break;
  }

  if (pendingDeaths_ > 0 && src != nullptr && src->pending && signOfLife(ev, src->player)) {
    src->pending = false;
    --pendingDeaths_;
    --deaths_;
    if (src->pendingGroup) --groupDeaths_;
  }
}

void Counter::observeDeath(const event::Event& ev, tally* t) {
  if (t->player) {
    bool inGroup = units::InGroup(ev.Dest.Flags) || t->group;
    ++deaths_;
    if (inGroup) ++groupDeaths_;
    // Feigned just before: a death that a sign of life takes back.
    if (t->hasFeign && !ev.Time.Before(t->lastFeign) && ev.Time.Sub(t->lastFeign) <= feignWindow_) {
      if (!t->pending) ++pendingDeaths_;
      t->pending = true;
      t->pendingGroup = inGroup;
    }
    return;
  }
  if (notKillDeath(ev.Name) || !isMob(*t, ev.Dest.Flags)) return;
  if (!t->died) ++mobDeaths_;
  t->died = true;
  if (t->lastHitByGroup && !t->groupKilled) {
    ++groupKills_;
    t->groupKilled = true;
  }
}

void Counter::Apply(Fight* f) const {
  f->Players.clear();
  f->Group.clear();
  for (const auto& [guid, t] : units_) {
    if (t.player) f->Players.push_back(guid);
    if (t.group) f->Group.push_back(guid);
  }
  std::sort(f->Players.begin(), f->Players.end());
  std::sort(f->Group.begin(), f->Group.end());
  f->Deaths = deaths_;
  f->GroupDeaths = groupDeaths_;
  f->MobDeaths = mobDeaths_;
  f->GroupKills = groupKills_;
}

}  // namespace qv::fight
