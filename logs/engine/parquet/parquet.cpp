// The events file: the schema of `Row`, the mapping of an event to its row,
// the row order and the writer settings (writer.h). See parquet.h.
#include "logs/engine/parquet/parquet.h"

#include <algorithm>
#include <numeric>

#include "base/format.h"
#include "logs/engine/parquet/chunk.h"
#include "logs/engine/parquet/writer.h"

namespace qv::parquet {
namespace {

// One column: its spec and the `Row` field that fills it (one of the
// member pointers, as `kind` says).
struct Field {
  enum Kind { kInt64, kText, kBool, kOptInt64, kOptBool, kOptDouble } kind;
  ColumnSpec spec;
  int64_t Row::*i64 = nullptr;
  std::string_view Row::*text = nullptr;
  bool Row::*b = nullptr;
  std::optional<int64_t> Row::*oi64 = nullptr;
  std::optional<bool> Row::*ob = nullptr;
  std::optional<double> Row::*od = nullptr;
};

Field delta(const char* name, int64_t Row::*m) {
  return {Field::kInt64,
          {name, PhysicalType::kInt64, false, LogicalType::kNone, ValueEncoding::kDelta},
          m};
}
Field int64(const char* name, int64_t Row::*m) {
  return {Field::kInt64, {name, PhysicalType::kInt64, false}, m};
}
Field text(const char* name, std::string_view Row::*m,
           ValueEncoding encoding = ValueEncoding::kDictionary) {
  Field f{Field::kText, {name, PhysicalType::kByteArray, false, LogicalType::kString, encoding}};
  f.text = m;
  return f;
}
Field plainText(const char* name, std::string_view Row::*m) {
  return text(name, m, ValueEncoding::kPlain);
}
Field boolean(const char* name, bool Row::*m) {
  Field f{Field::kBool, {name, PhysicalType::kBoolean, false}};
  f.b = m;
  return f;
}
Field optInt64(const char* name, std::optional<int64_t> Row::*m) {
  Field f{Field::kOptInt64, {name, PhysicalType::kInt64, true}};
  f.oi64 = m;
  return f;
}
Field optBool(const char* name, std::optional<bool> Row::*m) {
  Field f{Field::kOptBool, {name, PhysicalType::kBoolean, true}};
  f.ob = m;
  return f;
}
Field optDouble(const char* name, std::optional<double> Row::*m) {
  Field f{Field::kOptDouble, {name, PhysicalType::kDouble, true}};
  f.od = m;
  return f;
}

// The columns of the file: `Row`'s fields in order.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      delta("time_unix_nano", &Row::time_unix_nano),
      delta("line", &Row::line),
      delta("offset", &Row::offset),
      text("event", &Row::event),
      text("kind", &Row::kind),
      text("source_guid", &Row::source_guid),
      text("source_name", &Row::source_name),
      int64("source_flags", &Row::source_flags),
      int64("source_raid", &Row::source_raid),
      text("dest_guid", &Row::dest_guid),
      text("dest_name", &Row::dest_name),
      int64("dest_flags", &Row::dest_flags),
      int64("dest_raid", &Row::dest_raid),
      int64("spell_id", &Row::spell_id),
      text("spell_name", &Row::spell_name),
      int64("spell_school", &Row::spell_school),
      text("extra_guid", &Row::extra_guid),
      text("extra_name", &Row::extra_name),
      int64("extra_flags", &Row::extra_flags),
      int64("extra_raid", &Row::extra_raid),
      int64("extra_spell_id", &Row::extra_spell_id),
      text("extra_spell_name", &Row::extra_spell_name),
      int64("extra_spell_school", &Row::extra_spell_school),
      optInt64("amount", &Row::amount),
      optInt64("base_amount", &Row::base_amount),
      optInt64("overkill", &Row::overkill),
      optInt64("school", &Row::school),
      optInt64("resisted", &Row::resisted),
      optInt64("blocked", &Row::blocked),
      optInt64("absorbed", &Row::absorbed),
      optInt64("overheal", &Row::overheal),
      optInt64("total", &Row::total),
      optInt64("stacks", &Row::stacks),
      optInt64("power_type", &Row::power_type),
      optInt64("max_power", &Row::max_power),
      optInt64("over_energize", &Row::over_energize),
      optInt64("item_id", &Row::item_id),
      optBool("critical", &Row::critical),
      optBool("glancing", &Row::glancing),
      optBool("crushing", &Row::crushing),
      optBool("off_hand", &Row::off_hand),
      text("miss_type", &Row::miss_type),
      text("aura_type", &Row::aura_type),
      text("failed_type", &Row::failed_type),
      text("env_type", &Row::env_type),
      text("item_name", &Row::item_name),
      boolean("adv_present", &Row::adv_present),
      text("adv_info_guid", &Row::adv_info_guid),
      text("adv_owner_guid", &Row::adv_owner_guid),
      optInt64("adv_current_hp", &Row::adv_current_hp),
      optInt64("adv_max_hp", &Row::adv_max_hp),
      optInt64("adv_attack_power", &Row::adv_attack_power),
      optInt64("adv_spell_power", &Row::adv_spell_power),
      optInt64("adv_armor", &Row::adv_armor),
      optInt64("adv_absorb", &Row::adv_absorb),
      optInt64("adv_power_type", &Row::adv_power_type),
      optInt64("adv_current_power", &Row::adv_current_power),
      optInt64("adv_max_power", &Row::adv_max_power),
      optInt64("adv_power_cost", &Row::adv_power_cost),
      optDouble("adv_position_x", &Row::adv_position_x),
      optDouble("adv_position_y", &Row::adv_position_y),
      optInt64("adv_ui_map_id", &Row::adv_ui_map_id),
      optDouble("adv_facing", &Row::adv_facing),
      optInt64("adv_level", &Row::adv_level),
      plainText("raw", &Row::raw),
      plainText("error", &Row::error),
  };
  return all;
}

