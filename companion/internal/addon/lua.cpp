// The Lua subset of SavedVariables files.
//
//   file    := { name '=' value }                 -- no separators between entries
//   value   := string | number | table | 'true' | 'false' | 'nil'
//   table   := '{' { entry [ ',' | ';' ] } '}'    -- separators optional
//   entry   := '[' value ']' '=' value            -- keyed by KeyOf(key)
//            | name '=' value                     -- when `name =` stands ahead
//            | value                              -- positional
//   string  := '"' ... '"' | "'" ... "'"          -- \n \t \r, \ddd (<= 3 digits,
//                                                 -- <= 255), \x gives x
//   number  := ['-'] run of [0-9.eE] and [+-] right after e or E, read whole
//
// White space is tab, newline, carriage return and blank; "--[[" opens a
// block comment to the next "]]" (or the end), any other "--" a line
// comment (leveled brackets such as "--[==[" are line comments). Name
// characters are bytes: ASCII letters, digits, '_', '.', and the Latin-1
// letters 0xAA, 0xB5, 0xBA, 0xC0-0xD6, 0xD8-0xF6, 0xF8-0xFF. A top-level
// name may start with any name character ("a.b = 1" assigns "a.b"); a
// keyed entry by name starts with a letter or '_' and takes no dots.
//
// Storage: a file is read twice. The first pass checks the grammar and
// counts, for each table that is not empty, its keyed and positional
// entries (one byte a table for fewer than 15 of each, a side list for
// larger ones), and the top-level entries; the second reads again and
// places every table in one piece of exactly its size: its two counts,
// then its positional values, then its keyed entries. The pieces come
// from blocks of a bump allocator that the parser and the Globals share;
// the top-level entries are one more array there. Texts and keys are
// copied there once, unescaped and unaligned; keys of texts point at the
// key's text. Empty tables are all one table.
//
// A file's deepest and densest shapes ("{{{...}}}", "{1}{1}...") hold 12
// to 14 bytes for each byte of text: a table's 8 bytes and the 16 of the
// value that holds it, for every two or three bytes.
#include "companion/internal/addon/lua.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "base/format.h"
#include "base/numbers.h"

