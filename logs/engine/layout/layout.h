// Log layouts: the field map of one combat-log format (which event names
// exist, how many params each kind of line carries, whether an advanced-
// logging block stands inside the line, what timestamps look like, where the
// fields of COMBATANT_INFO lie), the three built-in layouts, the
// COMBAT_LOG_VERSION header, timestamps and the inference of a layout from
// the lines of a log without a header.
//
//   std::optional<layout::Header> h = layout::ParseHeader(line);
//   std::optional<layout::Layout> l = h ? layout::Lookup(*h) : std::nullopt;
//   layout::SplitName s = l->Split(line.Params[0]);
//   bool ok = l->Widths(s.Prefix, s.Suffix).Contains(line.Params.size());
//
// The built-in layouts are built once and only read; every `Layout` value
// shares their tables (copies are cheap). All functions here are pure.
//
// May use: base, lexer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::layout {

// An immutable map from text to V, shared between copies; iterates in
// ascending byte order of its keys. `Mutable` detaches a copy to change it.
template <class V>
class Table {
 public:
  using Map = std::map<std::string, V, std::less<>>;
  using const_iterator = typename Map::const_iterator;

  Table() = default;
  Table(std::initializer_list<typename Map::value_type> rows) : map_(std::make_shared<Map>(rows)) {}
  explicit Table(Map map) : map_(std::make_shared<Map>(std::move(map))) {}

  // The row of `key`, or null. Valid while this table (or a copy) lives.
  const V* Find(std::string_view key) const {
    if (!map_) return nullptr;
    auto it = map_->find(key);
    return it == map_->end() ? nullptr : &it->second;
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  size_t size() const { return map_ ? map_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Map& map() const { return map_ ? *map_ : empty_(); }
  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }

  // The map to change; other copies keep the rows they had. The reference
  // is valid until this table is copied or assigned.
  Map& Mutable() {
    if (!map_ || map_.use_count() > 1) {
      map_ = std::make_shared<Map>(map_ ? *map_ : Map());
    }
    return *map_;
  }

  friend bool operator==(const Table& a, const Table& b) { return a.map() == b.map(); }

 private:
  static const Map& empty_() {
    static const Map empty;
    return empty;
  }
  std::shared_ptr<Map> map_;  // never changed while shared
};

// The shape of an event-name suffix.
struct Suffix {
  int64_t Params = 0;       // params of the suffix proper
  bool Advanced = false;    // the advanced block stands before them
  int64_t AbsorbExtra = 0;  // a longer form with this many more params
  bool OffHand = false;     // a form with a trailing off-hand flag
  bool BaseAmount = false;  // damage params include the base amount (10)
  bool HealedToHP = false;  // heal params include one more (5)
  bool Tag = false;         // every form also with a trailing scope tag
  bool MissAmount = false;  // a form with one more param
  bool AuraExtra = false;   // an aura suffix also allows two more params

  friend bool operator==(const Suffix&, const Suffix&) = default;
};

// An event outside the prefix/suffix scheme: its allowed param counts.
struct Special {
  std::vector<int64_t> Widths;  // ascending

  bool Accepts(int64_t count) const;
  friend bool operator==(const Special&, const Special&) = default;
};

// Where the fields of COMBATANT_INFO lie (param index 0 is the event name).
struct Combatant {
  bool Present = false;
  int64_t Params = 0;
  int64_t SpecIndex = 0;
  int64_t TalentIndex = 0;
  int64_t PvPTalentIndex = 0;
  int64_t BorrowIndex = 0;  // 0 = none
  int64_t GearIndex = 0;
  int64_t AuraIndex = 0;
  Table<int64_t> StatIndex;  // stat name to its param index
  bool TalentsAreSpellIDs = false;

  friend bool operator==(const Combatant&, const Combatant&) = default;
};

// A parsed COMBAT_LOG_VERSION line.
struct Header {
  int64_t Version = 0;
  bool Advanced = false;
  std::string Build;
  int64_t ProjectID = 0;
  int64_t Fields = 0;  // the line's param count