// Appends one column of a block of rows to its writer.
void appendColumn(const Field& f, std::span<const Row> rows, ColumnWriter* w) {
  switch (f.kind) {
    case Field::kInt64:
      for (const Row& r : rows) w->Int64(r.*f.i64);
      break;
    case Field::kText:
      for (const Row& r : rows) w->Bytes(r.*f.text);
      break;
    case Field::kBool:
      for (const Row& r : rows) w->Bool(r.*f.b);
      break;
    case Field::kOptInt64:
      for (const Row& r : rows) {
        const std::optional<int64_t>& v = r.*f.oi64;
        w->OptInt64(v.has_value(), v.has_value() ? *v : 0);
      }
      break;
    case Field::kOptBool:
      for (const Row& r : rows) {
        const std::optional<bool>& v = r.*f.ob;
        w->OptBool(v.has_value(), v.has_value() && *v);
      }
      break;
    case Field::kOptDouble:
      for (const Row& r : rows) {
        const std::optional<double>& v = r.*f.od;
        w->OptDouble(v.has_value(), v.has_value() ? *v : 0);
      }
      break;
  }
}

std::optional<int64_t> opt(const event::OptInt& v) {
  if (!v.OK) return std::nullopt;
  const int64_t value = v.V;  // a packed field: read by value
  return value;
}
std::optional<bool> opt(const event::OptBool& v) {
  if (!v.OK) return std::nullopt;
  return v.V;
}

int64_t unixNano(const base::Time& t) { return t.IsZero() ? 0 : t.UnixNano(); }

}  // namespace

const std::vector<ColumnSpec>& RowColumns() {
  static const std::vector<ColumnSpec> columns = [] {
    std::vector<ColumnSpec> specs;
    for (const Field& f : fields()) specs.push_back(f.spec);
    return specs;
  }();
  return columns;
}