namespace qv::addon {

namespace {

enum : unsigned char {
  kSpace = 1,
  kNameChar = 2,
  kNameStart = 4,   // a letter or '_'
  kNumberChar = 8,  // digits, '.', 'e', 'E'
};

constexpr std::array<unsigned char, 256> makeClasses() {
  std::array<unsigned char, 256> c{};
  c['\t'] = c['\n'] = c['\r'] = c[' '] = kSpace;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kNameChar | kNameStart;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kNameChar | kNameStart;
  for (int b = '0'; b <= '9'; ++b) c[b] = kNameChar | kNumberChar;
  c['_'] = kNameChar | kNameStart;
  c['.'] = kNameChar | kNumberChar;
  c['e'] |= kNumberChar;
  c['E'] |= kNumberChar;
  auto latin = [&](int from, int to) {
    for (int b = from; b <= to; ++b) c[b] = kNameChar | kNameStart;
  };
  latin(0xAA, 0xAA);
  latin(0xB5, 0xB5);
  latin(0xBA, 0xBA);
  latin(0xC0, 0xD6);
  latin(0xD8, 0xF6);
  latin(0xF8, 0xFF);
  return c;
}

constexpr std::array<unsigned char, 256> kClass = makeClasses();

inline bool is(char c, unsigned char cls) {
  return (kClass[static_cast<unsigned char>(c)] & cls) != 0;
}

static_assert(sizeof(Value) == 16 && sizeof(Table) == 8 && alignof(Table) == alignof(Value) &&
              alignof(Field) == alignof(Value));
static_assert(std::is_trivially_destructible_v<Value> && std::is_trivially_destructible_v<Field> &&
              std::is_trivially_destructible_v<Table>);

// The one table of every empty constructor; nothing is ever put into it.
Table emptyTable;

bool keyLess(const Field& a, const Field& b) { return a.first < b.first; }

// A key's first four bytes, zeros past its end, as a big-endian number:
// where two of these differ they order the keys as their bytes do.
uint32_t prefixOf(std::string_view key) {
  uint32_t p = 0;
  for (size_t i = 0; i < 4; ++i) {
    p = p << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return p;
}

// Orders a table's entries by key, those of the same key in the order
// written. Most tables are a few entries, often written in order already:
// those are checked or sorted in place. A larger one sorts a number for
// each entry, its key's first bytes above its place (8 bytes an entry,
// where std::stable_sort would take a buffer of the entries themselves),
// sorts again by the whole keys only where those bytes are the same and
// the keys are not, and then moves each entry once to its place.
void sortFields(Field* f, uint32_t n) {
  if (n < 2 || std::is_sorted(f, f + n, keyLess)) return;
  if (n <= 16) {
    for (uint32_t i = 1; i < n; ++i) {
      Field cur = f[i];
      uint32_t j = i;
      for (; j > 0 && keyLess(cur, f[j - 1]); --j) f[j] = f[j - 1];
      f[j] = cur;
    }
    return;
  }
  // from[k], in its low 32 bits: the entry that goes to place k.
  std::vector<uint64_t> from(n);
  for (uint32_t i = 0; i < n; ++i) from[i] = uint64_t{prefixOf(f[i].first)} << 32 | i;
  std::sort(from.begin(), from.end());
  auto entry = [&](uint64_t e) -> const Field& { return f[static_cast<uint32_t>(e)]; };
  for (uint32_t i = 0; i < n;) {
    uint32_t end = i + 1;
    bool sameKeys = true;
    for (; end < n && from[end] >> 32 == from[i] >> 32; ++end) {
      sameKeys = sameKeys && entry(from[end]).first == entry(from[i]).first;
    }
    if (!sameKeys) {
      std::sort(from.begin() + i, from.begin() + end, [&](uint64_t a, uint64_t b) {
        if (int c = entry(a).first.compare(entry(b).first); c != 0) return c < 0;
        return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
      });
    }
    i = end;
  }
  // One cycle of the permutation at a time; a place done points at itself.
  for (uint32_t i = 0; i < n; ++i) {
    if (static_cast<uint32_t>(from[i]) == i) continue;
    const Field held = f[i];
    uint32_t at = i;
    for (;;) {
      const uint32_t next = static_cast<uint32_t>(from[at]);
      from[at] = at;
      if (next == i) {
        f[at] = held;
        break;
      }
      f[at] = f[next];
      at = next;
    }
  }
}

// Sorts and keeps, for each key, the entry written last; returns how many
// are kept, at the front.
uint32_t lastOfEachKey(Field* f, uint32_t n) {
  sortFields(f, n);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i + 1 < n && f[i + 1].first == f[i].first) continue;
    f[kept++] = f[i];
  }
  return kept;
}

// KeyOf of a number into `buf` (400 bytes: the fixed form of the largest
// double has 309 digits).
std::string_view numberKey(double n, char* buf, size_t size) {
  auto r = std::to_chars(buf, buf + size, n, std::chars_format::fixed);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

namespace internal {

// A bump allocator of blocks that grow from 4 KiB to 1 MiB (or the size of
// one larger request). What it holds is trivially destructible.
class Storage {
 public:
  // `bytes` at a multiple of `align` (a power of two, at most 8); texts
  // take 1.
  void* Allocate(size_t bytes, size_t align = 8) {
    size_t pad = (align - (reinterpret_cast<uintptr_t>(at_) & (align - 1))) & (align - 1);
    if (pad + bytes > left_) {
      size_t size = std::max(bytes, next_);
      next_ = std::min(next_ * 2, kMaxBlock);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      at_ = blocks_.back().get();
      left_ = size;
      pad = 0;
    }
    at_ += pad;
    void* p = at_;
    at_ += bytes;
    left_ -= pad + bytes;
    return p;
  }
  template <class T>
  T* Array(size_t n) {
    if (n == 0) return nullptr;
    T* p = static_cast<T*>(Allocate(n * sizeof(T), alignof(T)));
    std::uninitialized_default_construct_n(p, n);
    return p;
  }

 private:
  static constexpr size_t kMaxBlock = size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
  size_t next_ = size_t{4} << 10;
};

}  // namespace internal

const Field* FieldList::find(std::string_view key) const {
  const Field* it = std::lower_bound(
      begin(), end(), key, [](const Field& f, std::string_view k) { return f.first < k; });
  return it != end() && it->first == key ? it : end();
}

// The entries sit right behind the counts, in the same piece (lua.cpp's
// Parser::newTable); a table without entries points at nothing.
Value* Table::items() const {
  if (items_ == 0) return nullptr;
  return reinterpret_cast<Value*>(const_cast<Table*>(this) + 1);
}

Field* Table::fields() const {
  if (fields_ == 0) return nullptr;
  return reinterpret_cast<Field*>(reinterpret_cast<Value*>(const_cast<Table*>(this) + 1) + items_);
}

std::string_view Table::Get(std::string_view key) const {
  const Value* v = Find(key);
  return v == nullptr || !v->IsText() ? std::string_view() : v->Text();
}

const Table* Table::Sub(std::string_view key) const {
  const Value* v = Find(key);
  return v == nullptr || !v->IsTable() ? nullptr : v->Table;
}

const Value* Table::Find(std::string_view key) const {
  const FieldList f = Fields();
  auto it = f.find(key);
  return it == f.end() ? nullptr : &it->second;
}

size_t Table::Erase(std::string_view key) {
  const FieldList f = Fields();
  const Field* it = f.find(key);
  if (it == f.end()) return 0;
  Field* at = fields() + (it - f.begin());
  std::move(at + 1, fields() + fields_, at);
  --fields_;
  return 1;
}

std::string_view Get(const Table* table, std::string_view key) {
  return table == nullptr ? std::string_view() : table->Get(key);
}

base::Result<Globals> ParseLua(std::string_view text) { return Parser(text).File(); }

Parser::Parser(std::string_view text)
    : text_(text), storage_(std::make_shared<internal::Storage>()) {}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          char esc[4] = {'\\', '0', static_cast<char>('0' + c / 10),
                         static_cast<char>('0' + c % 10)};
          out.append(esc, 4);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string KeyOf(const Value& key) {
  switch (key.Kind) {
    case ValueKind::kText:
      return std::string(key.Text());
    case ValueKind::kNumber: {
      char buf[400];
      return std::string(numberKey(key.Number, buf, sizeof buf));
    }
    case ValueKind::kBool:
      return key.Boolean ? "true" : "false";
    default:
      return "";
  }
}

bool Equal(const Value& a, const Value& b) {
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case ValueKind::kAbsent:
      return true;
    case ValueKind::kText:
      return a.Text() == b.Text();
    case ValueKind::kNumber:
      return a.Number == b.Number;
    case ValueKind::kBool:
      return a.Boolean == b.Boolean;
    case ValueKind::kTable: {
      const ItemList xi = a.Table->Items(), yi = b.Table->Items();
      const FieldList xf = a.Table->Fields(), yf = b.Table->Fields();
      if (xi.size() != yi.size() || xf.size() != yf.size()) return false;
      for (size_t i = 0; i < xi.size(); ++i)
        if (!Equal(xi[i], yi[i])) return false;
      for (auto i = xf.begin(), j = yf.begin(); i != xf.end(); ++i, ++j)
        if (i->first != j->first || !Equal(i->second, j->second)) return false;
      return true;
    }
  }
  return false;
}

bool Equal(const Globals& a, const Globals& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !Equal(i->second, j->second)) return false;
  return true;
}

