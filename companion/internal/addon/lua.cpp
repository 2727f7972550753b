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
#include "companion/internal/addon/lua.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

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

}  // namespace

std::string_view Table::Get(std::string_view key) const {
  auto it = Fields.find(key);
  if (it == Fields.end() || !it->second.IsText()) return {};
  return it->second.Text;
}

const Table* Table::Sub(std::string_view key) const {
  auto it = Fields.find(key);
  if (it == Fields.end() || !it->second.IsTable()) return nullptr;
  return it->second.Table.get();
}

const Value* Table::Find(std::string_view key) const {
  auto it = Fields.find(key);
  return it == Fields.end() ? nullptr : &it->second;
}

std::string_view Get(const Table* table, std::string_view key) {
  return table == nullptr ? std::string_view() : table->Get(key);
}

base::Result<Globals> ParseLua(std::string_view text) { return Parser(text).File(); }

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
      return key.Text;
    case ValueKind::kNumber: {
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, key.Number, std::chars_format::fixed);
      return std::string(buf, r.ptr);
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
      return a.Text == b.Text;
    case ValueKind::kNumber:
      return a.Number == b.Number;
    case ValueKind::kBool:
      return a.Boolean == b.Boolean;
    case ValueKind::kTable: {
      const Table& x = *a.Table;
      const Table& y = *b.Table;
      if (x.Items.size() != y.Items.size() || x.Fields.size() != y.Fields.size()) return false;
      for (size_t i = 0; i < x.Items.size(); ++i)
        if (!Equal(x.Items[i], y.Items[i])) return false;
      for (auto i = x.Fields.begin(), j = y.Fields.begin(); i != x.Fields.end(); ++i, ++j)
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

void Parser::SkipSpace() {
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

base::Result<Globals> Parser::File() {
  Globals out;
  for (;;) {
    SkipSpace();
    if (AtEnd()) return out;
    auto name = ReadName();
    if (!name) return base::Fail(name.error());
    if (base::Error err = Expect('=')) return base::Fail(err);
    auto value = ReadValue();
    if (!value) return base::Fail(value.error());
    auto it = out.find(*name);
    if (it == out.end()) {
      out.emplace(std::string(*name), std::move(*value));
    } else {
      it->second = std::move(*value);
    }
  }
}

base::Result<Value> Parser::ReadValue() {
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
  Value v;
  v.Kind = ValueKind::kText;
  for (;;) {
    // Copy the run up to the next quote or backslash in one piece.
    size_t run = pos_;
    while (run < n && s[run] != q && s[run] != '\\') ++run;
    v.Text.append(s + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) return base::Fail(Fail("the file ends inside a string"));
    if (s[pos_] == q) {
      ++pos_;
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
      v.Text.push_back(static_cast<char>(code));
      continue;
    }
    ++pos_;
    switch (e) {
      case 'n':
        v.Text.push_back('\n');
        break;
      case 't':
        v.Text.push_back('\t');
        break;
      case 'r':
        v.Text.push_back('\r');
        break;
      default:
        v.Text.push_back(e);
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
  v.Table = std::make_shared<Table>();
  Table& t = *v.Table;
  for (;;) {
    SkipSpace();
    if (AtEnd()) return base::Fail(Fail("the file ends inside a table"));
    char c = text_[pos_];
    if (c == '}') {
      ++pos_;
      return v;
    }
    if (c == '[') {
      ++pos_;
      auto key = ReadValue();
      if (!key) return base::Fail(key.error());
      if (base::Error err = Expect(']')) return base::Fail(err);
      if (base::Error err = Expect('=')) return base::Fail(err);
      auto val = ReadValue();
      if (!val) return base::Fail(val.error());
      t.Fields.insert_or_assign(KeyOf(*key), std::move(*val));
    } else if (IsNameStart(static_cast<unsigned char>(c)) && AssignmentAhead()) {
      auto name = ReadName();
      if (!name) return base::Fail(name.error());
      if (base::Error err = Expect('=')) return base::Fail(err);
      auto val = ReadValue();
      if (!val) return base::Fail(val.error());
      t.Fields.insert_or_assign(std::string(*name), std::move(*val));
    } else {
      auto val = ReadValue();
      if (!val) return base::Fail(val.error());
      t.Items.push_back(std::move(*val));
    }
    SkipSpace();
    if (pos_ < text_.size() && (text_[pos_] == ',' || text_[pos_] == ';')) ++pos_;
  }
}

}  // namespace qv::addon
