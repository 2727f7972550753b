// The events file: the schema of `Row`, the mapping of an event to its row,
// the row order and the writer settings (writer.h). See parquet.h.
#include "logs/engine/parquet/parquet.h"

#include <algorithm>
#include <numeric>

#include "base/format.h"
#include "logs/engine/parquet/writer.h"

namespace qv::parquet {
namespace {

ColumnSpec delta(const char* name) {
  return {name, PhysicalType::kInt64, false, LogicalType::kNone, ValueEncoding::kDelta};
}
ColumnSpec text(const char* name) {
  return {name, PhysicalType::kByteArray, false, LogicalType::kString,
          ValueEncoding::kDictionary};
}
ColumnSpec plainText(const char* name) {
  return {name, PhysicalType::kByteArray, false, LogicalType::kString,
          ValueEncoding::kPlain};
}
ColumnSpec int64(const char* name) { return {name, PhysicalType::kInt64, false}; }
ColumnSpec optInt64(const char* name) { return {name, PhysicalType::kInt64, true}; }
ColumnSpec optBool(const char* name) { return {name, PhysicalType::kBoolean, true}; }
ColumnSpec optDouble(const char* name) { return {name, PhysicalType::kDouble, true}; }

std::vector<ColumnSpec> makeColumns() {
  return {
      delta("time_unix_nano"), delta("line"), delta("offset"),
      text("event"), text("kind"),
      text("source_guid"), text("source_name"), int64("source_flags"), int64("source_raid"),
      text("dest_guid"), text("dest_name"), int64("dest_flags"), int64("dest_raid"),
      int64("spell_id"), text("spell_name"), int64("spell_school"),
      text("extra_guid"), text("extra_name"), int64("extra_flags"), int64("extra_raid"),
      int64("extra_spell_id"), text("extra_spell_name"), int64("extra_spell_school"),
      optInt64("amount"), optInt64("base_amount"), optInt64("overkill"),
      optInt64("school"), optInt64("resisted"), optInt64("blocked"),
      optInt64("absorbed"), optInt64("overheal"), optInt64("total"),
      optInt64("stacks"), optInt64("power_type"), optInt64("max_power"),
      optInt64("over_energize"), optInt64("item_id"),
      optBool("critical"), optBool("glancing"), optBool("crushing"), optBool("off_hand"),
      text("miss_type"), text("aura_type"), text("failed_type"), text("env_type"),
      text("item_name"),
      {"adv_present", PhysicalType::kBoolean, false},
      text("adv_info_guid"), text("adv_owner_guid"),
      optInt64("adv_current_hp"), optInt64("adv_max_hp"), optInt64("adv_attack_power"),
      optInt64("adv_spell_power"), optInt64("adv_armor"), optInt64("adv_absorb"),
      optInt64("adv_power_type"), optInt64("adv_current_power"),
      optInt64("adv_max_power"), optInt64("adv_power_cost"),
      optDouble("adv_position_x"), optDouble("adv_position_y"),
      optInt64("adv_ui_map_id"), optDouble("adv_facing"), optInt64("adv_level"),
      plainText("raw"), plainText("error"),
  };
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

// Appends a row to the 66 columns, in `Row`'s order.
void appendRow(const Row& r, ColumnValues* c) {
  auto o = [](const std::optional<int64_t>& v, ColumnValues* col) {
    col->OptInt64(v.has_value(), v.value_or(0));
  };
  auto ob = [](const std::optional<bool>& v, ColumnValues* col) {
    col->OptBool(v.has_value(), v.value_or(false));
  };
  auto od = [](const std::optional<double>& v, ColumnValues* col) {
    col->OptDouble(v.has_value(), v.value_or(0));
  };
  c[0].Int64(r.time_unix_nano);
  c[1].Int64(r.line);
  c[2].Int64(r.offset);
  c[3].Bytes(r.event);
  c[4].Bytes(r.kind);
  c[5].Bytes(r.source_guid);
  c[6].Bytes(r.source_name);
  c[7].Int64(r.source_flags);
  c[8].Int64(r.source_raid);
  c[9].Bytes(r.dest_guid);
  c[10].Bytes(r.dest_name);
  c[11].Int64(r.dest_flags);
  c[12].Int64(r.dest_raid);
  c[13].Int64(r.spell_id);
  c[14].Bytes(r.spell_name);
  c[15].Int64(r.spell_school);
  c[16].Bytes(r.extra_guid);
  c[17].Bytes(r.extra_name);
  c[18].Int64(r.extra_flags);
  c[19].Int64(r.extra_raid);
  c[20].Int64(r.extra_spell_id);
  c[21].Bytes(r.extra_spell_name);
  c[22].Int64(r.extra_spell_school);
  o(r.amount, &c[23]);
  o(r.base_amount, &c[24]);
  o(r.overkill, &c[25]);
  o(r.school, &c[26]);
  o(r.resisted, &c[27]);
  o(r.blocked, &c[28]);
  o(r.absorbed, &c[29]);
  o(r.overheal, &c[30]);
  o(r.total, &c[31]);
  o(r.stacks, &c[32]);
  o(r.power_type, &c[33]);
  o(r.max_power, &c[34]);
  o(r.over_energize, &c[35]);
  o(r.item_id, &c[36]);
  ob(r.critical, &c[37]);
  ob(r.glancing, &c[38]);
  ob(r.crushing, &c[39]);
  ob(r.off_hand, &c[40]);
  c[41].Bytes(r.miss_type);
  c[42].Bytes(r.aura_type);
  c[43].Bytes(r.failed_type);
  c[44].Bytes(r.env_type);
  c[45].Bytes(r.item_name);
  c[46].Bool(r.adv_present);
  c[47].Bytes(r.adv_info_guid);
  c[48].Bytes(r.adv_owner_guid);
  o(r.adv_current_hp, &c[49]);
  o(r.adv_max_hp, &c[50]);
  o(r.adv_attack_power, &c[51]);
  o(r.adv_spell_power, &c[52]);
  o(r.adv_armor, &c[53]);
  o(r.adv_absorb, &c[54]);
  o(r.adv_power_type, &c[55]);
  o(r.adv_current_power, &c[56]);
  o(r.adv_max_power, &c[57]);
  o(r.adv_power_cost, &c[58]);
  od(r.adv_position_x, &c[59]);
  od(r.adv_position_y, &c[60]);
  o(r.adv_ui_map_id, &c[61]);
  od(r.adv_facing, &c[62]);
  o(r.adv_level, &c[63]);
  c[64].Bytes(r.raw);
  c[65].Bytes(r.error);
}

}  // namespace

const std::vector<ColumnSpec>& RowColumns() {
  static const std::vector<ColumnSpec> columns = makeColumns();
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

base::Error Write(Sink* sink, std::span<const event::Event> events) {
  // The row order: stable by time, then line. The keys are those of the
  // rows, taken from the events so that rows need not be kept whole.
  const size_t n = events.size();
  std::vector<int64_t> times(n);
  for (size_t i = 0; i < n; ++i) times[i] = unixNano(events[i].Time);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (times[a] != times[b]) return times[a] < times[b];
    return events[a].Line < events[b].Line;
  });

