// Cast rows and interrupt and dispel exchange rows: the per-event step and
// the rows.
//
//   cast_start    started + 1; the start waits for its completion
//   cast_success  succeeded + 1; its ms joins the sequence; the time since
//                 a waiting start (when positive) adds to the cast time;
//                 the caster's owner is marked active
//   cast_failed   failed + 1; its failure text counts; a waiting start is
//                 forgotten
//   interrupt     one "interrupt" exchange
//   dispel        one "dispel" exchange, unless the dispel failed
//
// At snapshot the rows of one owner that share the caster's name and the
// spell (the summoned copies of one pet) fold into the first in GUID order.
#include "logs/engine/summary/casts.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <unordered_map>

#include "base/hash.h"
#include "logs/engine/summary/accumulator.h"

namespace qv::summary {

bool CountsAsDispel(const Event& ev) {
  return ev.Kind == EventKind::kDispel && !ev.Name.view().ends_with("_DISPEL_FAILED");
}

namespace {

using namespace std::chrono_literals;

bool byGUIDThenSpell(const CastRow& a, const CastRow& b) {
  if (a.GUID != b.GUID) return a.GUID < b.GUID;
  return a.SpellID < b.SpellID;
}

}  // namespace

void Accumulator::addCastsAndExchanges(const Event& ev, const evUnits& u) {
  switch (ev.Kind) {
    case EventKind::kCastStart:
    case EventKind::kCastSuccess:
    case EventKind::kCastFailed:
    case EventKind::kInterrupt:
    case EventKind::kDispel:
      break;
    default:
      return;
  }
  auto cast = [&]() -> castRow& {
    bool made = false;
    castRow& c = auras_.casts.casts.at(u.src).at(ev.Spell.ID, &made);
    if (made) {
      CastRow& r = c.row;
      r.GUID = std::string(u.src.s);
      r.Name = name(u.src.s);
      r.SpellID = ev.Spell.ID;
      r.SpellName = ev.Spell.Name.str();
    }
    return c;
  };
  auto exchange = [&](bool dispel) {
    exchangeKey key{dispel, u.src.id, u.dst.id, ev.Spell.ID, ev.ExtraSpell.ID};
    auto [it, added] = auras_.casts.exchanges.try_emplace(key);
    ExchangeRow& r = it->second;
    if (added) {
      r.Kind = dispel ? "dispel" : "interrupt";
      r.SourceGUID = ev.Source.GUID.str();
      r.SourceName = name(ev.Source.GUID);
      r.TargetGUID = ev.Dest.GUID.str();
      r.TargetName = name(ev.Dest.GUID);
      r.SpellID = ev.Spell.ID;
      r.SpellName = ev.Spell.Name.str();
      r.ExtraSpellID = ev.ExtraSpell.ID;
      r.ExtraSpellName = ev.ExtraSpell.Name.str();
    }
    r.Count++;
  };

  switch (ev.Kind) {
    case EventKind::kCastStart: {
      castRow& c = cast();
      c.row.Started++;
      c.pending = true;
      c.pendingAt = ev.Time;
      break;
    }
    case EventKind::kCastSuccess: {
      castRow& c = cast();
      c.row.Succeeded++;
      c.row.Sequence.push_back(u.atMS);
      if (c.pending) {
        int64_t took = ev.Time.Sub(c.pendingAt) / 1ms;
        if (took > 0) c.row.CastTimeMS += took;
        c.pending = false;
      }
      markActive(ownerRef(u.src), ev.Time);
      break;
    }
    case EventKind::kCastFailed: {
      castRow& c = cast();
      c.row.Failed++;
      c.row.FailReasons[ev.FailedType.str()]++;
      c.pending = false;
      break;
    }
    case EventKind::kInterrupt:
      exchange(false);
      break;
    case EventKind::kDispel:
      if (CountsAsDispel(ev)) exchange(true);
      break;
    default:
      break;
  }
}

std::vector<CastRow> Accumulator::castRows() const {
  // The stored rows in GUID, then spell order, each with its caster's
  // owner as the registry knows it now.
  struct stored {
    const CastRow* row;
    const std::string* owner;
  };
  std::vector<std::string> owners;
  owners.reserve(auras_.casts.casts.size());  // `stored` points into it
  std::vector<stored> order;
  for (const auto& [guid, bySpell] : auras_.casts.casts) {
    const std::string& own = owners.emplace_back(owner(guid.s));
    for (const auto& [spell, c] : bySpell) order.push_back({&c.row, &own});
  }
  std::sort(order.begin(), order.end(),
            [](const stored& a, const stored& b) { return byGUIDThenSpell(*a.row, *b.row); });

  // Fold rows of one owner, caster name and spell into the first of them.
  // The first of each fold comes in the order above, so the folded rows
  // stay in GUID, then spell order.
  struct foldKey {
    std::string_view owner, name;
    int64_t spell;
    bool operator==(const foldKey&) const = default;
  };
  struct foldHash {
    size_t operator()(const foldKey& k) const {
      return base::HashBytes(k.owner) ^ (base::HashBytes(k.name) * 31) ^
             static_cast<size_t>(k.spell) * 0x9e3779b97f4a7c15ULL;
    }
  };
  std::unordered_map<foldKey, size_t, foldHash> first;
  first.reserve(order.size());
  std::vector<CastRow> merged;
  merged.reserve(order.size());
  std::vector<bool> joined;
  for (const stored& o : order) {
    const CastRow& r = *o.row;
    auto [it, added] = first.try_emplace(foldKey{*o.owner, r.Name, r.SpellID}, merged.size());
    if (added) {
      merged.push_back(r);
      merged.back().OwnerGUID = *o.owner;
      joined.push_back(false);
      continue;
    }
    CastRow& into = merged[it->second];
    into.Started += r.Started;
    into.Succeeded += r.Succeeded;
    into.Failed += r.Failed;
    into.CastTimeMS += r.CastTimeMS;
    into.Sequence.insert(into.Sequence.end(), r.Sequence.begin(), r.Sequence.end());
    for (const auto& [reason, n] : r.FailReasons) into.FailReasons[reason] += n;
    joined[it->second] = true;
  }
  for (size_t i = 0; i < merged.size(); i++)
    if (joined[i]) std::sort(merged[i].Sequence.begin(), merged[i].Sequence.end());
  return merged;
}

std::vector<ExchangeRow> Accumulator::exchangeRows(std::string_view kind) const {
  std::vector<ExchangeRow> rows;
  for (const auto& [key, r] : auras_.casts.exchanges)
    if (r.Kind == kind) rows.push_back(r);
  std::sort(rows.begin(), rows.end(), [](const ExchangeRow& a, const ExchangeRow& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return std::tie(a.SourceGUID, a.ExtraSpellID, a.TargetGUID, a.SpellID) <
           std::tie(b.SourceGUID, b.ExtraSpellID, b.TargetGUID, b.SpellID);
  });
  return rows;
}

void WriteJSON(base::JsonWriter& w, const CastRow& r) {
  w.BeginObject();
  w.Key("guid").String(r.GUID);
  w.Key("name").String(r.Name);
  w.Key("owner_guid").String(r.OwnerGUID);
  w.Key("spell_id").Int(r.SpellID);
  w.Key("spell_name").String(r.SpellName);
  w.Key("started").Int(r.Started);
  w.Key("succeeded").Int(r.Succeeded);
  w.Key("failed").Int(r.Failed);
  if (!r.FailReasons.empty()) {
    w.Key("fail_reasons").BeginObject();
    for (const auto& [reason, n] : r.FailReasons) w.Key(reason).Int(n);
    w.EndObject();
  }
  w.Key("cast_time_ms").Int(r.CastTimeMS);
  w.Key("sequence").Ints(r.Sequence);
  w.EndObject();
}

void WriteJSON(base::JsonWriter& w, const ExchangeRow& r) {
  w.BeginObject();
  w.Key("kind").String(r.Kind);
  w.Key("source_guid").String(r.SourceGUID);
  w.Key("source_name").String(r.SourceName);
  w.Key("target_guid").String(r.TargetGUID);
  w.Key("target_name").String(r.TargetName);
  w.Key("spell_id").Int(r.SpellID);
  w.Key("spell_name").String(r.SpellName);
  w.Key("extra_spell_id").Int(r.ExtraSpellID);
  w.Key("extra_spell_name").String(r.ExtraSpellName);
  w.Key("count").Int(r.Count);
  w.EndObject();
}

}  // namespace qv::summary