bool Parser::IsNameStart(unsigned char c) { return (kClass[c] & kNameStart) != 0; }

base::Error Parser::Fail(std::string_view message) const {
  const std::string_view before = text_.substr(0, std::min(pos_, text_.size()));
  const int64_t line = 1 + std::count(before.begin(), before.end(), '\n');
  return base::Errorf("lua line %d: %s", line, message);
}

void Parser::skipSpace() {
  const size_t n = text_.size();
  const char* s = text_.data();
  while (pos_ < n) {
    char c = s[pos_];
    if (is(c, kSpace)) {
      ++pos_;
      continue;
    }
    if (c != '-' || pos_ + 1 >= n || s[pos_ + 1] != '-') return;
    pos_ += 2;
    if (pos_ + 1 < n && s[pos_] == '[' && s[pos_ + 1] == '[') {
      size_t close = text_.find("]]", pos_ + 2);
      pos_ = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    const void* nl = std::memchr(s + pos_, '\n', n - pos_);
    pos_ = nl == nullptr ? n : static_cast<const char*>(nl) - s + 1;
  }
}

base::Result<std::string_view> Parser::ReadName() {
  size_t start = pos_;
  while (pos_ < text_.size() && is(text_[pos_], kNameChar)) ++pos_;
  if (pos_ == start) return base::Fail(Fail("expected a name"));
  return text_.substr(start, pos_ - start);
}

base::Error Parser::Expect(char c) {
  SkipSpace();
  if (AtEnd() || text_[pos_] != c) {
    const char one[2] = {c, 0};
    return Fail(base::Sprintf("expected %q", std::string_view(one, 1)));
  }
  ++pos_;
  return {};
}

bool Parser::AssignmentAhead() const {
  size_t p = pos_;
  while (p < text_.size() && (is(text_[p], kNameStart) || (text_[p] >= '0' && text_[p] <= '9')))
    ++p;
  while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
  return p < text_.size() && text_[p] == '=';
}

template <class F>
auto Parser::twice(F read) -> decltype(read()) {
  const size_t start = pos_;
  const bool keep = keep_;
  auto forget = [&] {
    counts_.clear();
    counts_.shrink_to_fit();
    large_.clear();
    large_.shrink_to_fit();
  };
  counts_.clear();
  large_.clear();
  keep_ = false;
  numberKeyBytes_ = 0;
  auto counted = read();
  keep_ = keep;
  if (!counted) {
    forget();
    return counted;
  }
  // Held while the tables are made: no more than they need.
  counts_.shrink_to_fit();
  large_.shrink_to_fit();
  // A large table's count is known as it closes, after those it holds.
  std::sort(large_.begin(), large_.end(),
            [](const Large& a, const Large& b) { return a.table < b.table; });
  pos_ = start;
  nextCount_ = 0;
  nextLarge_ = 0;
  numberKeyBytes_ = 0;
  keep_ = true;
  auto kept = read();
  keep_ = keep;
  forget();
  return kept;
}

base::Result<Globals> Parser::File() {
  if (text_.size() >= std::numeric_limits<uint32_t>::max())
    return base::Fail(Fail("the text is longer than 4 GiB"));
  topCount_ = 0;
  return twice([&]() -> base::Result<Globals> {
    // Counting: the entries. Keeping: an array of that many, sorted at the
    // end, the last of each name kept.
    Field* top = keep_ ? storage_->Array<Field>(topCount_) : nullptr;
    uint32_t n = 0;
    for (;;) {
      SkipSpace();
      if (AtEnd()) break;
      auto name = ReadName();
      if (!name) return base::Fail(name.error());
      if (base::Error err = Expect('=')) return base::Fail(err);
      auto value = readValue();
      if (!value) return base::Fail(value.error());
      if (top != nullptr) top[n] = {copy(*name), *value};
      ++n;
    }
    Globals out;
    if (!keep_) {
      topCount_ = n;
      return out;
    }
    out.names_ = FieldList(top, lastOfEachKey(top, n));
    out.storage_ = storage_;
    return out;
  });
}

base::Result<Value> Parser::ReadValue() {
  return twice([&] { return readValue(); });
}

base::Error Parser::SkipValue() {
  const bool keep = keep_;
  keep_ = false;
  skip_ = true;
  numberKeyBytes_ = 0;
  auto v = readValue();
  keep_ = keep;
  skip_ = false;
  return v ? base::Error() : v.error();
}

base::Result<Value> Parser::readValue() {
  SkipSpace();
  if (AtEnd()) return base::Fail(Fail("expected a value"));
  char c = text_[pos_];
  if (c == '"' || c == '\'') return readString();
  if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
  if (c == '{') return readTable();
  return readWord();
}

base::Result<Value> Parser::readString() {
  const char q = text_[pos_++];
  const size_t n = text_.size();
  const char* s = text_.data();
  // The text is never longer than its source: room for all of that, at
  // most, once the closing quote is found.
  char* out = nullptr;
  if (keep_) {
    size_t end = pos_;
    while (end < n && s[end] != q) end += s[end] == '\\' ? 2 : 1;
    out = static_cast<char*>(storage_->Allocate(std::min(end, n) - pos_, 1));
  }
  Value v;
  v.Kind = ValueKind::kText;
  v.TextData = out;
  size_t size = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[size] = c;
    ++size;
  };
  for (;;) {
    // Copy the run up to the next quote or backslash in one piece.
    size_t run = pos_;
    while (run < n && s[run] != q && s[run] != '\\') ++run;
    if (out != nullptr) std::memcpy(out + size, s + pos_, run - pos_);
    size += run - pos_;
    pos_ = run;
    if (pos_ >= n) return base::Fail(Fail("the file ends inside a string"));
    if (s[pos_] == q) {
      ++pos_;
      v.TextSize = static_cast<uint32_t>(size);
      return v;
    }
    ++pos_;  // the backslash
    if (pos_ >= n) return base::Fail(Fail("the file ends inside a string"));
    char e = s[pos_];
    if (e >= '0' && e <= '9') {
      int code = 0;
      for (int i = 0; i < 3 && pos_ < n && s[pos_] >= '0' && s[pos_] <= '9'; ++i)
        code = code * 10 + (s[pos_++] - '0');
      if (code > 255) return base::Fail(Fail("bad escape"));
      put(static_cast<char>(code));
      continue;
    }
    ++pos_;
    switch (e) {
      case 'n':
        put('\n');
        break;
      case 't':
        put('\t');
        break;
      case 'r':
        put('\r');
        break;
      default:
        put(e);
    }
  }
}

