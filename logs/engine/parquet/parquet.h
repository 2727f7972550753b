// The Parquet events file of a fight: one row per decoded event, 66
// columns, rows ordered by time then line, every page Zstandard-compressed.
//
//   parquet::EventsWriter writer;  // held across fights
//   base::Result<std::string> file = writer.Marshal(fight.Events);
//   if (!file) return base::Errorf("fight %d: %w", i, file.error());
//   bundle.Add("events.parquet", *file);
//
// The file's schema is `Row`'s fields, in order, under a root named "Row";
// its created-by text is "quorvane-logs version 1(build schema-1)" and it
// holds no other key/value metadata. An empty event list gives a valid file
// with that schema and no rows. Texts that are not UTF-8 are written with
// each bad byte as U+FFFD (a reader may refuse a file over one such text).
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logs/engine/event/event.h"
#include "logs/engine/event/events.h"
#include "logs/engine/parquet/column.h"
#include "logs/engine/parquet/output.h"

namespace qv::parquet {

// One row of the events file; its fields are the file's columns in order.
// Required columns always hold a value (an empty text or 0 when the event
// has none); optional ones are empty (null) when the event's value is
// absent. Texts are views into the event's texts: valid while the event
// (or a copy of it) lives.
struct Row {
  int64_t time_unix_nano = 0;  // 0 for the zero time
  int64_t line = 0;
  int64_t offset = 0;
  std::string_view event;
  std::string_view kind;
  std::string_view source_guid;
  std::string_view source_name;
  int64_t source_flags = 0;  // unsigned 32-bit widened without sign
  int64_t source_raid = 0;
  std::string_view dest_guid;
  std::string_view dest_name;
  int64_t dest_flags = 0;
  int64_t dest_raid = 0;
  int64_t spell_id = 0;
  std::string_view spell_name;
  int64_t spell_school = 0;
  std::string_view extra_guid;
  std::string_view extra_name;
  int64_t extra_flags = 0;
  int64_t extra_raid = 0;
  int64_t extra_spell_id = 0;
  std::string_view extra_spell_name;
  int64_t extra_spell_school = 0;
  std::optional<int64_t> amount;
  std::optional<int64_t> base_amount;
  std::optional<int64_t> overkill;
  std::optional<int64_t> school;
  std::optional<int64_t> resisted;
  std::optional<int64_t> blocked;
  std::optional<int64_t> absorbed;
  std::optional<int64_t> overheal;
  std::optional<int64_t> total;
  std::optional<int64_t> stacks;
  std::optional<int64_t> power_type;
  std::optional<int64_t> max_power;
  std::optional<int64_t> over_energize;
  std::optional<int64_t> item_id;
  std::optional<bool> critical;
  std::optional<bool> glancing;
  std::optional<bool> crushing;
  std::optional<bool> off_hand;
  std::string_view miss_type;
  std::string_view aura_type;
  std::string_view failed_type;
  std::string_view env_type;
  std::string_view item_name;
  bool adv_present = false;  // the line carried the advanced block
  std::string_view adv_info_guid;
  std::string_view adv_owner_guid;
  std::optional<int64_t> adv_current_hp;  // this and the rest: null
  std::optional<int64_t> adv_max_hp;      // without the block
  std::optional<int64_t> adv_attack_power;
  std::optional<int64_t> adv_spell_power;
  std::optional<int64_t> adv_armor;
  std::optional<int64_t> adv_absorb;
  std::optional<int64_t> adv_power_type;
  std::optional<int64_t> adv_current_power;
  std::optional<int64_t> adv_max_power;
  std::optional<int64_t> adv_power_cost;
  std::optional<double> adv_position_x;
  std::optional<double> adv_position_y;
  std::optional<int64_t> adv_ui_map_id;
  std::optional<double> adv_facing;
  std::optional<int64_t> adv_level;
  std::string_view raw;
  std::string_view error;
};

// The columns of `Row`, in order: names, types, repetition, logical types
// and encodings of the events file.
const std::vector<ColumnSpec>& RowColumns();

// The file's created-by text.
inline constexpr std::string_view kCreatedBy = "quorvane-logs version 1(build schema-1)";

// The row of one event.
Row RowOf(const event::Event& ev);

// How an EventsWriter works.
struct WriterOptions {
  // The threads that encode the columns of one file, the caller's
  // included: 0 for the default (the hardware's threads, at most 4), 1 for
  // the caller's thread alone. The file's bytes are the same for any count.
  int Threads = 0;
};

// Writes events files, one at a time, keeping its buffers, compressors
// and threads from one file to the next: a caller that writes a file per
// fight holds one writer for all of them.
//
//   parquet::EventsWriter w;                        // once
//   base::Result<std::string> file = w.Marshal(fight.Events);  // per fight
//
// A file is written a group of columns at a time, the columns of a group
// reading whole parts of an event (so that each part of a packed event is
// unpacked once for the file: see event::Events::Read): their values are
// taken from the events (in row order, a block of rows at a time),
// encoded and compressed, and their chunks go out as soon as the columns
// before them have; with several threads, the next groups of columns are
// encoded meanwhile (at most two a thread ahead). Besides the file, a
// writer holds the row order (8 bytes a row) and the page buffers and
// chunks of the groups in hand, so about one file's bytes plus a few
// columns' worth. Between files it keeps its buffers when the file had at
// most 4,096 rows (sized to it; about 4 MiB at most) and gives a larger
// file's back. Marshal reserves the file at the size the last file's bytes
// a row give it. One call at a time.
class EventsWriter {
 public:
  explicit EventsWriter(WriterOptions o = {});
  ~EventsWriter();
  // A moved-from writer may only be assigned to or destroyed.
  EventsWriter(EventsWriter&&) noexcept;
  EventsWriter& operator=(EventsWriter&&) noexcept;

  // Writes the events file of `events` (in log order; a plain list, read in
  // place, or the packed list of a closed fight, unpacked a block of rows at
  // a time) to `sink`: the rows sorted stably by time_unix_nano, then line.
  // Errors: "parquet: write rows: %w" when encoding or writing the rows
  // fails, "parquet: close: %w" when writing the indexes and the footer
  // fails (the sink's error wrapped, testable with `Is`).
  [[nodiscard]] base::Error Write(Sink* sink, event::EventsView events);

  // `Write` into memory: the file's bytes, or the error of `Write`.
  base::Result<std::string> Marshal(event::EventsView events);

  // The threads it encodes with, the caller's included.
  int Threads() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  double bytesPerRow_ = 0;  // of the last file Marshal made
};

// `EventsWriter::Write` with a writer of its own.
[[nodiscard]] base::Error Write(Sink* sink, event::EventsView events);

// `EventsWriter::Marshal` with a writer of its own.
base::Result<std::string> Marshal(event::EventsView events);

}  // namespace qv::parquet
