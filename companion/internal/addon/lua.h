// Reading the game's SavedVariables files: a Lua subset, as data only.
//
//   auto globals = addon::ParseLua(text);          // Result<Globals>
//   const addon::Value& db = globals->at("QuorvaneDB");
//   std::string_view who = addon::Get(db.Table, "character");
//   std::string lua = "X = " + addon::quote(siteText);   // safe to hand the game
//
// A file is a sequence of top-level assignments `name = value`; values are
// texts, numbers, booleans, `nil` and table constructors. Nothing is
// evaluated and nothing is read but the text given. Errors name the line
// where the parser stood: "lua line %d: <message>", with the messages
//
//   expected a name                       expected "=" / "]" / "{"
//   expected a value                      unexpected word "x"
//   bad escape                            the file ends inside a string
//   bad number "1e"                       tables are nested deeper than 128 levels
//   the file ends inside a table          the text is longer than 4 GiB
//   number keys written out would take more than the file
//
// The grammar, the name characters and the number and escape rules are
// spelled out at the top of lua.cpp.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qv::addon {

struct Table;
namespace internal {
class Storage;
}  // namespace internal

// Which member of a `Value` is meaningful.
enum class ValueKind : unsigned char { kAbsent, kText, kNumber, kBool, kTable };

// One parsed value, 16 bytes. Only the member named by `Kind` is
// meaningful. Texts and tables live in the storage of the `Globals` (or
// `Parser`) that read them: a value, and every view and pointer taken from
// it, stays valid as long as that owner lives; copies are shallow.
struct Value {
  ValueKind Kind = ValueKind::kAbsent;
  bool Boolean = false;
  uint32_t TextSize = 0;  // with TextData: the text's bytes (see Text)
  union {
    double Number = 0;
    const char* TextData;
    addon::Table* Table;  // never null for kTable
  };

  // The bytes after escapes (no encoding check); empty for other kinds.
  std::string_view Text() const {
    return Kind == ValueKind::kText ? std::string_view(TextData, TextSize) : std::string_view();
  }
  bool IsText() const { return Kind == ValueKind::kText; }
  bool IsTable() const { return Kind == ValueKind::kTable; }
  bool IsNumber() const { return Kind == ValueKind::kNumber; }
};

// A keyed entry: its key text (see KeyOf) and its value.
using Field = std::pair<std::string_view, Value>;

// The keyed entries of a table (or the top-level names of a file), in
// ascending byte order of their keys, each key once: a view into the
// storage that holds them, valid as long as that storage and until the
// table's next Erase.
class FieldList {
 public:
  using iterator = const Field*;
  using const_iterator = const Field*;

  FieldList() = default;
  FieldList(const Field* data, size_t size) : data_(data), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Field* begin() const { return data_; }
  const Field* end() const { return data_ + size_; }
  // The entry under `key`, or end().
  const Field* find(std::string_view key) const;

 private:
  const Field* data_ = nullptr;
  size_t size_ = 0;
};

// The positional entries of a table, in the order written: a view into the
// storage that holds them.
class ItemList {
 public:
  ItemList() = default;
  ItemList(const Value* data, size_t size) : data_(data), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Value* begin() const { return data_; }
  const Value* end() const { return data_ + size_; }
  const Value& operator[](size_t i) const { return data_[i]; }

 private:
  const Value* data_ = nullptr;
  size_t size_ = 0;
};

// The value of one table constructor: 8 bytes of counts, its positional
// entries and then its keyed ones right behind them in the same piece of
// storage. It is never copied (a copy would lose its entries); it is
// reached through the pointers of the values that hold it.
struct alignas(8) Table {
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Keyed entries (`[k] = v`, `name = v`) by key text (see KeyOf); a later
  // entry with the same key replaces the earlier one.
  FieldList Fields() const { return FieldList(fields(), fields_); }
  // Entries without a key, in the order written; `nil` keeps its place.
  ItemList Items() const { return ItemList(items(), items_); }

  // The text under `key` in Fields; empty when missing or not a text.
  std::string_view Get(std::string_view key) const;
  // The table under `key` in Fields, or null.
  const addon::Table* Sub(std::string_view key) const;
  // The value under `key` in Fields, or null.
  const Value* Find(std::string_view key) const;
  // Takes the keyed entry under `key` out; returns how many were taken (0
  // or 1). Views of the Fields taken before are stale afterwards.
  size_t Erase(std::string_view key);

 private:
  friend class Parser;
  Value* items() const;
  Field* fields() const;

  uint32_t items_ = 0;
  uint32_t fields_ = 0;
};

// Get on a table that may be absent: empty text for a null table.
std::string_view Get(const Table* table, std::string_view key);

// Top-level name to value, in ascending byte order of the names; a later
// assignment replaces an earlier one. Owns the storage of every name, text
// and table its values hold; copies share it (and so share the tables).
class Globals {
 public:
  using iterator = const Field*;
  using const_iterator = const Field*;