base::Result<Value> Parser::readNumber() {
  const size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (is(c, kNumberChar)) {
      ++pos_;
    } else if ((c == '+' || c == '-') && pos_ > start &&
               (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E')) {
      ++pos_;
    } else {
      break;
    }
  }
  std::string_view run = text_.substr(start, pos_ - start);
  Value v;
  v.Kind = ValueKind::kNumber;
  base::NumberStatus st = base::TryParseFloat(run, &v.Number);
  // An underflow reads as the nearest value, zero; only an overflow or a
  // malformed run is a bad number.
  if (st == base::NumberStatus::kSyntax || (st == base::NumberStatus::kRange && v.Number != 0)) {
    return base::Fail(Fail(base::Sprintf("bad number %q", run)));
  }
  return v;
}

base::Result<Value> Parser::readWord() {
  auto word = ReadName();
  if (!word) return base::Fail(word.error());
  Value v;
  if (*word == "true" || *word == "false") {
    v.Kind = ValueKind::kBool;
    v.Boolean = *word == "true";
  } else if (*word != "nil") {
    return base::Fail(Fail(base::Sprintf("unexpected word %q", *word)));
  }
  return v;
}

base::Result<Value> Parser::readTable() {
  if (depth_ >= kMaxDepth)
    return base::Fail(Fail(base::Sprintf("tables are nested deeper than %d levels", kMaxDepth)));
  struct Depth {
    int* d;
    explicit Depth(int* d) : d(d) { ++*d; }
    ~Depth() { --*d; }
  } depth(&depth_);
  if (base::Error err = Expect('{')) return base::Fail(err);
  Value v;
  v.Kind = ValueKind::kTable;
  v.Table = &emptyTable;
  SkipSpace();
  if (!AtEnd() && text_[pos_] == '}') {
    ++pos_;
    return v;
  }
  // Counting: this table's byte in counts_, filled in at its end.
  // Keeping: a table of the sizes counted, filled in order.
  size_t mine = 0;
  Table* t = nullptr;
  Value* items = nullptr;
  Field* fields = nullptr;
  if (keep_) {
    t = newTable(nextCount());
    v.Table = t;
    items = t->items();
    fields = t->fields();
  } else if (!skip_) {
    mine = counts_.size();
    counts_.push_back(0);
  }
  Count n;
  for (;;) {
    SkipSpace();
    if (AtEnd()) return base::Fail(Fail("the file ends inside a table"));
    char c = text_[pos_];
    if (c == '}') {
      ++pos_;
      break;
    }
    if (c == '[') {
      ++pos_;
      auto key = readValue();
      if (!key) return base::Fail(key.error());
      if (key->IsNumber()) {
        // The plain form of a huge number key is hundreds of digits ("1e300"
        // gives 301): all of them together may take no more than the text.
        char buf[400];
        numberKeyBytes_ += numberKey(key->Number, buf, sizeof buf).size();
        if (numberKeyBytes_ > text_.size() + kNumberKeySlack)
          return base::Fail(Fail("number keys written out would take more than the file"));
      }
      if (base::Error err = Expect(']')) return base::Fail(err);
      if (base::Error err = Expect('=')) return base::Fail(err);
      auto val = readValue();
      if (!val) return base::Fail(val.error());
      if (fields != nullptr) fields[n.fields] = {keyText(*key), *val};
      ++n.fields;
    } else if (IsNameStart(static_cast<unsigned char>(c)) && AssignmentAhead()) {
      auto name = ReadName();
      if (!name) return base::Fail(name.error());
      if (base::Error err = Expect('=')) return base::Fail(err);
      auto val = readValue();
      if (!val) return base::Fail(val.error());
      if (fields != nullptr) fields[n.fields] = {copy(*name), *val};
      ++n.fields;
    } else {
      auto val = readValue();
      if (!val) return base::Fail(val.error());
      if (items != nullptr) items[n.items] = *val;
      ++n.items;
    }
    SkipSpace();
    if (pos_ < text_.size() && (text_[pos_] == ',' || text_[pos_] == ';')) ++pos_;
  }
  if (t == nullptr) {
    if (skip_) return v;
    if (n.items < 15 && n.fields < 15) {
      counts_[mine] = static_cast<uint8_t>(n.items | n.fields << 4);
    } else {
      counts_[mine] = 0xFF;
      large_.push_back({.table = static_cast<uint32_t>(mine), .count = n});
    }
    return v;
  }
  // In key order, each key once: the last entry written under it.
  t->fields_ = lastOfEachKey(fields, n.fields);
  return v;
}

