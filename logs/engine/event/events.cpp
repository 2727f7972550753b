// The packed event record.
//
// A record is a 16-byte header and the fields that differ from an empty
// event's, in the order of the slot table below. The header's first word
// has a bit a slot (set: the field is in the record); its second word has
// two bits for each number slot saying how many bytes its value takes
// (0, 1, 4 or 8; a zero takes none). Texts and pointers are the 8-byte
// handles themselves, the time 14 bytes, the kind and the four flags one
// byte each. The slots fall into sections, one per part of `Parts`, so a
// reader finds a section's place from the header alone (popcounts) and
// unpacks only the sections it asks for.
//
// One case cannot be packed this way: an optional number marked absent
// that still has a value (the decoder never makes one). Such an event is
// kept whole in a side list; its record is a header with the top bit set
// and the side list's index in the second word.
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
static_assert(std::is_trivially_copyable_v<Text> && std::is_trivially_copyable_v<OptInt> &&
              std::is_trivially_copyable_v<OptBool>);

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
  uint16_t at;  // offset in Event
};

constexpr uint16_t at(size_t offset) { return static_cast<uint16_t>(offset); }

constexpr SlotDef kSlots[] = {
    // kHead
    {Slot::kTime, at(offsetof(Event, Time))},
    {Slot::kInt, at(offsetof(Event, Offset))},
    {Slot::kInt, at(offsetof(Event, Line))},
    {Slot::kText, at(offsetof(Event, Name))},
    {Slot::kKind, at(offsetof(Event, Kind))},
    {Slot::kFlags, at(offsetof(Event, Critical))},
    // kUnits
    {Slot::kText, at(offsetof(Event, Source.GUID))},
    {Slot::kText, at(offsetof(Event, Source.Name))},
    {Slot::kU32, at(offsetof(Event, Source.Flags))},
    {Slot::kU32, at(offsetof(Event, Source.Raid))},
    {Slot::kText, at(offsetof(Event, Dest.GUID))},
    {Slot::kText, at(offsetof(Event, Dest.Name))},
    {Slot::kU32, at(offsetof(Event, Dest.Flags))},
    {Slot::kU32, at(offsetof(Event, Dest.Raid))},
    // kSpells
    {Slot::kInt, at(offsetof(Event, Spell.ID))},
    {Slot::kText, at(offsetof(Event, Spell.Name))},
    {Slot::kInt, at(offsetof(Event, Spell.School))},
    {Slot::kText, at(offsetof(Event, ExtraUnit.GUID))},
    {Slot::kText, at(offsetof(Event, ExtraUnit.Name))},
    {Slot::kU32, at(offsetof(Event, ExtraUnit.Flags))},
    {Slot::kU32, at(offsetof(Event, ExtraUnit.Raid))},
    {Slot::kInt, at(offsetof(Event, ExtraSpell.ID))},
    {Slot::kText, at(offsetof(Event, ExtraSpell.Name))},
    {Slot::kInt, at(offsetof(Event, ExtraSpell.School))},
    // kAmounts
    {Slot::kOpt, at(offsetof(Event, Amount))},
    {Slot::kOpt, at(offsetof(Event, BaseAmount))},
    {Slot::kOpt, at(offsetof(Event, Overkill))},
    {Slot::kOpt, at(offsetof(Event, School))},
    {Slot::kOpt, at(offsetof(Event, Resisted))},
    {Slot::kOpt, at(offsetof(Event, Blocked))},
    {Slot::kOpt, at(offsetof(Event, Absorbed))},
    {Slot::kOpt, at(offsetof(Event, Overheal))},
    {Slot::kOpt, at(offsetof(Event, Total))},
    {Slot::kOpt, at(offsetof(Event, Stacks))},
    {Slot::kOpt, at(offsetof(Event, PowerType))},
    {Slot::kOpt, at(offsetof(Event, MaxPower))},
    {Slot::kOpt, at(offsetof(Event, OverEnergize))},
    {Slot::kOpt, at(offsetof(Event, ItemID))},
    // kTypes
    {Slot::kText, at(offsetof(Event, MissType))},
    {Slot::kText, at(offsetof(Event, AuraType))},
    {Slot::kText, at(offsetof(Event, FailedType))},
    {Slot::kText, at(offsetof(Event, EnvType))},
    {Slot::kText, at(offsetof(Event, ItemName))},
    {Slot::kText, at(offsetof(Event, Scope))},
    {Slot::kText, at(offsetof(Event, Supporter))},
    // kPayloads
    {Slot::kAdv, at(offsetof(Event, Adv))},
    {Slot::kPtr, at(offsetof(Event, Encounter))},
    {Slot::kPtr, at(offsetof(Event, Zone))},
    {Slot::kPtr, at(offsetof(Event, Combatant))},
    {Slot::kText, at(offsetof(Event, Raw))},
    {Slot::kText, at(offsetof(Event, Error))},
    // kStorage
    {Slot::kStorage, at(offsetof(Event, Storage))},
};
constexpr size_t kSlotCount = std::size(kSlots);
// The first slot of each section, in the bit order of `Parts`, and the end.
constexpr size_t kSectionStart[] = {0, 6, 14, 24, 38, 45, 51, kSlotCount};
constexpr size_t kSections = std::size(kSectionStart) - 1;
static_assert(kAllParts == (1u << kSections) - 1);
static_assert(offsetof(Event, OffHand) == offsetof(Event, Critical) + 3 * sizeof(OptBool));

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
constexpr size_t kFirstChunk = 4096;
constexpr size_t kMaxChunk = size_t{256} << 10;
static_assert(kMaxRecord <= kFirstChunk);