  const Field* begin() const { return names_.begin(); }
  const Field* end() const { return names_.end(); }
  const Field* find(std::string_view name) const { return names_.find(name); }
  size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  // REQUIRES: the name is there.
  const Value& at(std::string_view name) const { return find(name)->second; }
  size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }

 private:
  friend class Parser;
  FieldList names_;
  std::shared_ptr<internal::Storage> storage_;
};

// Parses a whole file. On error no map is returned; the error is the first
// one met, in the form above. What is read is held compactly: 16 bytes a
// value, 32 a keyed entry or top-level name and 8 a table that is not
// empty, beside the bytes of its texts and keys; empty tables share one.
// The file is read twice, first to count each table's entries (a byte a
// table while it has fewer than 15 of each kind) so that every table is
// held in one piece of exactly its size. At most, for tables of one value
// each written without separators ("{1}{1}..."), that is 14 times the
// text. A text of 4 GiB or more fails at once; so does one whose number
// keys, in their plain forms, would take more bytes than the text itself
// and kNumberKeySlack ("[1e300] = 1" is eleven bytes whose key is 301),
// the only shape that would hold many times more than its size.
base::Result<Globals> ParseLua(std::string_view text);

// The text as a Lua string literal that ParseLua reads back byte for byte:
// double quotes; tab, newline and carriage return as \t \n \r; `"` and `\`
// escaped; other bytes below 0x20 as \ and three decimal digits; every
// other byte unchanged.
std::string quote(std::string_view text);

// The text of a table key: a text unchanged, a number in its shortest
// decimal form without exponent ("1", "2.5"), true and false as words,
// anything else the empty text.
std::string KeyOf(const Value& key);

// Deep equality: same kind and same value, tables entry by entry.
bool Equal(const Value& a, const Value& b);
bool Equal(const Globals& a, const Globals& b);

// The parser itself, for readers that work on the text by offsets (the
// raid-answer removal finds the byte spans of entries with it). Every
// operation starts at Pos() and leaves Pos() after what it read. The text
// must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text);

  size_t Pos() const { return pos_; }
  void SetPos(size_t pos) { pos_ = pos; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  std::string_view Text() const { return text_; }

  // Skips blanks, tabs, line breaks and comments.
  void SkipSpace() {
    // Most tokens follow the one before directly: nothing to skip.
    if (pos_ < text_.size() && text_[pos_] > ' ' && text_[pos_] != '-') return;
    skipSpace();
  }
  // The whole file (ParseLua).
  base::Result<Globals> File();
  // One value, after skipping white space; it lives as long as the parser.
  base::Result<Value> ReadValue();
  // Reads past one value, after skipping white space, keeping and counting
  // nothing.
  base::Error SkipValue();
  // A run of name characters; "expected a name" when there is none.
  base::Result<std::string_view> ReadName();
  // Consumes `c` after white space, or fails with `expected "c"`.
  base::Error Expect(char c);
  // Whether `name =` stands at Pos() (no dots, `=` on the same line).
  bool AssignmentAhead() const;
  // Whether a keyed entry by name may start with this byte.
  static bool IsNameStart(unsigned char c);

  // "lua line %d: <message>" at the current position.
  base::Error Fail(std::string_view message) const;

 private:
  void skipSpace();
  base::Result<Value> readString();
  base::Result<Value> readNumber();
  base::Result<Value> readWord();
  base::Result<Value> readTable();
  base::Result<Value> readValue();
  // The bytes copied into the storage.
  std::string_view copy(std::string_view bytes);
  // KeyOf, kept in the storage (or a constant).
  std::string_view keyText(const Value& key);
  // Runs `read` twice from Pos(): counting the entries of each table that
  // is not empty, then keeping what it reads in tables of those sizes.
  template <class F>
  auto twice(F read) -> decltype(read());

  // The entries of one table that is not empty, found by the counting
  // pass.
  struct Count {
    uint32_t fields = 0;
    uint32_t items = 0;
  };
  // A table with 15 or more entries of a kind: its place among the tables
  // that are not empty (in the order they open) and its count.
  struct Large {
    uint32_t table = 0;
    Count count;
  };
  // The count of the next table that is not empty, in the order they open.
  Count nextCount();
  // A new table of `room`'s sizes in the storage.
  addon::Table* newTable(Count room);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool keep_ = false;  // false while counting (or skipping)
  bool skip_ = false;  // skipping: nothing counted
  // A byte for each table that is not empty, in the order they open: its
  // positional entries in the low four bits, its keyed ones in the high
  // four, 15 (either) meaning it is in large_, which is sorted by place.
  std::vector<uint8_t> counts_;
  std::vector<Large> large_;
  size_t nextCount_ = 0;
  size_t nextLarge_ = 0;
  uint32_t topCount_ = 0;      // the top-level entries File counted
  size_t numberKeyBytes_ = 0;  // the plain forms of the number keys read
  std::shared_ptr<internal::Storage> storage_;
};

// The deepest table nesting ParseLua reads.
inline constexpr int kMaxDepth = 128;
// The bytes that number keys may take beyond the text's own size.
inline constexpr size_t kNumberKeySlack = size_t{64} << 10;

}  // namespace qv::addon
