// The packed event record.
//
// A record is a 16-byte header and the fields that differ from an empty
// event's, in the order of the slot table below. The header's first word
// has a bit a slot (set: the field is in the record); its second word has
// two bits for each number slot saying how many bytes its value takes
// (0, 1, 4 or 8; a zero takes none). Texts and pointers are the 8-byte
// handles themselves, the time 14 bytes, the kind and the four flags one
// byte each. The slots fall into sections, one per part of `Parts`, and a
// reader unpacks only the sections it asks for: it finds a section's place
// from the record's entry in the index, which holds, beside the record's
// place in its chunk, the bytes of the sections from the units to the
// types (those of the head and the flags it works out from the header:
// six slots).
//
//   index entry := place[18 bits] units[7] spell[6] extra[6] damage[6]
//                  amounts[6] types[6]               ; from the lowest bit
//
// Which chunk a record is in, the list keeps apart: the first record of
// each chunk.
//
// One case cannot be packed this way: an optional number marked absent
// that still has a value (the decoder never makes one). Such an event is
// kept whole in a side list; its record is a header with the top bit set
// and the side list's index in the second word.
//
// Packing and reading go slot by slot without a branch on the data where
// they can: every field is written (or loaded) as a whole word, and the
// place moves on by the bytes the field takes, none when it is absent. A
// chunk therefore keeps room for a word past its last record.
#include "logs/engine/event/events.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace qv::event {
namespace {

static_assert(std::is_standard_layout_v<Event>, "slots are found by offsetof");
static_assert(std::is_standard_layout_v<Columns>, "columns are found by offsetof");
static_assert(std::is_trivially_copyable_v<Text> && std::is_trivially_copyable_v<OptInt> &&
              std::is_trivially_copyable_v<OptBool> && std::is_trivially_copyable_v<base::Time>);

enum class Slot : uint8_t {
  kTime,     // base::Time: seconds (8), nanoseconds (4), zone offset (2)
  kInt,      // int64_t
  kU32,      // uint32_t
  kOpt,      // OptInt: in the record when OK
  kText,     // Text handle
  kPtr,      // a pointer, empty when null
  kAdv,      // the advanced block's pointer, empty when Advanced::None()
  kKind,     // event::Kind
  kFlags,    // the four OptBools from Critical on, as one byte
  kStorage,  // BlockRef, as an index into the list's blocks
};

struct SlotDef {
  Slot kind;
  uint16_t at;   // offset in Event
  uint32_t col;  // offset in Columns of the field's array (of its values, for kOpt)
  uint32_t ok;   // kOpt: offset in Columns of its OK array
};

#define QV_SLOT(kind, f) \
  { Slot::kind, offsetof(Event, f), offsetof(Columns, f), 0 }
#define QV_OPT(f) \
  { Slot::kOpt, offsetof(Event, f), offsetof(Columns, f.V), offsetof(Columns, f.OK) }

constexpr SlotDef kSlots[] = {
    // kHead
    QV_SLOT(kTime, Time),
    QV_SLOT(kInt, Offset),
    QV_SLOT(kInt, Line),
    QV_SLOT(kText, Name),
    QV_SLOT(kKind, Kind),
    QV_SLOT(kFlags, Critical),
    // kUnits
    QV_SLOT(kText, Source.GUID),
    QV_SLOT(kText, Source.Name),
    QV_SLOT(kU32, Source.Flags),
    QV_SLOT(kU32, Source.Raid),
    QV_SLOT(kText, Dest.GUID),
    QV_SLOT(kText, Dest.Name),
    QV_SLOT(kU32, Dest.Flags),
    QV_SLOT(kU32, Dest.Raid),
    // kSpells
    QV_SLOT(kInt, Spell.ID),
    QV_SLOT(kText, Spell.Name),
    QV_SLOT(kInt, Spell.School),
    QV_SLOT(kText, ExtraUnit.GUID),
    QV_SLOT(kText, ExtraUnit.Name),
    QV_SLOT(kU32, ExtraUnit.Flags),
    QV_SLOT(kU32, ExtraUnit.Raid),
    QV_SLOT(kInt, ExtraSpell.ID),
    QV_SLOT(kText, ExtraSpell.Name),
    QV_SLOT(kInt, ExtraSpell.School),
    // kAmounts
    QV_OPT(Amount),
    QV_OPT(BaseAmount),
    QV_OPT(Overkill),
    QV_OPT(School),
    QV_OPT(Resisted),
    QV_OPT(Blocked),
    QV_OPT(Absorbed),
    QV_OPT(Overheal),
    QV_OPT(Total),
    QV_OPT(Stacks),
    QV_OPT(PowerType),
    QV_OPT(MaxPower),
    QV_OPT(OverEnergize),
    QV_OPT(ItemID),
    // kTypes
    QV_SLOT(kText, MissType),
    QV_SLOT(kText, AuraType),
    QV_SLOT(kText, FailedType),
    QV_SLOT(kText, EnvType),
    QV_SLOT(kText, ItemName),
    QV_SLOT(kText, Scope),
    QV_SLOT(kText, Supporter),
    // kPayloads
    QV_SLOT(kAdv, Adv),
    QV_SLOT(kPtr, Encounter),
    QV_SLOT(kPtr, Zone),
    QV_SLOT(kPtr, Combatant),
    QV_SLOT(kText, Raw),
    QV_SLOT(kText, Error),
    // kStorage (columns hold none)
    {Slot::kStorage, offsetof(Event, Storage), 0, 0},
};
#undef QV_SLOT
#undef QV_OPT

constexpr size_t kSlotCount = std::size(kSlots);
// The first slot of each section, in the bit order of `Parts`, and the end.
constexpr size_t kSectionStart[] = {0, 5, 6, 14, 19, 24, 31, 38, 45, 51, kSlotCount};
constexpr size_t kSections = std::size(kSectionStart) - 1;
static_assert(kAllParts == (1u << kSections) - 1);
static_assert(offsetof(Event, OffHand) == offsetof(Event, Critical) + 3 * sizeof(OptBool));
static_assert(sizeof(OptBool) == 2);

constexpr uint64_t kUnpackable = uint64_t{1} << 63;
static_assert(kSlotCount < 63);

constexpr bool isNumber(Slot k) {
  return k == Slot::kInt || k == Slot::kU32 || k == Slot::kOpt || k == Slot::kStorage;
}
constexpr bool isHandle(Slot k) { return k == Slot::kText || k == Slot::kPtr || k == Slot::kAdv; }
constexpr bool isByte(Slot k) { return k == Slot::kKind || k == Slot::kFlags; }
constexpr size_t kTimeBytes = 14;

// What the reader needs of the table, worked out once.
struct Layout {
  std::array<uint8_t, kSlotCount> number{};        // each number slot's place in the widths word
  uint64_t handles = 0, bytes = 0, time = 0;       // slot masks by size
  std::array<uint64_t, kSections> below{};         // the slots before each section
  std::array<uint64_t, kSections> numbersBelow{};  // their widths bits
  size_t numbers = 0;
  size_t maxRecord = 16;
};

constexpr Layout layoutOf() {
  Layout l;
  for (size_t s = 0; s < kSlotCount; ++s) {
    const Slot k = kSlots[s].kind;
    if (isNumber(k)) {
      l.number[s] = static_cast<uint8_t>(l.numbers++);
      l.maxRecord += 8;
    } else if (isHandle(k)) {
      l.handles |= uint64_t{1} << s;
      l.maxRecord += 8;
    } else if (isByte(k)) {
      l.bytes |= uint64_t{1} << s;
      l.maxRecord += 1;
    } else {
      l.time |= uint64_t{1} << s;
      l.maxRecord += kTimeBytes;
    }
  }
  for (size_t sec = 0; sec < kSections; ++sec) {
    const size_t first = kSectionStart[sec];
    l.below[sec] = (uint64_t{1} << first) - 1;
    size_t before = 0;
    for (size_t s = 0; s < first; ++s) before += isNumber(kSlots[s].kind) ? 1 : 0;
    l.numbersBelow[sec] = (uint64_t{1} << (2 * before)) - 1;
  }
  return l;
}
constexpr Layout kLayout = layoutOf();
static_assert(2 * kLayout.numbers <= 64, "two widths bits a number slot fit the second word");

constexpr size_t kMaxRecord = kLayout.maxRecord;

// The most bytes section `sec` can take.
constexpr size_t maxSection(size_t sec) {
  size_t n = 0;
  for (size_t s = kSectionStart[sec]; s < kSectionStart[sec + 1]; ++s) {
    const Slot k = kSlots[s].kind;
    n += isNumber(k) || isHandle(k) ? 8 : isByte(k) ? 1 : kTimeBytes;
  }
  return n;
}

// The index entry of a record (see the top of this file): its place, and
// the bytes of the sections from the units (2) to the types (7), each in a
// field of its own.
constexpr int kPlaceBits = 18;
constexpr size_t kFirstStored = 2, kLastStored = 7;
constexpr int kSizeShift[] = {0, 0, 18, 25, 31, 37, 43, 49, 55};  // by section
template <size_t... Sec>
constexpr bool storedSizesFit(std::index_sequence<Sec...>) {
  return ((maxSection(kFirstStored + Sec) <
           (size_t{1} << (kSizeShift[kFirstStored + Sec + 1] - kSizeShift[kFirstStored + Sec]))) &&
          ...);
}
static_assert(kSizeShift[kFirstStored] == kPlaceBits && kSizeShift[kLastStored + 1] <= 64 &&
              storedSizesFit(std::make_index_sequence<kLastStored - kFirstStored + 1>()));
inline size_t storedSize(uint64_t entry, size_t sec) {
  return static_cast<size_t>(entry >> kSizeShift[sec]) &
         ((size_t{1} << (kSizeShift[sec + 1] - kSizeShift[sec])) - 1);
}
constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;

// Room past a record that a whole-word store or load may touch.
constexpr size_t kPad = 8;
constexpr size_t kFirstChunk = 4096;
constexpr size_t kMaxChunk = size_t{256} << 10;
static_assert(kMaxRecord <= kFirstChunk && kMaxChunk <= (size_t{1} << kPlaceBits));

// The bytes of a number of each width, a byte each: 0, 1, 4 and 8.
constexpr uint32_t kWidthBytes = 0x08040100u;
inline size_t widthBytes(unsigned width) {
  static constexpr uint8_t kBytes[4] = {kWidthBytes & 0xFF, (kWidthBytes >> 8) & 0xFF,
                                        (kWidthBytes >> 16) & 0xFF, kWidthBytes >> 24};
  return kBytes[width];
}

// The width of `v`: 0 for 0, 1 when it fits a byte, 2 four bytes, else 3.
inline unsigned widthOf(int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  const unsigned wide = (u + 0x80 > 0xFF) + (u + 0x80000000u > 0xFFFFFFFFu);
  return v == 0 ? 0 : 1 + wide;
}

// A number is its low bytes (records are little-endian, as every machine
// the program runs on), read back sign-extended.
static_assert(std::endian::native == std::endian::little);

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The number of `width` at `p` (whose word may run past the record): its
// low bytes kept and sign-extended by a mask and a sign bit of the width.
inline int64_t numberAt(const char* p, unsigned width) {
  static constexpr uint64_t kMask[4] = {0, 0xFF, 0xFFFFFFFF, ~uint64_t{0}};
  static constexpr uint64_t kSign[4] = {0, 0x80, 0x80000000, 0};
  const uint64_t v = load64(p) & kMask[width];
  return static_cast<int64_t>((v ^ kSign[width]) - kSign[width]);
}

template <class T>
void setField(Event* e, uint16_t at, T v) {
  std::memcpy(reinterpret_cast<char*>(e) + at, &v, sizeof(T));
}
template <class T>
T getField(const Event& e, uint16_t at) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&e) + at, sizeof(T));
  return v;
}