constexpr uint8_t kWidthBytes[4] = {0, 1, 4, 8};

int widthOf(int64_t v) {
  if (v == 0) return 0;
  if (v >= -128 && v <= 127) return 1;
  if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
    return 2;
  }
  return 3;
}

// A number is its low bytes (records are little-endian, as every machine
// the program runs on), read back sign-extended. Writing takes 8 bytes of
// room whatever the width: a record buffer has room for 8 a number.
static_assert(std::endian::native == std::endian::little);

void putNumber(char** p, int64_t v, int width) {
  std::memcpy(*p, &v, 8);
  *p += kWidthBytes[width];
}

int64_t getNumber(const char** p, int width) {
  int64_t v = 0;
  if (width == 1) {
    int8_t b;
    std::memcpy(&b, *p, 1);
    v = b;
  } else if (width == 2) {
    int32_t w;
    std::memcpy(&w, *p, 4);
    v = w;
  } else if (width == 3) {
    std::memcpy(&v, *p, 8);
  }
  *p += kWidthBytes[width];
  return v;
}

template <class T>
void put(char** p, const T& v) {
  std::memcpy(*p, &v, sizeof(T));
  *p += sizeof(T);
}
template <class T>
T get(const char** p) {
  T v;
  std::memcpy(&v, *p, sizeof(T));
  *p += sizeof(T);
  return v;
}

template <class T>
const T& field(const Event& e, uint16_t at) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&e) + at);
}
template <class T>
T& field(Event* e, uint16_t at) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(e) + at);
}

// The flags byte: for each of the four flags its value bit, then its OK bit.
uint8_t flagsOf(const Event& e) {
  const OptBool* f = &e.Critical;
  uint8_t b = 0;
  for (int j = 0; j < 4; ++j) {
    b |= static_cast<uint8_t>((f[j].V ? 1 : 0) << (2 * j));
    b |= static_cast<uint8_t>((f[j].OK ? 1 : 0) << (2 * j + 1));
  }
  return b;
}
void setFlags(Event* e, uint8_t b) {
  OptBool* f = &e->Critical;
  for (int j = 0; j < 4; ++j) {
    f[j].V = (b >> (2 * j) & 1) != 0;
    f[j].OK = (b >> (2 * j + 1) & 1) != 0;
  }
}