  friend bool operator==(const Header&, const Header&) = default;
};

// An event name cut into prefix and suffix; views into the name.
struct SplitName {
  std::string_view Prefix;
  std::string_view Suffix;
  bool Known = false;  // the suffix is a key of `Suffixes`
};

// A short ascending list of allowed param counts. It either views a list
// kept by the layout (valid while the layout lives) or holds its values
// inline; copying it is cheap and allocates nothing.
class WidthList {
 public:
  static constexpr size_t kInline = 32;

  WidthList() = default;
  explicit WidthList(std::span<const int64_t> shared)
      : view_(shared.data()), size_(shared.size()) {}
  WidthList(const WidthList& o) { *this = o; }
  WidthList& operator=(const WidthList& o);

  const int64_t* begin() const { return data(); }
  const int64_t* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int64_t operator[](size_t i) const { return data()[i]; }
  bool Contains(int64_t count) const;
  std::vector<int64_t> ToVector() const { return {begin(), end()}; }

  // Adds a value to an inline list (ignored once kInline values are held).
  void Push(int64_t v);
  // Sorts an inline list ascending and removes duplicates.
  void SortUnique();

  friend bool operator==(const WidthList& a, const WidthList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  const int64_t* data() const { return view_ ? view_ : inline_.data(); }
  const int64_t* view_ = nullptr;
  size_t size_ = 0;
  std::array<int64_t, kInline> inline_{};
};

// A timestamp read by `ParseStamp`.
struct Stamp {
  base::Time time;
  bool rolled = false;  // one year was added (the log passed New Year)
};

struct WidthCache;  // private: prefix plus suffix to the computed counts

// The field map of one combat-log format. The JSON of the saved session
// state writes the public fields under these very names, in this order.
struct Layout {
  std::string Name;
  int64_t Version = 0;      // the COMBAT_LOG_VERSION it serves; 0 = none
  int64_t ProjectID = 0;    // the PROJECT_ID it serves; 0 = any
  int64_t Advanced = 0;     // params of the advanced block; 0 = no block
  bool StampYear = false;   // month/day/year
  bool StampZone = false;   // a UTC offset may follow the clock
  Table<int64_t> Prefixes;  // prefix to the params it adds
  Table<layout::Suffix> Suffixes;
  Table<layout::Special> Specials;
  layout::Combatant Combatant;
  bool Verified = false;
  Table<std::vector<int64_t>> WidthOverrides;  // whole name to its counts

  // Cuts an event name: the longest prefix whose remainder is a known
  // suffix (Known true); else the longest prefix at all (Known false); else
  // two empty views. The views point into `name`.
  SplitName Split(std::string_view name) const;

  // The base param count: the prefix's params + 9 (the event name and the
  // eight unit params) + the block when the suffix carries it and
  // `Advanced` > 0 + the suffix's params. Unknown prefix or suffix count 0.
  int64_t Width(std::string_view prefix, std::string_view suffix) const;

  // The ascending allowed param counts of the event prefix + suffix, from
  // the width cache when the layout has one. A layout with `Advanced` 0
  // whose name is that of a built-in layout also allows, for a suffix that
  // carries the block, the counts with that built-in layout's block (the
  // game writes the block zero-filled when advanced logging is off).
  // Allocates nothing; a list viewing the cache is valid while the layout
  // (or a copy) lives.
  WidthList Widths(std::string_view prefix, std::string_view suffix) const;

  // The number of block params that a line of `count` params of this event
  // carries although the layout reads no block (`Advanced` 0, see
  // `Widths`); the decoder skips them. 0 when the count implies no block.
  int64_t SkippedBlock(std::string_view prefix, std::string_view suffix, int64_t count) const;

  // The advanced block of the built-in layout named `Name`; 0 for any other
  // name.
  int64_t BuiltinBlock() const;

  // The description that reads a COMBATANT_INFO line of `count` params:
  // `Combatant` when its `Params` is `count`; retail-v22 also reads the
  // 33-param form with `Combatant33()`. Null for any other count. The
  // pointer is valid while this layout lives.
  const layout::Combatant* CombatantFor(int64_t count) const;