Row RowOf(const event::Event& ev) {
  Row r;
  r.time_unix_nano = unixNano(ev.Time);
  r.line = ev.Line;
  r.offset = ev.Offset;
  r.event = ev.Name;
  r.kind = event::String(ev.Kind);
  r.source_guid = ev.Source.GUID;
  r.source_name = ev.Source.Name;
  r.source_flags = ev.Source.Flags;
  r.source_raid = ev.Source.Raid;
  r.dest_guid = ev.Dest.GUID;
  r.dest_name = ev.Dest.Name;
  r.dest_flags = ev.Dest.Flags;
  r.dest_raid = ev.Dest.Raid;
  r.spell_id = ev.Spell.ID;
  r.spell_name = ev.Spell.Name;
  r.spell_school = ev.Spell.School;
  r.extra_guid = ev.ExtraUnit.GUID;
  r.extra_name = ev.ExtraUnit.Name;
  r.extra_flags = ev.ExtraUnit.Flags;
  r.extra_raid = ev.ExtraUnit.Raid;
  r.extra_spell_id = ev.ExtraSpell.ID;
  r.extra_spell_name = ev.ExtraSpell.Name;
  r.extra_spell_school = ev.ExtraSpell.School;
  r.amount = opt(ev.Amount);
  r.base_amount = opt(ev.BaseAmount);
  r.overkill = opt(ev.Overkill);
  r.school = opt(ev.School);
  r.resisted = opt(ev.Resisted);
  r.blocked = opt(ev.Blocked);
  r.absorbed = opt(ev.Absorbed);
  r.overheal = opt(ev.Overheal);
  r.total = opt(ev.Total);
  r.stacks = opt(ev.Stacks);
  r.power_type = opt(ev.PowerType);
  r.max_power = opt(ev.MaxPower);
  r.over_energize = opt(ev.OverEnergize);
  r.item_id = opt(ev.ItemID);
  r.critical = opt(ev.Critical);
  r.glancing = opt(ev.Glancing);
  r.crushing = opt(ev.Crushing);
  r.off_hand = opt(ev.OffHand);
  r.miss_type = ev.MissType;
  r.aura_type = ev.AuraType;
  r.failed_type = ev.FailedType;
  r.env_type = ev.EnvType;
  r.item_name = ev.ItemName;
  const event::Advanced* adv = ev.Adv != nullptr ? ev.Adv : event::Advanced::None();
  if (adv->OK) {
    r.adv_present = true;
    r.adv_info_guid = adv->InfoGUID;
    r.adv_owner_guid = adv->OwnerGUID;
    r.adv_current_hp = adv->CurrentHP;
    r.adv_max_hp = adv->MaxHP;
    r.adv_attack_power = adv->AttackPower;
    r.adv_spell_power = adv->SpellPower;
    r.adv_armor = adv->Armor;
    r.adv_absorb = adv->Absorb;
    r.adv_power_type = adv->PowerType;
    r.adv_current_power = adv->CurrentPower;
    r.adv_max_power = adv->MaxPower;
    r.adv_power_cost = adv->PowerCost;
    r.adv_position_x = adv->PositionX;
    r.adv_position_y = adv->PositionY;
    r.adv_ui_map_id = adv->UIMapID;
    r.adv_facing = adv->Facing;
    r.adv_level = adv->Level;
  }
  r.raw = ev.Raw;
  r.error = ev.Error;
  return r;
}

base::Error Write(Sink* sink, event::EventsView events) {
  // The row order: stable by time, then line. The keys are those of the
  // rows, taken from the events so that rows need not be kept whole.
  const size_t n = events.size();
  std::vector<int64_t> times(n);
  for (size_t i = 0; i < n; ++i) times[i] = unixNano(events[i].Time);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  auto before = [&](uint32_t a, uint32_t b) {
    if (times[a] != times[b]) return times[a] < times[b];
    return events[a].Line < events[b].Line;
  };
  // Events mostly come in order already.
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::stable_sort(order.begin(), order.end(), before);
  }

  // Rows are made a block at a time and go into the column writers a
  // column at a time, which compress a page as soon as it fills: the rows
  // are never all held at once.
  const std::vector<Field>& all = fields();
  const std::vector<ColumnSpec>& specs = RowColumns();
  PageScratch scratch;
  std::vector<ColumnWriter> columns;
  columns.reserve(all.size());
  for (const Field& f : all) columns.emplace_back(f.spec, &scratch, n);
  constexpr size_t kBlock = 512;
  std::vector<Row> block(std::min(n, kBlock));
  for (size_t start = 0; start < n; start += kBlock) {
    const size_t count = std::min(kBlock, n - start);
    for (size_t k = 0; k < count; ++k) block[k] = RowOf(events[order[start + k]]);
    const std::span<const Row> rows(block.data(), count);
    for (size_t c = 0; c < all.size(); ++c) appendColumn(all[c], rows, &columns[c]);
  }

  FileWriter writer(sink, "Row", specs, std::string(kCreatedBy));
  if (n > 0) {
    if (base::Error err = writer.WriteRowGroup(columns)) {
      return base::Errorf("parquet: write rows: %w", err);
    }
  }
  if (base::Error err = writer.Close()) return base::Errorf("parquet: close: %w", err);
  return {};
}

base::Result<std::string> Marshal(event::EventsView events) {
  StringSink sink;
  if (base::Error err = Write(&sink, events)) return base::Fail(err);
  return std::move(sink.data());
}

}  // namespace qv::parquet