// The section's fields copied from an event kept whole.
void copySection(const Event& from, size_t sec, Event* to) {
  for (size_t s = kSectionStart[sec]; s < kSectionStart[sec + 1]; ++s) {
    const SlotDef& d = kSlots[s];
    switch (d.kind) {
      case Slot::kTime:
        to->Time = from.Time;
        break;
      case Slot::kInt:
        field<int64_t>(to, d.at) = field<int64_t>(from, d.at);
        break;
      case Slot::kU32:
        field<uint32_t>(to, d.at) = field<uint32_t>(from, d.at);
        break;
      case Slot::kOpt:
        field<OptInt>(to, d.at) = field<OptInt>(from, d.at);
        break;
      case Slot::kText:
        field<Text>(to, d.at) = field<Text>(from, d.at);
        break;
      case Slot::kPtr:
      case Slot::kAdv:
        field<const void*>(to, d.at) = field<const void*>(from, d.at);
        break;
      case Slot::kKind:
        to->Kind = from.Kind;
        break;
      case Slot::kFlags:
        setFlags(to, flagsOf(from));
        break;
      case Slot::kStorage:
        to->Storage = from.Storage;
        break;
    }
  }
}

// One event being packed.
struct Packer {
  char* p;
  uint64_t present = 0;
  uint64_t widths = 0;
  bool whole = false;  // it has an absent number with a value: keep it whole
  std::vector<BlockRef>* blocks;

  void number(uint64_t bit, int shift, int64_t v) {
    const int w = widthOf(v);
    present |= bit;
    widths |= uint64_t(w) << shift;
    putNumber(&p, v, w);
  }
};

// Packs slot S of `ev`, when it differs from an empty event's.
template <size_t S>
inline void packSlot(const Event& ev, Packer& k) {
  constexpr SlotDef d = kSlots[S];
  constexpr uint64_t bit = uint64_t{1} << S;
  constexpr int shift = 2 * kLayout.number[S];
  if constexpr (d.kind == Slot::kTime) {
    const base::Time& t = ev.Time;
    if (t.SecondsSinceYear1() == 0 && t.Nanosecond() == 0 && t.OffsetMinutes() == 0) return;
    k.present |= bit;
    put(&k.p, t.SecondsSinceYear1());
    put(&k.p, static_cast<int32_t>(t.Nanosecond()));
    put(&k.p, static_cast<int16_t>(t.OffsetMinutes()));
  } else if constexpr (d.kind == Slot::kInt) {
    if (const int64_t v = field<int64_t>(ev, d.at); v != 0) k.number(bit, shift, v);
  } else if constexpr (d.kind == Slot::kU32) {
    if (const uint32_t v = field<uint32_t>(ev, d.at); v != 0) k.number(bit, shift, int64_t{v});
  } else if constexpr (d.kind == Slot::kOpt) {
    const OptInt o = field<OptInt>(ev, d.at);
    if (o.OK) {
      k.number(bit, shift, o.V);
    } else if (o.V != 0) {
      k.whole = true;
    }
  } else if constexpr (d.kind == Slot::kText) {
    const char* h = field<Text>(ev, d.at).data();
    if (h == Text().data()) return;
    k.present |= bit;
    put(&k.p, h);
  } else if constexpr (d.kind == Slot::kPtr || d.kind == Slot::kAdv) {
    const void* h = field<const void*>(ev, d.at);
    if constexpr (d.kind == Slot::kPtr) {
      if (h == nullptr) return;
    } else {
      if (h == Advanced::None()) return;
    }
    k.present |= bit;
    put(&k.p, h);
  } else if constexpr (d.kind == Slot::kKind) {
    if (ev.Kind == Kind::kUnknown) return;
    k.present |= bit;
    put(&k.p, static_cast<uint8_t>(ev.Kind));
  } else if constexpr (d.kind == Slot::kFlags) {
    const uint8_t b = flagsOf(ev);
    if (b == 0) return;
    k.present |= bit;
    put(&k.p, b);
  } else {
    static_assert(d.kind == Slot::kStorage);
    if (!ev.Storage) return;
    // Events of one block come one after the other.
    if (k.blocks->empty() || k.blocks->back().get() != ev.Storage.get()) {
      k.blocks->push_back(ev.Storage);
    }
    k.number(bit, shift, static_cast<int64_t>(k.blocks->size() - 1));
  }
}