  // Reads a line's timestamp text after `previous` (the previous line's
  // time; the zero time when there is none), following `StampYear` and
  // `StampZone`. Without a year the previous time's year is taken, and one
  // year is added (`rolled`) when the time would fall more than 180 days
  // before `previous`. Errors: the "layout: ..." texts of a malformed stamp.
  base::Result<layout::Stamp> ParseStamp(std::string_view text, const base::Time& previous) const;

  // Computes the width cache for every pair of a prefix and a suffix of
  // this layout (replacing any it has), or drops it. A layout without a
  // cache computes its counts on each call.
  void BuildWidthCache();
  void DropWidthCache() { widthCache_.reset(); }
  bool HasWidthCache() const { return widthCache_ != nullptr; }

 private:
  std::shared_ptr<const WidthCache> widthCache_;
};

// Fresh copies of the built-in layouts (the retail ones with a width cache).
Layout RetailV22();
Layout RetailV16();
Layout ClassicWiki();

// The COMBATANT_INFO of 33 params that the game wrote from 10.0 to 11.2
// (before the 34-param form of 12.x): the spec at 24, talents 25 (not
// spell ids), PvP talents 26, no borrowed power, gear 27, auras 28, and
// the stat indexes of retail-v16.
Combatant Combatant33();

// The built-in layouts in their order: retail-v22, retail-v16, classic-wiki.
std::vector<Layout> Rows();

// The header of a COMBAT_LOG_VERSION line, or nullopt when the line's first
// param is not exactly "COMBAT_LOG_VERSION".
std::optional<Header> ParseHeader(const lexer::Line& line);

// The built-in layout that serves `header` (the first with a non-zero
// `Version` equal to the header's and a `ProjectID` that is 0, or equal to
// the header's, or the header's is 0), with `Advanced` 0 when the header's
// advanced logging is off and its own width cache; nullopt without a match.
std::optional<Layout> Lookup(const Header& header);

// The built-in layout named `name`, with `Advanced` 0 unless `advanced`,
// and a width cache built once and shared by every copy; nullopt when no
// built-in layout has that name.
std::optional<Layout> Named(std::string_view name, bool advanced);

// The COMBAT_LOG_VERSION of the classic clients' logs.
inline constexpr int64_t kClassicVersion = 9;

// Whether logs of the header's version are known to need a layout of
// their own that the engine does not have yet, so that what inference
// would make of them cannot be trusted: version 9, the format the classic
// clients write. `Lookup` serves none of these.
bool NotSupportedYet(const Header& header);

// Whether an aura suffix allows one more param (an amount): it begins with
// "_AURA_", does not end with "_DOSE" and is not "_AURA_BROKEN_SPELL".
bool AuraCarriesAmount(std::string_view suffix);

// A layout named "inferred" built from a batch of lexed lines: the
// advanced-block width, the shape of every suffix and the allowed counts of
// every other event, from the param counts that occur most often. Never
// fails; no lines give the bare template with its five prefixes.
Layout Infer(std::span<const lexer::Line> lines);
// The same over `n` lines handed one at a time: `at(i)` gives line i (0 to
// n - 1) and need only stay valid until the next call; the stamp that sets
// the stamp flags is copied.
Layout Infer(size_t n, const std::function<const lexer::Line&(size_t)>& at);

// What `Infer` reads of its lines, gathered a line at a time as they come,
// so that a caller that keeps lines while it waits for a header need not
// hand them over again: `Result` is `Infer` of the lines added since the
// start or the last `Clear`.
//
//   layout::Inference in;
//   for (const lexer::Line& line : lines) in.Add(line);
//   layout::Layout inferred = in.Result();
class Inference {
 public:
  // Counts `line`; nothing of it is kept but its event name and, for the
  // first line that has params, its stamp.
  void Add(const lexer::Line& line);
  Layout Result() const;
  void Clear();

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  size_t lines_ = 0;
  // Event name to its param counts and their occurrences.
  std::unordered_map<std::string, std::map<int64_t, int64_t>, NameHash, std::equal_to<>> byName_;
  std::string stamp_;  // the first non-empty one
  int64_t version_ = 0, projectID_ = 0;
  bool headerAdvanced_ = false;  // of the last header
};

}  // namespace qv::layout