Parser::Count Parser::nextCount() {
  const uint8_t b = counts_[nextCount_++];
  if ((b & 15) != 15 && (b >> 4) != 15) {
    return {.fields = static_cast<uint32_t>(b >> 4), .items = static_cast<uint32_t>(b & 15)};
  }
  return large_[nextLarge_++].count;
}

Table* Parser::newTable(Count room) {
  const size_t bytes = sizeof(Table) + room.items * sizeof(Value) + room.fields * sizeof(Field);
  Table* t = new (storage_->Allocate(bytes, alignof(Table))) Table;
  t->items_ = room.items;
  t->fields_ = room.fields;
  std::uninitialized_default_construct_n(t->items(), room.items);
  std::uninitialized_default_construct_n(t->fields(), room.fields);
  return t;
}

std::string_view Parser::copy(std::string_view bytes) {
  char* p = static_cast<char*>(storage_->Allocate(bytes.size(), 1));
  std::memcpy(p, bytes.data(), bytes.size());
  return std::string_view(p, bytes.size());
}

std::string_view Parser::keyText(const Value& key) {
  switch (key.Kind) {
    case ValueKind::kText:
      return key.Text();
    case ValueKind::kNumber: {
      char buf[400];
      return copy(numberKey(key.Number, buf, sizeof buf));
    }
    case ValueKind::kBool:
      return key.Boolean ? "true" : "false";
    default:
      return "";
  }
}

}  // namespace qv::addon