template <size_t... S>
inline void packSlots(const Event& ev, Packer& k, std::index_sequence<S...>) {
  (packSlot<S>(ev, k), ...);
}

// One record being read.
struct Reader {
  const char* rec;
  uint64_t present;
  uint64_t widths;
  const std::vector<BlockRef>* blocks;
};

// Sets slot S of `*out` from the record at `*p` (or to an empty event's).
template <size_t S>
inline void readSlot(const Reader& r, const char** p, Event* out) {
  constexpr SlotDef d = kSlots[S];
  const bool has = (r.present >> S) & 1;
  const int width = static_cast<int>((r.widths >> (2 * kLayout.number[S])) & 3);
  if constexpr (d.kind == Slot::kTime) {
    if (has) {
      const auto sec = get<int64_t>(p);
      const auto nsec = get<int32_t>(p);
      const auto off = get<int16_t>(p);
      out->Time = base::Time::FromRaw(sec, nsec, off);
    } else {
      out->Time = base::Time();
    }
  } else if constexpr (d.kind == Slot::kInt) {
    field<int64_t>(out, d.at) = has ? getNumber(p, width) : 0;
  } else if constexpr (d.kind == Slot::kU32) {
    field<uint32_t>(out, d.at) = has ? static_cast<uint32_t>(getNumber(p, width)) : 0;
  } else if constexpr (d.kind == Slot::kOpt) {
    field<OptInt>(out, d.at) = has ? OptInt{getNumber(p, width), true} : OptInt{};
  } else if constexpr (d.kind == Slot::kText) {
    field<Text>(out, d.at) = has ? Text::FromRep(get<const char*>(p)) : Text();
  } else if constexpr (d.kind == Slot::kPtr) {
    field<const void*>(out, d.at) = has ? get<const void*>(p) : nullptr;
  } else if constexpr (d.kind == Slot::kAdv) {
    out->Adv = has ? static_cast<const Advanced*>(get<const void*>(p)) : Advanced::None();
  } else if constexpr (d.kind == Slot::kKind) {
    out->Kind = has ? static_cast<Kind>(get<uint8_t>(p)) : Kind::kUnknown;
  } else if constexpr (d.kind == Slot::kFlags) {
    setFlags(out, has ? get<uint8_t>(p) : 0);
  } else {
    static_assert(d.kind == Slot::kStorage);
    if (has) {
      out->Storage = (*r.blocks)[static_cast<size_t>(getNumber(p, width))];
    } else {
      out->Storage = BlockRef();
    }
  }
}

// The bits set in `x`, without the call that std::popcount becomes where
// the target may lack the instruction.
inline size_t bits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<size_t>((x * 0x0101010101010101u) >> 56);
}

// Reads section Sec from `*p`, which points at its place or is null: its
// place is then the bytes of the fields before it. Leaves `*p` at the end
// of the section, where the next one begins.
template <size_t Sec, size_t... I>
inline void readSection(const Reader& r, const char** p, Event* out, std::index_sequence<I...>) {
  if (*p == nullptr) {
    constexpr uint64_t kLow = 0x5555555555555555u;
    const uint64_t below = r.present & kLayout.below[Sec];
    const uint64_t w = r.widths & kLayout.numbersBelow[Sec];
    const uint64_t lo = w & kLow, hi = (w >> 1) & kLow;
    const size_t skip = 8 * bits(below & kLayout.handles) + bits(below & kLayout.bytes) +
                        ((below & kLayout.time) ? kTimeBytes : 0) + bits(lo & ~hi) +
                        4 * bits(hi & ~lo) + 8 * bits(lo & hi);
    *p = r.rec + 16 + skip;
  }
  (readSlot<kSectionStart[Sec] + I>(r, p, out), ...);
}

