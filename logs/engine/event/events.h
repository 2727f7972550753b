// A long list of events kept packed, and a read-only view that reads such
// a list or a plain contiguous one alike.
//
//   event::Events kept;
//   kept.push_back(ev);                    // packs a copy of the record
//   for (const event::Event& e : kept) use(e);   // unpacked copies
//   parquet::Marshal(kept);                // takes an EventsView
//
// A fight's events are kept until it closes and then written out, so the
// list holds each record packed: only the fields that differ from an empty
// event, numbers in as few bytes as their value needs (about a third of
// the 400-byte record on real logs). The texts and out-of-line parts stay
// where the decoder put them; the list keeps their blocks alive, so the
// texts and parts of every event read from it stay valid while the list
// lives (an event read with `Read` and no `kStorage` holds no reference of
// its own). Growing the list never moves what it holds, and handing it on
// (a move) copies nothing. A short fight holds little: the first chunks of
// records are small.
//
// `Read` unpacks only the parts a reader asks for; `ReadColumns` unpacks
// them for a run of events at once, a field into an array of its own
// (`Columns`), which is how the events file reads its columns. A record is
// packed exactly: every event reads back as it was pushed, field for field
// and text handle for text handle.
//
// `EventsView` is cheap to copy and is made implicitly from an `Events`, a
// `std::vector<Event>` or a `std::span<const Event>`; it is valid while
// what it views lives and is not changed.
//
// May use: base, layout, lexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/event/event.h"

namespace qv::event {

// Parts of an event, as `Events::Read` fills them: the fields of the
// events file's groups of columns.
using Parts = uint32_t;
inline constexpr Parts kHead = 1u << 0;      // Time, Offset, Line, Name and Kind
inline constexpr Parts kFlags = 1u << 1;     // Critical, Glancing, Crushing and OffHand
inline constexpr Parts kUnits = 1u << 2;     // Source and Dest
inline constexpr Parts kSpell = 1u << 3;     // Spell, and ExtraUnit's GUID and Name
inline constexpr Parts kExtra = 1u << 4;     // ExtraUnit's Flags and Raid, and ExtraSpell
inline constexpr Parts kDamage = 1u << 5;    // Amount to Absorbed
inline constexpr Parts kAmounts = 1u << 6;   // Overheal to ItemID
inline constexpr Parts kTypes = 1u << 7;     // MissType to Supporter
inline constexpr Parts kPayloads = 1u << 8;  // Adv, Encounter, Zone, Combatant, Raw, Error
inline constexpr Parts kStorage = 1u << 9;   // Storage
inline constexpr Parts kAllParts = (1u << 10) - 1;

// The fields of a run of up to kRows events, an array a field: row k of
// every array holds event k of the run, as `ReadColumns` fills the parts
// asked for (the arrays of other parts are left as they were). A reader
// that takes one field of many events at a time reads them here without
// an event unpacked whole. Texts and payloads are those of the events
// read, valid while those events live. About 100 KiB: make one (on the
// heap) and fill it again and again.
struct Columns {
  static constexpr size_t kRows = 256;

  struct Units {
    Text GUID[kRows];
    Text Name[kRows];
    uint32_t Flags[kRows];
    uint32_t Raid[kRows];
  };
  struct Spells {
    int64_t ID[kRows];
    Text Name[kRows];
    int64_t School[kRows];
  };
  // An OptInt a row: the value (0 when absent, as the decoder makes them)
  // and whether the log gave it.
  struct Opts {
    int64_t V[kRows];
    bool OK[kRows];
  };
  struct Flags {
    bool V[kRows];
    bool OK[kRows];
  };

  // kHead
  base::Time Time[kRows];
  int64_t Offset[kRows];
  int64_t Line[kRows];
  Text Name[kRows];
  event::Kind Kind[kRows];
  // kFlags
  Flags Critical, Glancing, Crushing, OffHand;
  // kUnits
  Units Source, Dest;
  // kSpell and kExtra
  Spells Spell;
  Units ExtraUnit;
  Spells ExtraSpell;
  // kDamage and kAmounts
  Opts Amount, BaseAmount, Overkill, School, Resisted, Blocked, Absorbed, Overheal, Total, Stacks,
      PowerType, MaxPower, OverEnergize, ItemID;
  // kTypes
  Text MissType[kRows], AuraType[kRows], FailedType[kRows], EnvType[kRows], ItemName[kRows],
      Scope[kRows], Supporter[kRows];
  // kPayloads
  const Advanced* Adv[kRows];
  const event::Encounter* Encounter[kRows];
  const event::Zone* Zone[kRows];
  const event::Combatant* Combatant[kRows];
  Text Raw[kRows], Error[kRows];
};

class Events {
 public:
  Events() = default;
  Events(const Events& o);
  Events& operator=(const Events& o);
  Events(Events&& o) noexcept = default;
  Events& operator=(Events&& o) noexcept = default;
  ~Events();

