// The events file: the schema of `Row`, the mapping of an event to its row,
// the row order and the writer settings (writer.h). See parquet.h.
#include "logs/engine/parquet/parquet.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/tasks.h"
#include "logs/engine/parquet/chunk.h"
#include "logs/engine/parquet/writer.h"

namespace qv::parquet {
namespace {

using event::Event;

// The rows a column takes at a time: a block of the events' fields read
// into columns (event::Columns).
constexpr size_t kBlockRows = event::Columns::kRows;
using Cols = event::Columns;

// The fields of the advanced blocks of a block's rows, an array a field:
// what the advanced columns take, each advanced block read once for all
// of them. A row without the block has empty texts and zeros.
struct AdvColumns {
  bool OK[kBlockRows];
  event::Text InfoGUID[kBlockRows], OwnerGUID[kBlockRows];
  int64_t CurrentHP[kBlockRows], MaxHP[kBlockRows], AttackPower[kBlockRows], SpellPower[kBlockRows],
      Armor[kBlockRows], Absorb[kBlockRows], PowerType[kBlockRows], CurrentPower[kBlockRows],
      MaxPower[kBlockRows], PowerCost[kBlockRows], UIMapID[kBlockRows], Level[kBlockRows];
  double PositionX[kBlockRows], PositionY[kBlockRows], Facing[kBlockRows];

  void Read(const Cols& c, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      const event::Advanced& a = *c.Adv[k];
      OK[k] = a.OK;
      InfoGUID[k] = a.OK ? a.InfoGUID : event::Text();
      OwnerGUID[k] = a.OK ? a.OwnerGUID : event::Text();
      CurrentHP[k] = a.CurrentHP;
      MaxHP[k] = a.MaxHP;
      AttackPower[k] = a.AttackPower;
      SpellPower[k] = a.SpellPower;
      Armor[k] = a.Armor;
      Absorb[k] = a.Absorb;
      PowerType[k] = a.PowerType;
      CurrentPower[k] = a.CurrentPower;
      MaxPower[k] = a.MaxPower;
      PowerCost[k] = a.PowerCost;
      UIMapID[k] = a.UIMapID;
      Level[k] = a.Level;
      PositionX[k] = a.PositionX;
      PositionY[k] = a.PositionY;
      Facing[k] = a.Facing;
    }
  }
};

// The sort key of a row: its time_unix_nano and line.
using Key = std::pair<int64_t, int64_t>;

// A block of the file's rows, in order (row k of each array is the block's
// k-th row), as the columns take it: their fields, and their sort keys
// (keys[rows[k]] is row k's).
class Block {
 public:
  Block(const Cols& c, size_t n, const uint32_t* rows, const Key* keys, AdvColumns* adv)
      : c(c), n(n), rows(rows), keys(keys), adv_(adv) {}
  const Cols& c;
  const size_t n;
  const uint32_t* rows;
  const Key* keys;
  // The advanced blocks' fields, read on first use.
  const AdvColumns& Adv() const {
    if (!advRead_) {
      adv_->Read(c, n);
      advRead_ = true;
    }
    return *adv_;
  }