// The sections asked for, in order; a section that follows one just read
// goes on from where that one ended.
template <size_t... Sec>
inline void readSections(const Reader& r, Parts parts, Event* out, std::index_sequence<Sec...>) {
  const char* p = nullptr;
  ((parts & (1u << Sec)
        ? readSection<Sec>(r, &p, out,
                           std::make_index_sequence<kSectionStart[Sec + 1] - kSectionStart[Sec]>())
        : void(p = nullptr)),
   ...);
}

}  // namespace

void Events::push_back(const Event& ev) {
  char buf[kMaxRecord];
  Packer k{.p = buf + 16, .blocks = &blocks_};
  packSlots(ev, k, std::make_index_sequence<kSlotCount>());
  if (k.whole) {
    // Kept whole (see the top of this file).
    const uint64_t index = unpackable_.size();
    unpackable_.push_back(ev);
    std::memcpy(buf, &kUnpackable, 8);
    std::memcpy(buf + 8, &index, 8);
    append(buf, 16);
    return;
  }
  std::memcpy(buf, &k.present, 8);
  std::memcpy(buf + 8, &k.widths, 8);
  append(buf, static_cast<size_t>(k.p - buf));
}

// Ahead of a list, every slot but the last, the storage, whose number is
// the block's place among the list's own: it is packed as the record is
// added, at the record's end.
static_assert(kMaxRecord <= Events::kMaxPacked);
constexpr size_t kStorageSlot = kSlotCount - 1;
static_assert(kSlots[kStorageSlot].kind == Slot::kStorage);

size_t Events::Pack(const Event& ev, char* out) {
  Packer k{.p = out + 16, .blocks = nullptr};
  packSlots(ev, k, std::make_index_sequence<kStorageSlot>());
  if (k.whole) return 0;
  std::memcpy(out, &k.present, 8);
  std::memcpy(out + 8, &k.widths, 8);
  return static_cast<size_t>(k.p - out);
}

void Events::push_back(const Event& ev, std::string_view packed) {
  if (packed.empty()) {
    push_back(ev);
    return;
  }
  char buf[kMaxRecord];
  std::memcpy(buf, packed.data(), packed.size());
  Packer k{.p = buf + packed.size(), .blocks = &blocks_};
  std::memcpy(&k.present, buf, 8);
  std::memcpy(&k.widths, buf + 8, 8);
  packSlot<kStorageSlot>(ev, k);
  std::memcpy(buf, &k.present, 8);
  std::memcpy(buf + 8, &k.widths, 8);
  append(buf, static_cast<size_t>(k.p - buf));
}

void Events::append(const char* rec, size_t size) {
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < size) {
    const size_t last = chunks_.empty() ? 0 : chunks_.back().capacity();
    chunks_.emplace_back();
    chunks_.back().reserve(std::clamp(2 * last, kFirstChunk, kMaxChunk));
  }
  std::string& chunk = chunks_.back();
  at_.push_back((uint64_t(chunks_.size() - 1) << 32) | chunk.size());
  chunk.append(rec, size);
}

void Events::Read(size_t i, Parts parts, Event* out) const {
  const uint64_t where = at_[i];
  Reader r{.rec = chunks_[where >> 32].data() + (where & 0xffffffffu), .blocks = &blocks_};
  std::memcpy(&r.present, r.rec, 8);
  std::memcpy(&r.widths, r.rec + 8, 8);
  if (r.present & kUnpackable) {
    const Event& whole = unpackable_[r.widths];
    for (size_t sec = 0; sec < kSections; ++sec) {
      if (parts & (1u << sec)) copySection(whole, sec, out);
    }
    return;
  }
  readSections(r, parts, out, std::make_index_sequence<kSections>());
}

size_t Events::Bytes() const {
  size_t n = at_.capacity() * sizeof(uint64_t) + blocks_.capacity() * sizeof(BlockRef) +
             unpackable_.capacity() * sizeof(Event);
  for (const std::string& c : chunks_) n += c.capacity();
  return n;
}

void Events::clear() {
  std::vector<std::string>().swap(chunks_);
  std::vector<uint64_t>().swap(at_);
  std::vector<BlockRef>().swap(blocks_);
  std::vector<Event>().swap(unpackable_);
}

}  // namespace qv::event