  // Packs a copy of `ev` at the end.
  void push_back(const Event& ev);

  // The costly part of `push_back` done ahead, apart from any list (on
  // another thread, say): packs `ev` into `out`, which has room for
  // kMaxPacked bytes, and returns the bytes written; 0 for an event that
  // cannot be packed ahead. `push_back(ev, packed)` then adds it.
  static constexpr size_t kMaxPacked = 512;
  static size_t Pack(const Event& ev, char* out);
  // The same as `push_back(ev)`. REQUIRES: `packed` is what `Pack` wrote
  // for this very event (or empty).
  void push_back(const Event& ev, std::string_view packed);

  size_t size() const { return at_.size(); }
  bool empty() const { return at_.empty(); }

  // A copy of event `i` with all its parts. REQUIRES: i < size().
  Event operator[](size_t i) const {
    Event e;
    Read(i, kAllParts, &e);
    return e;
  }

  // Sets the fields of `parts` in `*out` to those of event `i`, fields the
  // record lacks to an empty event's; leaves the other fields of `*out` as
  // they are. Safe to call from several threads at once. REQUIRES: i < size().
  void Read(size_t i, Parts parts, Event* out) const;

  // The same for events rows[0], rows[1] ... into rows 0, 1 ... of `out`
  // (`kStorage` aside: columns hold no storage). Safe to call from several
  // threads at once. REQUIRES: rows.size() <= Columns::kRows, every row <
  // size().
  void ReadColumns(std::span<const uint32_t> rows, Parts parts, Columns* out) const;

  // Bytes of packed records and their index (not the decoder's blocks).
  size_t Bytes() const;

  // Drops every event and gives the memory back.
  void clear();

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Event;
    using difference_type = std::ptrdiff_t;
    using reference = Event;
    const_iterator() = default;
    const_iterator(const Events* list, size_t i) : list_(list), i_(i) {}
    Event operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }

   private:
    const Events* list_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // Adds the record `rec` of `size` bytes, whose sections take `sizes`
  // (their fields of its index entry).
  void append(const char* rec, size_t size, uint64_t sizes);
  // The chunk that holds record `i`.
  size_t chunkOf(size_t i) const;

  // Records back to back in chunks that never move once made, each with
  // room for a few bytes past its last record (the reader loads a field's
  // bytes a word at a time).
  struct Chunk {
    std::unique_ptr<char[]> data;
    uint32_t size = 0;  // bytes of records
    uint32_t room = 0;  // bytes for records; the padding comes on top
  };
  std::vector<Chunk> chunks_;
  std::vector<uint32_t> firsts_;   // the first record of each chunk
  std::vector<uint64_t> at_;       // each record's index entry: place, section sizes
  std::vector<BlockRef> blocks_;   // the decoder's blocks the records use
  std::vector<Event> unpackable_;  // events kept whole (see events.cpp)
};

// A read-only view of events held in one contiguous run or in an `Events`.
class EventsView {
 public:
  EventsView() = default;
  EventsView(std::span<const Event> flat) : flat_(flat.data()), size_(flat.size()) {}
  EventsView(const std::vector<Event>& flat) : flat_(flat.data()), size_(flat.size()) {}
  EventsView(const Events& list) : list_(&list), size_(list.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The events in place when they lie in one run, else null.
  const Event* Flat() const { return list_ == nullptr ? flat_ : nullptr; }
  // The packed list viewed, else null.
  const Events* List() const { return list_; }

  // A copy of event `i`. REQUIRES: i < size().
  Event operator[](size_t i) const { return list_ != nullptr ? (*list_)[i] : flat_[i]; }

  // `Events::ReadColumns`, from either kind of list.
  void ReadColumns(std::span<const uint32_t> rows, Parts parts, Columns* out) const;

 private:
  const Event* flat_ = nullptr;
  const Events* list_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qv::event