// The four flags from Critical on as one byte: each flag's value bit,
// then its OK bit (bit i is the i-th of their eight bools).
inline uint8_t flagsOf(const Event& e) {
  return static_cast<uint8_t>(
      (getField<uint64_t>(e, offsetof(Event, Critical)) * 0x0102040810204080ull) >> 56);
}
// The eight bools of a flags byte, one a byte.
inline uint64_t flagBools(uint8_t b) {
  const uint64_t bits = (b * 0x0101010101010101ull) & 0x8040201008040201ull;
  return ((bits + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
}

// The fields of one record go to an event.
struct ToEvent {
  Event* e;
  const std::vector<BlockRef>* blocks;

  template <class T>
  void put(const SlotDef& d, T v) {
    setField(e, d.at, v);
  }
  void opt(const SlotDef& d, int64_t v, bool ok) { setField(e, d.at, OptInt{v, ok}); }
  void time(const base::Time& t) { e->Time = t; }
  void flags(uint8_t b) { setField(e, offsetof(Event, Critical), flagBools(b)); }
  void storage(bool has, int64_t index) {
    e->Storage = has ? (*blocks)[static_cast<size_t>(index)] : BlockRef();
  }
};

// The fields of one record go to row k of the columns.
struct ToColumns {
  Columns* c;
  size_t k;

  template <class T>
  void put(const SlotDef& d, T v) {
    std::memcpy(reinterpret_cast<char*>(c) + d.col + k * sizeof(T), &v, sizeof(T));
  }
  void opt(const SlotDef& d, int64_t v, bool ok) {
    std::memcpy(reinterpret_cast<char*>(c) + d.col + k * sizeof(int64_t), &v, sizeof(int64_t));
    reinterpret_cast<bool*>(reinterpret_cast<char*>(c) + d.ok)[k] = ok;
  }
  void time(const base::Time& t) { c->Time[k] = t; }
  void flags(uint8_t b) {
    Columns::Flags* f[] = {&c->Critical, &c->Glancing, &c->Crushing, &c->OffHand};
    for (int j = 0; j < 4; ++j) {
      f[j]->V[k] = (b >> (2 * j) & 1) != 0;
      f[j]->OK[k] = (b >> (2 * j + 1) & 1) != 0;
    }
  }
  void storage(bool, int64_t) {}
};

// One event being packed, into room for kMaxRecord + kPad bytes.
struct Packer {
  char* p;
  uint64_t present = 0;
  uint64_t widths = 0;
  bool whole = false;  // it has an absent number with a value: keep it whole
  std::vector<BlockRef>* blocks;
  const char* ends[kSections] = {};  // where each section packed ends

  // The sizes of the sections the index entry holds, in its fields.
  uint64_t sizes() const {
    uint64_t v = 0;
    for (size_t sec = kFirstStored; sec <= kLastStored; ++sec) {
      v |= static_cast<uint64_t>(ends[sec] - ends[sec - 1]) << kSizeShift[sec];
    }
    return v;
  }

  void number(uint64_t bit, int shift, int64_t v, bool has) {
    const unsigned w = widthOf(v);
    present |= has ? bit : 0;
    widths |= uint64_t{w} << shift;
    store64(p, static_cast<uint64_t>(v));
    p += widthBytes(w);
  }
  void handle(uint64_t bit, const void* h, bool has) {
    present |= has ? bit : 0;
    std::memcpy(p, &h, 8);
    p += has ? 8 : 0;
  }
  void byte(uint64_t bit, uint8_t b, bool has) {
    present |= has ? bit : 0;
    *p = static_cast<char>(b);
    p += has ? 1 : 0;
  }
};

// Packs slot S of `ev`, when it differs from an empty event's.
// (Inlined whole into each packing function, so that the packer's fields
// stay in registers.)
#define QV_INLINE [[gnu::always_inline]] inline

template <size_t S>
QV_INLINE void packSlot(const Event& ev, Packer& k) {
  constexpr SlotDef d = kSlots[S];
  constexpr uint64_t bit = uint64_t{1} << S;
  constexpr int shift = 2 * kLayout.number[S];
  if constexpr (d.kind == Slot::kTime) {
    const base::Time& t = ev.Time;
    if (t.SecondsSinceYear1() == 0 && t.Nanosecond() == 0 && t.OffsetMinutes() == 0) return;
    k.present |= bit;
    const int64_t sec = t.SecondsSinceYear1();
    const auto nsec = static_cast<int32_t>(t.Nanosecond());
    const auto off = static_cast<int16_t>(t.OffsetMinutes());
    std::memcpy(k.p, &sec, 8);
    std::memcpy(k.p + 8, &nsec, 4);
    std::memcpy(k.p + 12, &off, 2);
    k.p += kTimeBytes;
  } else if constexpr (d.kind == Slot::kInt) {
    const auto v = getField<int64_t>(ev, d.at);
    if (v != 0) k.number(bit, shift, v, true);
  } else if constexpr (d.kind == Slot::kU32) {
    const int64_t v = getField<uint32_t>(ev, d.at);
    if (v != 0) k.number(bit, shift, v, true);
  } else if constexpr (d.kind == Slot::kOpt) {
    const auto o = getField<OptInt>(ev, d.at);
    if (o.OK) {
      k.number(bit, shift, o.V, true);
    } else {
      k.whole |= o.V != 0;
    }
  } else if constexpr (d.kind == Slot::kText) {
    const char* h = getField<Text>(ev, d.at).data();
    if (h != Text().data()) k.handle(bit, h, true);
  } else if constexpr (d.kind == Slot::kPtr) {
    const auto* h = getField<const void*>(ev, d.at);
    if (h != nullptr) k.handle(bit, h, true);
  } else if constexpr (d.kind == Slot::kAdv) {
    if (ev.Adv != Advanced::None()) k.handle(bit, ev.Adv, true);
  } else if constexpr (d.kind == Slot::kKind) {
    if (ev.Kind != Kind::kUnknown) k.byte(bit, static_cast<uint8_t>(ev.Kind), true);
  } else if constexpr (d.kind == Slot::kFlags) {
    const uint8_t b = flagsOf(ev);
    if (b != 0) k.byte(bit, b, true);
  } else {
    static_assert(d.kind == Slot::kStorage);
    if (!ev.Storage) return;
    // Events of one block come one after the other.
    if (k.blocks->empty() || k.blocks->back().get() != ev.Storage.get()) {
      k.blocks->push_back(ev.Storage);
    }
    k.number(bit, shift, static_cast<int64_t>(k.blocks->size() - 1), true);
  }
}

template <size_t Sec, size_t... I>
QV_INLINE void packSection(const Event& ev, Packer& k, std::index_sequence<I...>) {
  (packSlot<kSectionStart[Sec] + I>(ev, k), ...);
  k.ends[Sec] = k.p;
}

// Every section but the storage's.
template <size_t... Sec>
QV_INLINE void packSections(const Event& ev, Packer& k, std::index_sequence<Sec...>) {
  (packSection<Sec>(ev, k, std::make_index_sequence<kSectionStart[Sec + 1] - kSectionStart[Sec]>()),
   ...);
}
constexpr size_t kStorageSection = kSections - 1;

// One record being read.
struct Reader {
  const char* rec;
  uint64_t entry;  // its index entry
  uint64_t present;
  uint64_t widths;
  const Advanced* none;  // Advanced::None()
};

// Gives slot S of the record at `*p` (or an empty event's field) to `out`.
template <size_t S, class Out>
inline void readSlot(const Reader& r, const char** p, Out& out) {
  constexpr SlotDef d = kSlots[S];
  const bool has = (r.present >> S) & 1;
  if constexpr (d.kind == Slot::kTime) {
    if (has) {
      int64_t sec;
      int32_t nsec;
      int16_t off;
      std::memcpy(&sec, *p, 8);
      std::memcpy(&nsec, *p + 8, 4);
      std::memcpy(&off, *p + 12, 2);
      *p += kTimeBytes;
      out.time(base::Time::FromRaw(sec, nsec, off));
    } else {
      out.time(base::Time());
    }
  } else if constexpr (isNumber(d.kind)) {
    // An absent number has width 0, so reads as 0.
    const auto w = static_cast<unsigned>((r.widths >> (2 * kLayout.number[S])) & 3);
    const int64_t v = numberAt(*p, w);
    *p += widthBytes(w);
    if constexpr (d.kind == Slot::kInt) {
      out.put(d, v);
    } else if constexpr (d.kind == Slot::kU32) {
      out.put(d, static_cast<uint32_t>(v));
    } else if constexpr (d.kind == Slot::kOpt) {
      out.opt(d, v, has);
    } else {
      out.storage(has, v);
    }
  } else if constexpr (isHandle(d.kind)) {
    const char* h;
    std::memcpy(&h, *p, 8);
    *p += has ? 8 : 0;
    if constexpr (d.kind == Slot::kText) {
      out.put(d, Text::FromRep(has ? h : Text().data()));
    } else if constexpr (d.kind == Slot::kPtr) {
      out.put(d, static_cast<const void*>(has ? h : nullptr));
    } else {
      out.put(d, has ? reinterpret_cast<const Advanced*>(h) : r.none);
    }
  } else {
    const auto b = static_cast<uint8_t>(has ? **p : 0);
    *p += has ? 1 : 0;
    if constexpr (d.kind == Slot::kKind) {
      out.put(d, static_cast<Kind>(b));
    } else {
      out.flags(b);
    }
  }
}

// The bytes slot S takes in the record.
template <size_t S>
inline size_t slotBytes(const Reader& r) {
  constexpr Slot kind = kSlots[S].kind;
  const size_t has = (r.present >> S) & 1;
  if constexpr (kind == Slot::kTime) {
    return has * kTimeBytes;
  } else if constexpr (isNumber(kind)) {
    return widthBytes(static_cast<unsigned>((r.widths >> (2 * kLayout.number[S])) & 3));
  } else if constexpr (isHandle(kind)) {
    return has * 8;
  } else {
    return has;
  }
}

template <size_t Sec, size_t... I>
inline size_t sectionBytes(const Reader& r, std::index_sequence<I...>) {
  return (slotBytes<kSectionStart[Sec] + I>(r) + ...);
}
template <size_t Sec>
inline size_t sectionBytes(const Reader& r) {
  return sectionBytes<Sec>(r,
                           std::make_index_sequence<kSectionStart[Sec + 1] - kSectionStart[Sec]>());
}

// Where section Sec of the record begins.
template <size_t Sec>
inline const char* sectionAt(const Reader& r) {
  if constexpr (Sec == 0) {
    return r.rec + 16;
  } else if constexpr (Sec < kFirstStored || Sec > kLastStored + 1) {
    return sectionAt<Sec - 1>(r) + sectionBytes<Sec - 1>(r);
  } else {
    size_t skip = 0;
    for (size_t sec = kFirstStored; sec < Sec; ++sec) skip += storedSize(r.entry, sec);
    return sectionAt<kFirstStored - 1>(r) + sectionBytes<kFirstStored - 1>(r) + skip;
  }
}

// Reads section Sec from `*p`, which points at its place or is null when
// the section before was not read. Leaves `*p` at the end of the section,
// where the next one begins.
template <size_t Sec, class Out, size_t... I>
inline void readSection(const Reader& r, const char** p, Out& out, std::index_sequence<I...>) {
  if (*p == nullptr) *p = sectionAt<Sec>(r);
  (readSlot<kSectionStart[Sec] + I>(r, p, out), ...);
}

// The sections asked for, in order; a section that follows one just read
// goes on from where that one ended.
template <class Out, size_t... Sec>
inline void readSections(const Reader& r, Parts parts, Out& out, std::index_sequence<Sec...>) {
  const char* p = nullptr;
  ((parts & (1u << Sec)
        ? readSection<Sec>(r, &p, out,
                           std::make_index_sequence<kSectionStart[Sec + 1] - kSectionStart[Sec]>())
        : void(p = nullptr)),
   ...);
}

// Gives slot S of a whole event to `out`, as a reader of its record would.
template <size_t S, class Out>
inline void copySlot(const Event& e, Out& out) {
  constexpr SlotDef d = kSlots[S];
  if constexpr (d.kind == Slot::kTime) {
    out.time(e.Time);
  } else if constexpr (d.kind == Slot::kInt) {
    out.put(d, getField<int64_t>(e, d.at));
  } else if constexpr (d.kind == Slot::kU32) {
    out.put(d, getField<uint32_t>(e, d.at));
  } else if constexpr (d.kind == Slot::kOpt) {
    const auto o = getField<OptInt>(e, d.at);
    out.opt(d, o.V, o.OK);
  } else if constexpr (d.kind == Slot::kText) {
    out.put(d, getField<Text>(e, d.at));
  } else if constexpr (d.kind == Slot::kPtr) {
    out.put(d, getField<const void*>(e, d.at));
  } else if constexpr (d.kind == Slot::kAdv) {
    out.put(d, e.Adv);
  } else if constexpr (d.kind == Slot::kKind) {
    out.put(d, e.Kind);
  } else if constexpr (d.kind == Slot::kFlags) {
    out.flags(flagsOf(e));
  } else {
    static_assert(d.kind == Slot::kStorage);
    if constexpr (std::is_same_v<Out, ToEvent>) out.e->Storage = e.Storage;
  }
}

template <size_t Sec, class Out, size_t... I>
inline void copySection(const Event& e, Out& out, std::index_sequence<I...>) {
  (copySlot<kSectionStart[Sec] + I>(e, out), ...);
}

template <class Out, size_t... Sec>
inline void copySections(const Event& e, Parts parts, Out& out, std::index_sequence<Sec...>) {
  ((parts & (1u << Sec)
        ? copySection<Sec>(e, out,
                           std::make_index_sequence<kSectionStart[Sec + 1] - kSectionStart[Sec]>())
        : void()),
   ...);
}

}  // namespace

Events::Events(const Events& o)
    : firsts_(o.firsts_), at_(o.at_), blocks_(o.blocks_), unpackable_(o.unpackable_) {
  chunks_.reserve(o.chunks_.size());
  for (const Chunk& c : o.chunks_) {
    Chunk copy{std::make_unique_for_overwrite<char[]>(c.room + kPad), c.size, c.room};
    std::memcpy(copy.data.get(), c.data.get(), c.size);
    chunks_.push_back(std::move(copy));
  }
}

Events& Events::operator=(const Events& o) {
  if (this != &o) *this = Events(o);
  return *this;
}

Events::~Events() = default;

void Events::push_back(const Event& ev) {
  char buf[kMaxRecord + kPad];
  Packer k{.p = buf + 16, .blocks = &blocks_};
  packSections(ev, k, std::make_index_sequence<kStorageSection>());
  if (k.whole) {
    // Kept whole (see the top of this file).
    const uint64_t index = unpackable_.size();
    unpackable_.push_back(ev);
    std::memcpy(buf, &kUnpackable, 8);
    std::memcpy(buf + 8, &index, 8);
    append(buf, 16, 0);
    return;
  }
  packSlot<kSlotCount - 1>(ev, k);
  std::memcpy(buf, &k.present, 8);
  std::memcpy(buf + 8, &k.widths, 8);
  append(buf, static_cast<size_t>(k.p - buf), k.sizes());
}

// Ahead of a list, every slot but the last, the storage, whose number is
// the block's place among the list's own: it is packed as the record is
// added, at the record's end. The packed bytes end with the sizes of the
// record's sections as its index entry holds them (8 bytes).
constexpr size_t kSizesBytes = 8;
static_assert(kMaxRecord + kSizesBytes + kPad <= Events::kMaxPacked);
static_assert(kSlots[kSlotCount - 1].kind == Slot::kStorage &&
              kSectionStart[kStorageSection] == kSlotCount - 1);

size_t Events::Pack(const Event& ev, char* out) {
  Packer k{.p = out + 16, .blocks = nullptr};
  packSections(ev, k, std::make_index_sequence<kStorageSection>());
  if (k.whole) return 0;
  std::memcpy(out, &k.present, 8);
  std::memcpy(out + 8, &k.widths, 8);
  const uint64_t sizes = k.sizes();
  std::memcpy(k.p, &sizes, kSizesBytes);
  return static_cast<size_t>(k.p - out) + kSizesBytes;
}

void Events::push_back(const Event& ev, std::string_view packed) {
  if (packed.empty()) {
    push_back(ev);
    return;
  }
  const size_t size = packed.size() - kSizesBytes;
  uint64_t sizes;
  std::memcpy(&sizes, packed.data() + size, kSizesBytes);
  char buf[kMaxRecord + kPad];
  std::memcpy(buf, packed.data(), size);
  Packer k{.p = buf + size, .blocks = &blocks_};
  std::memcpy(&k.present, buf, 8);
  std::memcpy(&k.widths, buf + 8, 8);
  packSlot<kSlotCount - 1>(ev, k);
  std::memcpy(buf, &k.present, 8);
  std::memcpy(buf + 8, &k.widths, 8);
  append(buf, static_cast<size_t>(k.p - buf), sizes);
}

void Events::append(const char* rec, size_t size, uint64_t sizes) {
  if (chunks_.empty() || chunks_.back().room - chunks_.back().size < size) {
    const size_t last = chunks_.empty() ? 0 : chunks_.back().room;
    const auto room = static_cast<uint32_t>(std::clamp(2 * last, kFirstChunk, kMaxChunk));
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(room + kPad), 0, room});
    firsts_.push_back(static_cast<uint32_t>(at_.size()));
  }
  Chunk& chunk = chunks_.back();
  at_.push_back(chunk.size | sizes);
  std::memcpy(chunk.data.get() + chunk.size, rec, size);
  chunk.size += static_cast<uint32_t>(size);
}