 private:
  AdvColumns* adv_;
  mutable bool advRead_ = false;
};

// One column: its spec and the function that appends the column's values
// of a block's rows to a writer of the column. The values are those of
// `RowOf`.
using Fill = void (*)(const Block& b, ColumnWriter* w);
struct Field {
  ColumnSpec spec;
  Fill fill;
};

template <auto Get>
void int64s(const Block& b, ColumnWriter* w) {
  w->Int64Rows(b.n, [&c = b.c](size_t k) -> int64_t { return Get(c, k); });
}
// A column of the sort key, worked out for the row order already.
template <auto Get>
void keys(const Block& b, ColumnWriter* w) {
  w->Int64Rows(b.n, [&b](size_t k) -> int64_t { return Get(b.keys[b.rows[k]]); });
}
// A text column whose values are the texts of one field.
template <auto Field>
void texts(const Block& b, ColumnWriter* w) {
  w->TextRows(b.n, Field(b.c));
}
template <auto Get>
void strings(const Block& b, ColumnWriter* w) {
  w->BytesRows(b.n, [&c = b.c](size_t k) -> std::string_view { return Get(c, k); });
}
template <auto Field>
void optInt64s(const Block& b, ColumnWriter* w) {
  const Cols::Opts& o = Field(b.c);
  w->OptInt64s(b.n, o.OK, o.V);
}
template <auto Field>
void optBools(const Block& b, ColumnWriter* w) {
  const Cols::Flags& f = Field(b.c);
  w->OptBools(b.n, f.OK, f.V);
}
// A value of the advanced block: null without the block.
template <auto Field>
void advInt64s(const Block& b, ColumnWriter* w) {
  const AdvColumns& a = b.Adv();
  w->OptInt64s(b.n, a.OK, Field(a));
}
template <auto Field>
void advDoubles(const Block& b, ColumnWriter* w) {
  const AdvColumns& a = b.Adv();
  w->OptDoubles(b.n, a.OK, Field(a));
}
template <auto Field>
void advTexts(const Block& b, ColumnWriter* w) {
  w->TextRows(b.n, Field(b.Adv()));
}
void advPresent(const Block& b, ColumnWriter* w) {
  const AdvColumns& a = b.Adv();
  w->BoolRows(b.n, [&a](size_t k) { return a.OK[k]; });
}

Field delta(const char* name, Fill fill) {
  return {{name, PhysicalType::kInt64, false, LogicalType::kNone, ValueEncoding::kDelta}, fill};
}
Field int64(const char* name, Fill fill) { return {{name, PhysicalType::kInt64, false}, fill}; }
Field text(const char* name, Fill fill, ValueEncoding encoding = ValueEncoding::kDictionary) {
  return {{name, PhysicalType::kByteArray, false, LogicalType::kString, encoding}, fill};
}
Field plainText(const char* name, Fill fill) { return text(name, fill, ValueEncoding::kPlain); }
Field boolean(const char* name, Fill fill) { return {{name, PhysicalType::kBoolean, false}, fill}; }
Field optInt64(const char* name, Fill fill) { return {{name, PhysicalType::kInt64, true}, fill}; }
Field optBool(const char* name, Fill fill) { return {{name, PhysicalType::kBoolean, true}, fill}; }
Field optDouble(const char* name, Fill fill) { return {{name, PhysicalType::kDouble, true}, fill}; }

int64_t unixNano(const base::Time& t) { return t.IsZero() ? 0 : t.UnixNano(); }

using event::Advanced;

// The columns of the file: `Row`'s fields in order.
const std::vector<Field>& fields() {
  using A = AdvColumns;
  static const std::vector<Field> all = {
      delta("time_unix_nano", keys<[](const Key& k) { return k.first; }>),
      delta("line", keys<[](const Key& k) { return k.second; }>),
      delta("offset", int64s<[](const Cols& c, size_t k) { return c.Offset[k]; }>),
      text("event", texts<[](const Cols& c) { return c.Name; }>),
      text("kind", strings<[](const Cols& c, size_t k) { return event::String(c.Kind[k]); }>),
      text("source_guid", texts<[](const Cols& c) { return c.Source.GUID; }>),
      text("source_name", texts<[](const Cols& c) { return c.Source.Name; }>),
      int64("source_flags", int64s<[](const Cols& c, size_t k) { return c.Source.Flags[k]; }>),
      int64("source_raid", int64s<[](const Cols& c, size_t k) { return c.Source.Raid[k]; }>),
      text("dest_guid", texts<[](const Cols& c) { return c.Dest.GUID; }>),
      text("dest_name", texts<[](const Cols& c) { return c.Dest.Name; }>),
      int64("dest_flags", int64s<[](const Cols& c, size_t k) { return c.Dest.Flags[k]; }>),
      int64("dest_raid", int64s<[](const Cols& c, size_t k) { return c.Dest.Raid[k]; }>),
      int64("spell_id", int64s<[](const Cols& c, size_t k) { return c.Spell.ID[k]; }>),
      text("spell_name", texts<[](const Cols& c) { return c.Spell.Name; }>),
      int64("spell_school", int64s<[](const Cols& c, size_t k) { return c.Spell.School[k]; }>),
      text("extra_guid", texts<[](const Cols& c) { return c.ExtraUnit.GUID; }>),
      text("extra_name", texts<[](const Cols& c) { return c.ExtraUnit.Name; }>),
      int64("extra_flags", int64s<[](const Cols& c, size_t k) { return c.ExtraUnit.Flags[k]; }>),
      int64("extra_raid", int64s<[](const Cols& c, size_t k) { return c.ExtraUnit.Raid[k]; }>),
      int64("extra_spell_id", int64s<[](const Cols& c, size_t k) { return c.ExtraSpell.ID[k]; }>),
      text("extra_spell_name", texts<[](const Cols& c) { return c.ExtraSpell.Name; }>),
      int64("extra_spell_school",
            int64s<[](const Cols& c, size_t k) { return c.ExtraSpell.School[k]; }>),
      optInt64("amount", optInt64s<[](const Cols& c) -> auto& { return c.Amount; }>),
      optInt64("base_amount", optInt64s<[](const Cols& c) -> auto& { return c.BaseAmount; }>),
      optInt64("overkill", optInt64s<[](const Cols& c) -> auto& { return c.Overkill; }>),
      optInt64("school", optInt64s<[](const Cols& c) -> auto& { return c.School; }>),
      optInt64("resisted", optInt64s<[](const Cols& c) -> auto& { return c.Resisted; }>),
      optInt64("blocked", optInt64s<[](const Cols& c) -> auto& { return c.Blocked; }>),
      optInt64("absorbed", optInt64s<[](const Cols& c) -> auto& { return c.Absorbed; }>),
      optInt64("overheal", optInt64s<[](const Cols& c) -> auto& { return c.Overheal; }>),
      optInt64("total", optInt64s<[](const Cols& c) -> auto& { return c.Total; }>),
      optInt64("stacks", optInt64s<[](const Cols& c) -> auto& { return c.Stacks; }>),
      optInt64("power_type", optInt64s<[](const Cols& c) -> auto& { return c.PowerType; }>),
      optInt64("max_power", optInt64s<[](const Cols& c) -> auto& { return c.MaxPower; }>),
      optInt64("over_energize", optInt64s<[](const Cols& c) -> auto& { return c.OverEnergize; }>),
      optInt64("item_id", optInt64s<[](const Cols& c) -> auto& { return c.ItemID; }>),
      optBool("critical", optBools<[](const Cols& c) -> auto& { return c.Critical; }>),
      optBool("glancing", optBools<[](const Cols& c) -> auto& { return c.Glancing; }>),
      optBool("crushing", optBools<[](const Cols& c) -> auto& { return c.Crushing; }>),
      optBool("off_hand", optBools<[](const Cols& c) -> auto& { return c.OffHand; }>),
      text("miss_type", texts<[](const Cols& c) { return c.MissType; }>),
      text("aura_type", texts<[](const Cols& c) { return c.AuraType; }>),
      text("failed_type", texts<[](const Cols& c) { return c.FailedType; }>),
      text("env_type", texts<[](const Cols& c) { return c.EnvType; }>),
      text("item_name", texts<[](const Cols& c) { return c.ItemName; }>),
      boolean("adv_present", advPresent),
      text("adv_info_guid", advTexts<[](const A& a) { return a.InfoGUID; }>),
      text("adv_owner_guid", advTexts<[](const A& a) { return a.OwnerGUID; }>),
      optInt64("adv_current_hp", advInt64s<[](const A& a) { return a.CurrentHP; }>),
      optInt64("adv_max_hp", advInt64s<[](const A& a) { return a.MaxHP; }>),
      optInt64("adv_attack_power", advInt64s<[](const A& a) { return a.AttackPower; }>),
      optInt64("adv_spell_power", advInt64s<[](const A& a) { return a.SpellPower; }>),
      optInt64("adv_armor", advInt64s<[](const A& a) { return a.Armor; }>),
      optInt64("adv_absorb", advInt64s<[](const A& a) { return a.Absorb; }>),
      optInt64("adv_power_type", advInt64s<[](const A& a) { return a.PowerType; }>),
      optInt64("adv_current_power", advInt64s<[](const A& a) { return a.CurrentPower; }>),
      optInt64("adv_max_power", advInt64s<[](const A& a) { return a.MaxPower; }>),
      optInt64("adv_power_cost", advInt64s<[](const A& a) { return a.PowerCost; }>),
      optDouble("adv_position_x", advDoubles<[](const A& a) { return a.PositionX; }>),
      optDouble("adv_position_y", advDoubles<[](const A& a) { return a.PositionY; }>),
      optInt64("adv_ui_map_id", advInt64s<[](const A& a) { return a.UIMapID; }>),
      optDouble("adv_facing", advDoubles<[](const A& a) { return a.Facing; }>),
      optInt64("adv_level", advInt64s<[](const A& a) { return a.Level; }>),
      plainText("raw", texts<[](const Cols& c) { return c.Raw; }>),
      plainText("error", texts<[](const Cols& c) { return c.Error; }>),
  };
  return all;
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

namespace {

// The columns are encoded in groups, each group one task, whose columns
// take the rows a block at a time and read whole parts of an event
// (event::Parts): each part of a packed event is unpacked once for the
// file and its head once more for the row order (a file encoded a group
// at a time reads the payloads more than once, see kCuts). The columns of
// each part, as a range [first, end) of column numbers, in the order of
// the parts in a packed event.
struct PartColumns {
  event::Parts part;
  size_t first, end;
};
const PartColumns kPartColumns[] = {
    {event::kHead, 0, 5},        // time to kind
    {event::kFlags, 37, 41},     // critical to off hand
    {event::kUnits, 5, 13},      // source and dest
    {event::kSpell, 13, 18},     // spell, extra unit's guid and name
    {event::kExtra, 18, 23},     // extra unit's flags and raid, extra spell
    {event::kDamage, 23, 30},    // amount to absorbed
    {event::kAmounts, 30, 37},   // overheal to item id
    {event::kTypes, 41, 46},     // miss type to item name
    {event::kPayloads, 46, 66},  // adv present, advanced block, raw, error
};
// A file encoded a group at a time (a long fight) cuts the payloads'
// columns into groups of at most 8 columns, so that few columns' pages and
// chunks are in hand at once: the columns at which its next group begins.
const std::pair<event::Parts, size_t> kCuts[] = {{event::kPayloads, 53}, {event::kPayloads, 59}};

// Up to this many rows the lanes share the columns among them, a run of
// whole parts each, so that each part of a packed event is unpacked once
// (by the lane that reads it; unpacking a block once for all the lanes
// costs more in their waits for one another and in moving the block
// between their caches than it saves); a larger file goes a group at a
// time (fewer columns' pages in hand at once).
constexpr size_t kSharedRows = 16384;

// Below this many rows a file is encoded on the caller's thread alone:
// waking the others would cost more than they save (a file of a few
// thousand rows takes a few milliseconds on one thread).
constexpr size_t kParallelRows = 2048;

// The writer keeps the buffers of files of up to this many rows (sized to
// them) from one file to the next; a larger file's column buffers are
// given back as soon as their group is done, and its other buffers after
// the file, so that the writer holds little between fights.
constexpr size_t kKeepRows = 4096;

// What one thread encodes with.
struct Lane {
  PageScratch scratch;
  // A block's rows, their fields read into columns.
  std::unique_ptr<event::Columns> columns = std::make_unique<event::Columns>();
  std::unique_ptr<AdvColumns> adv = std::make_unique<AdvColumns>();
};

}  // namespace

class EventsWriter::Impl {
 public:
  explicit Impl(WriterOptions o) : threads_(o.Threads) {
    for (const PartColumns& p : kPartColumns) {
      fine_.push_back(Group{{}, p.part});
      for (size_t c = p.first; c < p.end; ++c) {
        for (const auto& [part, cut] : kCuts) {
          if (part == p.part && cut == c) fine_.push_back(Group{{}, p.part});
        }
        fine_.back().columns.push_back(c);
      }
    }
    // Encoded in the order they are written.
    std::sort(fine_.begin(), fine_.end(),
              [](const Group& a, const Group& b) { return a.columns.front() < b.columns.front(); });
    groups_ = fine_;
    reset();
  }

  ~Impl() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
    workers_.Stop();
  }

  int threads() {
    settleThreads();
    return threads_;
  }

  base::Error write(Sink* sink, event::EventsView events) {
    const size_t n = events.size();
    order(events);
    FileWriter writer(sink, "Row", RowColumns(), std::string(kCreatedBy));
    base::Error err;
    if (n > 0) {
      writer.BeginRowGroup(static_cast<int64_t>(n));
      // A file encoded a group at a time needs the lanes' share of them.
      const bool grouped = n >= kParallelRows;
      if (grouped) settleThreads();
      {
        std::lock_guard lock(mu_);  // the workers read the groups
        groups_ = grouped && n <= kSharedRows ? shared_ : fine_;
        mapColumns();
        written_ = 0;
      }
      err = grouped && threads_ > 1 ? encodeParallel(&writer) : encodeHere(&writer);
      if (!err) err = writer.EndRowGroup();
    }
    if (n > kKeepRows) reset();
    if (err) return base::Errorf("parquet: write rows: %w", err);
    if (base::Error err = writer.Close()) return base::Errorf("parquet: close: %w", err);
    return {};
  }

 private:
  struct Group {
    std::vector<size_t> columns;  // ascending
    event::Parts parts = 0;
    base::Error err;
    bool done = false;
  };

  // The thread count, when the options left it to the hardware, and the
  // lanes' runs of groups: found when a file first needs them, so that a
  // writer of small files never asks.
  void settleThreads() {
    if (!shared_.empty()) return;
    if (threads_ <= 0) {
      threads_ = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    }
    // The parts in runs of neighbours, one run a lane (fewer when there are
    // more lanes than parts), each part whole so that it is unpacked once:
    // of the cuts into that many runs, the one whose largest run has the
    // fewest columns (the first such).
    constexpr size_t parts = std::size(kPartColumns);
    size_t width[parts];
    for (size_t p = 0; p < parts; ++p) width[p] = kPartColumns[p].end - kPartColumns[p].first;
    const size_t runs = std::min(parts, static_cast<size_t>(threads_));
    uint32_t best = 0;  // a bit for each part that begins a run, the first's left out
    size_t bestMax = SIZE_MAX;
    for (uint32_t cuts = 0; cuts < (1u << (parts - 1)); ++cuts) {
      if (static_cast<size_t>(std::popcount(cuts)) != runs - 1) continue;
      size_t most = 0, run = 0;
      for (size_t p = 0; p < parts; ++p) {
        if (p > 0 && ((cuts >> (p - 1)) & 1)) run = 0;
        run += width[p];
        most = std::max(most, run);
      }
      if (most < bestMax) best = cuts, bestMax = most;
    }
    for (size_t p = 0; p < parts; ++p) {
      if (p == 0 || ((best >> (p - 1)) & 1)) shared_.push_back(Group{{}, 0});
      Group& run = shared_.back();
      run.parts |= kPartColumns[p].part;
      for (size_t c = kPartColumns[p].first; c < kPartColumns[p].end; ++c) {
        run.columns.push_back(c);
      }
    }
    for (Group& run : shared_) std::sort(run.columns.begin(), run.columns.end());
  }

  // The group of each column of groups_.
  void mapColumns() {
    groupOf_.assign(fields().size(), 0);
    for (size_t g = 0; g < groups_.size(); ++g) {
      for (size_t c : groups_[g].columns) groupOf_[c] = g;
    }
  }

  // The group whose column is written next, or the count of groups once
  // every column is written.
  size_t writing() const {
    return written_ < groupOf_.size() ? groupOf_[written_] : groups_.size();
  }

  // Fresh buffers, the writers' included.
  void reset() {
    std::lock_guard lock(mu_);
    // The other lanes are made when the first file is encoded in parallel.
    if (lanes_.empty()) lanes_.resize(1);
    for (std::unique_ptr<Lane>& lane : lanes_) lane = std::make_unique<Lane>();
    // The column writers are made as their columns are first encoded.
    writers_.clear();
    writers_.resize(fields().size());
    chunks_.clear();
    chunks_.resize(fields().size());
    std::vector<uint32_t>().swap(rows_);
    std::vector<Key>().swap(keys_);
  }

  // The writer of column `c`, set up for a chunk of `n` rows.
  ColumnWriter* setUp(size_t c, Lane* lane, size_t n) {
    std::unique_ptr<ColumnWriter>& w = writers_[c];
    if (w == nullptr) {
      w = std::make_unique<ColumnWriter>(fields()[c].spec, &lane->scratch, n);
    } else {
      w->Reset(fields()[c].spec, &lane->scratch, n);
    }
    return w.get();
  }

  // The row order: stable by time, then line.
  void order(event::EventsView events) {
    events_ = events;
    const size_t n = events.size();
    rows_.resize(n);
    keys_.resize(n);
    for (size_t i = 0; i < n; ++i) rows_[i] = static_cast<uint32_t>(i);
    if (const Event* flat = events.Flat()) {
      for (size_t i = 0; i < n; ++i) keys_[i] = {unixNano(flat[i].Time), flat[i].Line};
    } else {
      // The heads of the events in log order, a block at a time.
      const event::Columns& cols = *lanes_[0]->columns;
      for (size_t start = 0; start < n; start += kBlockRows) {
        const size_t count = std::min(kBlockRows, n - start);
        block(lanes_[0].get(), start, count, event::kHead);
        for (size_t k = 0; k < count; ++k) {
          keys_[start + k] = {unixNano(cols.Time[k]), cols.Line[k]};
        }
      }
    }
    // Events mostly come in order already.
    if (!std::is_sorted(keys_.begin(), keys_.end())) {
      std::stable_sort(rows_.begin(), rows_.end(),
                       [this](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
    }
  }

  // The fields of `parts` of rows [start, start + count), into the lane's
  // columns.
  const event::Columns& block(Lane* lane, size_t start, size_t count, event::Parts parts) {
    events_.ReadColumns(std::span<const uint32_t>(rows_).subspan(start, count), parts,
                        lane->columns.get());
    return *lane->columns;
  }

  // Encodes the columns of group `g` into their chunks.
  void encode(Lane* lane, size_t g) {
    Group& group = groups_[g];
    const size_t n = rows_.size();
    for (size_t c : group.columns) setUp(c, lane, n);
    for (size_t start = 0; start < n; start += kBlockRows) {
      const size_t count = std::min(kBlockRows, n - start);
      const Block rows(block(lane, start, count, group.parts), count, &rows_[start], keys_.data(),
                       lane->adv.get());
      for (size_t c : group.columns) fields()[c].fill(rows, writers_[c].get());
    }
    for (size_t c : group.columns) {
      if (!group.err) group.err = writers_[c]->Finish();
      if (!group.err) writers_[c]->TakeChunk(&chunks_[c]);
      if (n > kKeepRows) writers_[c].reset();
    }
  }

  // Writes the chunk of the next column, whose group is encoded.
  base::Error put(FileWriter* writer) {
    const size_t c = written_;
    Group& group = groups_[groupOf_[c]];
    if (group.err) return std::exchange(group.err, {});
    if (base::Error err = writer->WriteChunk(&chunks_[c])) return err;
    if (rows_.size() > kKeepRows) chunks_[c].Release();
    ++written_;
    return {};
  }

  // On the caller's thread alone. A file whose buffers the writer keeps
  // anyway has every column encoded at once, so that each block of rows is
  // unpacked once for all of them; a larger one goes a group after the
  // other, its columns written as soon as they and those before them are
  // encoded, so that only a group's pages are buffered at a time.
  base::Error encodeHere(FileWriter* writer) {
    const size_t n = rows_.size();
    if (n > kKeepRows) {
      for (size_t g = 0; g < groups_.size(); ++g) {
        encode(lanes_[0].get(), g);
        groups_[g].done = true;
        while (writing() <= g) {
          if (base::Error err = put(writer)) return done(err);
        }
      }
      return done({});
    }
    Lane* lane = lanes_[0].get();
    const size_t columns = fields().size();
    for (size_t c = 0; c < columns; ++c) setUp(c, lane, n);
    for (size_t start = 0; start < n; start += kBlockRows) {
      const size_t count = std::min(kBlockRows, n - start);
      const Block rows(block(lane, start, count, event::kAllParts & ~event::kStorage), count,
                       &rows_[start], keys_.data(), lane->adv.get());
      for (size_t c = 0; c < columns; ++c) fields()[c].fill(rows, writers_[c].get());
    }
    for (size_t c = 0; c < columns; ++c) {
      if (base::Error err = writers_[c]->Finish()) return err;
      writers_[c]->TakeChunk(&chunks_[c]);
      if (base::Error err = writer->WriteChunk(&chunks_[c])) return err;
    }
    return {};
  }

  // The groups are encoded by every lane at once, the caller's included,
  // at most two groups a lane ahead of the group whose column is written
  // next; the caller writes the columns in order.
  base::Error encodeParallel(FileWriter* writer) {
    if (!started_) {
      started_ = true;
      {
        std::lock_guard lock(mu_);
        lanes_.resize(static_cast<size_t>(threads_));
        for (size_t i = 1; i < lanes_.size(); ++i) lanes_[i] = std::make_unique<Lane>();
      }
      for (size_t i = 1; i < lanes_.size(); ++i) (void)workers_.Go([this, i] { work(i); });
    }
    std::unique_lock lock(mu_);
    active_ = true;
    next_ = 0;
    written_ = 0;
    work_.notify_all();
    base::Error result;
    while (written_ < groupOf_.size()) {
      const size_t g = writing();
      if (groups_[g].done) {
        lock.unlock();
        base::Error err = put(writer);
        lock.lock();
        if (err) {
          result = err;
          break;
        }
        // One more group may start now.
        if (writing() != g && next_ < groups_.size()) work_.notify_one();
      } else if (!take(lanes_[0].get(), &lock)) {
        done_.wait(lock);
      }
    }
    // Nothing more starts; wait for what has.
    active_ = false;
    done_.wait(lock, [&] { return busy_ == 0; });
    return done(result);
  }

  // Ends the groups of a file: `err`, and the groups ready for the next.
  base::Error done(base::Error err) {
    for (Group& group : groups_) {
      group.done = false;
      group.err = {};
    }
    if (err) {
      for (Chunk& chunk : chunks_) chunk.Clear();
    }
    return err;
  }

  // Encodes the next group with `lane` if one may start, unlocking while
  // it does. Returns whether it did.
  bool take(Lane* lane, std::unique_lock<std::mutex>* lock) {
    if (!active_ || next_ >= groups_.size() || next_ >= writing() + 2 * lanes_.size()) {
      return false;
    }
    const size_t g = next_++;
    ++busy_;
    lock->unlock();
    encode(lane, g);
    lock->lock();
    --busy_;
    groups_[g].done = true;
    // The caller waits for the group it writes next, and at the end for
    // every lane to be done.
    if (g == writing() || busy_ == 0) done_.notify_one();
    return true;
  }

  void work(size_t lane) {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (!take(lanes_[lane].get(), &lock)) work_.wait(lock);
    }
  }

  int threads_;
  // The file's events, and its rows in order as indexes into them with
  // their sort keys (time, line).
  event::EventsView events_;
  std::vector<uint32_t> rows_;
  std::vector<Key> keys_;
  std::vector<std::unique_ptr<Lane>> lanes_;            // the caller's first
  std::vector<std::unique_ptr<ColumnWriter>> writers_;  // one a column
  // The columns' finished chunks, waiting to go into the file in order.
  std::vector<Chunk> chunks_;
  base::TaskGroup workers_;  // the lanes but the caller's, started at the first parallel encode
  bool started_ = false;

  // The file being encoded, shared with the workers under mu_ (a group's
  // writers and chunks belong to the lane encoding it, then to the caller).
  std::mutex mu_;
  std::condition_variable work_;  // the lanes but the caller's wait here for a group to take
  std::condition_variable done_;  // the caller waits here for the group it writes next
  bool stop_ = false;
  bool active_ = false;          // a file is being encoded
  std::vector<Group> groups_;    // of the file in hand: fine_ or shared_
  std::vector<size_t> groupOf_;  // by column: its group in groups_
  std::vector<Group> fine_;      // the parts, the larger ones in halves
  std::vector<Group> shared_;    // runs of whole parts, one a lane
  size_t next_ = 0;              // the next group to encode
  size_t written_ = 0;           // columns in the file so far
  size_t busy_ = 0;              // groups being encoded
};

EventsWriter::EventsWriter(WriterOptions o) : impl_(std::make_unique<Impl>(o)) {}

EventsWriter::~EventsWriter() = default;
EventsWriter::EventsWriter(EventsWriter&&) noexcept = default;
EventsWriter& EventsWriter::operator=(EventsWriter&&) noexcept = default;

int EventsWriter::Threads() const { return impl_->threads(); }

base::Error EventsWriter::Write(Sink* sink, event::EventsView events) {
  return impl_->write(sink, events);
}

base::Result<std::string> EventsWriter::Marshal(event::EventsView events) {
  // The file is reserved at the size the last file's bytes a row give it
  // (a little more), so that it is not copied as it grows.
  StringSink sink;
  if (bytesPerRow_ > 0) {
    sink.Expect(static_cast<size_t>(static_cast<double>(events.size()) * bytesPerRow_ * 1.1) +
                64 * 1024);
  }
  if (base::Error err = Write(&sink, events)) return base::Fail(err);
  if (!events.empty()) {
    bytesPerRow_ = static_cast<double>(sink.data().size()) / static_cast<double>(events.size());
  }
  return std::move(sink.data());
}

base::Error Write(Sink* sink, event::EventsView events) {
  return EventsWriter().Write(sink, events);
}

base::Result<std::string> Marshal(event::EventsView events) {
  return EventsWriter().Marshal(events);
}

}  // namespace qv::parquet