  const std::vector<ColumnSpec>& specs = RowColumns();
  std::vector<ColumnValues> columns(specs.size());
  for (size_t c = 0; c < specs.size(); ++c) {
    ColumnValues& col = columns[c];
    switch (specs[c].type) {
      case PhysicalType::kInt32:
      case PhysicalType::kInt64: col.ints.reserve(n); break;
      case PhysicalType::kDouble: col.doubles.reserve(n); break;
      case PhysicalType::kBoolean: col.bools.reserve(n); break;
      case PhysicalType::kByteArray: col.bytes.reserve(n); break;
    }
    if (specs[c].optional) col.defs.reserve(n);
  }
  for (uint32_t i : order) appendRow(RowOf(events[i]), columns.data());

  FileWriter writer(sink, "Row", specs, std::string(kCreatedBy));
  if (n > 0) {
    if (base::Error err = writer.WriteRowGroup(columns)) {
      return base::Errorf("parquet: write rows: %w", err);
    }
  }
  if (base::Error err = writer.Close()) return base::Errorf("parquet: close: %w", err);
  return {};
}

base::Result<std::string> Marshal(std::span<const event::Event> events) {
  StringSink sink;
  if (base::Error err = Write(&sink, events)) return base::Fail(err);
  return std::move(sink.data());
}

}  // namespace qv::parquet