size_t Events::chunkOf(size_t i) const {
  return static_cast<size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), i) -
                             firsts_.begin()) -
         1;
}

void Events::Read(size_t i, Parts parts, Event* out) const {
  const uint64_t entry = at_[i];
  Reader r{.rec = chunks_[chunkOf(i)].data.get() + (entry & kPlaceMask),
           .entry = entry,
           .none = Advanced::None()};
  std::memcpy(&r.present, r.rec, 8);
  std::memcpy(&r.widths, r.rec + 8, 8);
  ToEvent to{out, &blocks_};
  if (r.present & kUnpackable) {
    copySections(unpackable_[r.widths], parts, to, std::make_index_sequence<kSections>());
    return;
  }
  readSections(r, parts, to, std::make_index_sequence<kSections>());
}

namespace {

// A record that reads as an empty event: the place of one kept whole.
alignas(8) constexpr char kEmptyRecord[16 + kPad] = {};

// The records of a run of rows, as the columns read them, and where each
// row's last section read ended: a section at a time for all the rows, so
// that the loop over them knows its slots.
struct Records {
  const char* rec[Columns::kRows];
  uint64_t entry[Columns::kRows];
  uint64_t present[Columns::kRows];
  uint64_t widths[Columns::kRows];
  const char* end[Columns::kRows];
  size_t n = 0;
  const Advanced* none = nullptr;
};

// Section Sec of the records into rows 0 .. n of `out`; `follows`: the
// section before was the last one read.
template <size_t Sec, size_t... I>
void readRows(Records& rs, bool follows, Columns* out, std::index_sequence<I...>) {
  for (size_t k = 0; k < rs.n; ++k) {
    const Reader r{rs.rec[k], rs.entry[k], rs.present[k], rs.widths[k], rs.none};
    const char* p = follows ? rs.end[k] : sectionAt<Sec>(r);
    ToColumns to{out, k};
    (readSlot<kSectionStart[Sec] + I>(r, &p, to), ...);
    rs.end[k] = p;
  }
}

template <size_t... Sec>
void readAllRows(Records& rs, Parts parts, Columns* out, std::index_sequence<Sec...>) {
  ((parts & (1u << Sec)
        ? readRows<Sec>(rs, ((parts << 1) >> Sec & 1) != 0, out,
                        std::make_index_sequence<kSectionStart[Sec + 1] - kSectionStart[Sec]>())
        : void()),
   ...);
}

}  // namespace

