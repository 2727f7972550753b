// Reading the game's SavedVariables files: a Lua subset, as data only.
//
//   auto globals = addon::ParseLua(text);          // Result<Globals>
//   const addon::Value& db = (*globals)["QuorvaneDB"];
//   std::string_view who = addon::Get(db.table.get(), "character");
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
//   the file ends inside a table
//
// The grammar, the name characters and the number and escape rules are
// spelled out at the top of lua.cpp.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::addon {

struct Table;

// Which member of a `Value` is meaningful.
enum class ValueKind : unsigned char { kAbsent, kText, kNumber, kBool, kTable };

// One parsed value. Only the member named by `Kind` is meaningful.
struct Value {
  ValueKind Kind = ValueKind::kAbsent;
  bool Boolean = false;
  double Number = 0;
  std::string Text;                     // the bytes after escapes; no encoding check
  std::shared_ptr<addon::Table> Table;  // never null for kTable

  bool IsText() const { return Kind == ValueKind::kText; }
  bool IsTable() const { return Kind == ValueKind::kTable; }
  bool IsNumber() const { return Kind == ValueKind::kNumber; }
};

// The value of one table constructor.
struct Table {
  // Keyed entries (`[k] = v`, `name = v`) by key text (see KeyOf); a later
  // entry with the same key replaces the earlier one.
  std::map<std::string, Value, std::less<>> Fields;
  // Entries without a key, in the order written; `nil` keeps its place.
  std::vector<Value> Items;

  // The text under `key` in Fields; empty when missing or not a text.
  std::string_view Get(std::string_view key) const;
  // The table under `key` in Fields, or null.
  const Table* Sub(std::string_view key) const;
  // The value under `key` in Fields, or null.
  const Value* Find(std::string_view key) const;
};

// Get on a table that may be absent: empty text for a null table.
std::string_view Get(const Table* table, std::string_view key);

// Top-level name to value; a later assignment replaces an earlier one.
using Globals = std::map<std::string, Value, std::less<>>;

// Parses a whole file. On error no map is returned; the error is the first
// one met, in the form above.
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
  explicit Parser(std::string_view text) : text_(text) {}

  size_t Pos() const { return pos_; }
  void SetPos(size_t pos) { pos_ = pos; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  std::string_view Text() const { return text_; }

  // Skips blanks, tabs, line breaks and comments.
  void SkipSpace();
  // The whole file (ParseLua).
  base::Result<Globals> File();
  // One value, after skipping white space.
  base::Result<Value> ReadValue();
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
  base::Result<Value> readString();
  base::Result<Value> readNumber();
  base::Result<Value> readWord();
  base::Result<Value> readTable();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// The deepest table nesting ParseLua reads.
inline constexpr int kMaxDepth = 128;

}  // namespace qv::addon