void Events::ReadColumns(std::span<const uint32_t> rows, Parts parts, Columns* out) const {
  Records rs;
  rs.n = rows.size();
  rs.none = Advanced::None();
  if (rs.n == 0) return;
  parts &= ~kStorage;
  // Rows mostly ascend: the chunk of the row before is looked at first.
  bool whole = false;
  size_t chunk = chunkOf(rows[0]);
  size_t first = firsts_[chunk];
  size_t end = chunk + 1 < firsts_.size() ? firsts_[chunk + 1] : at_.size();
  for (size_t k = 0; k < rs.n; ++k) {
    const size_t i = rows[k];
    if (i < first || i >= end) {
      chunk = chunkOf(i);
      first = firsts_[chunk];
      end = chunk + 1 < firsts_.size() ? firsts_[chunk + 1] : at_.size();
    }
    rs.entry[k] = at_[i];
    rs.rec[k] = chunks_[chunk].data.get() + (rs.entry[k] & kPlaceMask);
    std::memcpy(&rs.present[k], rs.rec[k], 8);
    std::memcpy(&rs.widths[k], rs.rec[k] + 8, 8);
    if (rs.present[k] & kUnpackable) {  // read as empty here, then whole
      rs.rec[k] = kEmptyRecord;
      rs.entry[k] = rs.present[k] = rs.widths[k] = 0;
      whole = true;
    }
  }
  // Many parts go a row at a time, each one's section read from where the
  // one before ended; a few, a part at a time for all the rows.
  if (std::popcount(parts) >= 5) {
    for (size_t k = 0; k < rs.n; ++k) {
      const Reader r{rs.rec[k], rs.entry[k], rs.present[k], rs.widths[k], rs.none};
      ToColumns to{out, k};
      readSections(r, parts, to, std::make_index_sequence<kSections>());
    }
  } else {
    readAllRows(rs, parts, out, std::make_index_sequence<kSections>());
  }
  if (!whole) return;
  for (size_t k = 0; k < rs.n; ++k) {
    if (rs.rec[k] != kEmptyRecord) continue;
    uint64_t header[2];
    std::memcpy(header, chunks_[chunkOf(rows[k])].data.get() + (at_[rows[k]] & kPlaceMask), 16);
    ToColumns to{out, k};
    copySections(unpackable_[header[1]], parts, to, std::make_index_sequence<kSections>());
  }
}

size_t Events::Bytes() const {
  size_t n = at_.capacity() * sizeof(uint64_t) + firsts_.capacity() * sizeof(uint32_t) +
             blocks_.capacity() * sizeof(BlockRef) + unpackable_.capacity() * sizeof(Event) +
             chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& c : chunks_) n += c.room + kPad;
  return n;
}

void Events::clear() {
  std::vector<Chunk>().swap(chunks_);
  std::vector<uint32_t>().swap(firsts_);
  std::vector<uint64_t>().swap(at_);
  std::vector<BlockRef>().swap(blocks_);
  std::vector<Event>().swap(unpackable_);
}

void EventsView::ReadColumns(std::span<const uint32_t> rows, Parts parts, Columns* out) const {
  if (list_ != nullptr) {
    list_->ReadColumns(rows, parts, out);
    return;
  }
  parts &= ~kStorage;
  for (size_t k = 0; k < rows.size(); ++k) {
    ToColumns to{out, k};
    copySections(flat_[rows[k]], parts, to, std::make_index_sequence<kSections>());
  }
}

}  // namespace qv::event
