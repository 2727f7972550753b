// Field readers over nlohmann::json values: missing and null keep the
// default, a value of another type is an error naming the field.
#include "base/jsonread.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/encoding.h"
#include "base/format.h"

namespace qv::base::jsonread {
namespace {

// The text under `key`, or no value when it is absent or null.
Result<std::optional<std::string>> optionalString(const nlohmann::json& doc, std::string_view key) {
  std::string text;
  // Looked up here first because String leaves its output empty both for a missing key and for an
  // empty text; only this check tells the two apart.
  auto v = Field(doc, key);
  if (!v) return Fail(v.error());
  if (!*v) return std::nullopt;
  if (Error err = String(doc, key, &text)) return Fail(err);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

namespace {

// The kind of a parser error without any of the text it read: the
// parser's own message quotes the bytes around the fault ("last read:
// '...'"), which may be a secret. Keeps the part after " - " up to the
// first ";" ("invalid literal", "unexpected end of input").
std::string faultKind(std::string_view what) {
  // For example, "... while parsing value - invalid literal; last read: 'x'" becomes "invalid
  // literal". Without a ";" the rest of the message is kept whole.
  size_t dash = what.find(" - ");
  if (dash == std::string_view::npos) return "not valid JSON";
  std::string_view kind = what.substr(dash + 3);
  kind = kind.substr(0, kind.find(';'));
  // A quote inside the kind may enclose input, so such a kind is dropped, except where it opens
  // with "unexpected '", the form that names a token such as '}'.
  if (kind.find('\'') != std::string_view::npos && !kind.starts_with("unexpected '")) {
    return "not valid JSON";
  }
  return std::string(kind);
}

}  // namespace

Result<nlohmann::json> Parse(std::string_view text, std::string_view prefix) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte: the 1-based position of the byte the parser stopped at.
    size_t at = e.byte == 0 ? 0 : std::min<size_t>(e.byte - 1, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; i++) {
      if (text[i] == '\n') {
        line++;
        column = 1;
      } else {
        column++;
      }
    }
    return Fail(Errorf("%ssyntax error at line %d, column %d: %s", prefix, line, column,
                       faultKind(e.what())));
  } catch (const nlohmann::json::exception&) {
    // Reached by library errors that are no parse_error, such as a number too large for a double;
    // they carry no byte position to report.
    return Fail(Errorf("%snot valid JSON", prefix));
  }
}

namespace {

// The length is given because the text begins with a zero byte, at which a view made from the bare
// literal would end.
constexpr std::string_view kHugeKey = std::string_view("\0out of range number", 20);

// Looser than the JSON grammar: it also gathers runs like "1-2", which overflows then turns down
// because strtod stops early, so they are copied as they stand.
bool numberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the number literal overflows a double.
bool overflows(std::string_view literal) {
  std::string copy(literal);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  // ERANGE alone is not enough, since strtod may also set it for numbers too close to zero.
  // "1e999" gives infinity and counts; "1e-999" does not.
  return end == copy.c_str() + copy.size() && errno == ERANGE && std::isinf(v);
}

}  // namespace

// The first try runs with exceptions off and settles ordinary texts at once. The rewriting below
// is paid for only when that try fails, for whatever reason.
Result<nlohmann::json> ParseKeepingHugeNumbers(std::string_view text, std::string_view prefix) {
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_discarded()) return doc;
  // Rewrite every overflowing number literal outside texts as the marker
  // object, then parse again (a text that is broken otherwise stays broken).
  std::string out;
  out.reserve(text.size() + 64);
  bool changed = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    // Texts are copied whole, so digits inside them are never taken for numbers. A backslash skips
    // the byte after it, which keeps an escaped quote from ending the text.
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // Steps past the closing quote; the limit matters for a text left open or ending in a
      // backslash, where j may already lie beyond the input.
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < text.size() && numberByte(text[j])) ++j;
      std::string_view literal = text.substr(i, j - i);
      if (overflows(literal)) {
        out += "{\"\\u0000out of range number\":\"";
        out.append(literal);
        out += "\"}";
        changed = true;
      } else {
        out.append(literal);
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  // Nothing was rewritten, so the fault lies elsewhere; Parse runs over the text again because the
  // first try gave no reason or place.
  if (!changed) return Parse(text, prefix);
  return Parse(out, prefix);
}

const std::string* OutOfRangeNumber(const nlohmann::json& v) {
  if (!v.is_object() || v.size() != 1) return nullptr;
  auto it = v.begin();
  if (it.key() != kHugeKey || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

Error Object(const nlohmann::json& doc) {
  if (doc.is_object()) return {};
  return Errorf("json: want an object, got %s", doc.type_name());
}

Error WrongType(std::string_view key, std::string_view want, const nlohmann::json& v) {
  return Errorf("json: field %q: want %s, got %s", key, want, v.type_name());
}

// A missing key is a success holding a null pointer, so callers test twice: the result for
// failure, then the pointer for absence.
Result<const nlohmann::json*> Field(const nlohmann::json& doc, std::string_view key) {
  if (Error err = Object(doc)) return Fail(err);
  return Find(doc, key);
}

const nlohmann::json* Find(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

bool ReadInt(const nlohmann::json& v, int64_t* out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // The library keeps non-negative integers it parses as unsigned, so a plain 5 comes this way
    // too. Anything above INT64_MAX is refused before the cast could turn it negative.
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  *out = v.get<int64_t>();
  return true;
}

Error String(const nlohmann::json& doc, std::string_view key, std::string* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (!(*v)->is_string()) return WrongType(key, "string", **v);
  *out = (*v)->get<std::string>();
  return {};
}

Error Int(const nlohmann::json& doc, std::string_view key, int64_t* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  const nlohmann::json& j = **v;
  // Checked ahead of ReadInt, whose false does not tell a wrong type from too large a number.
  // 9223372036854775808 is thus reported as an overflow.
  if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return Errorf("json: field %q: number %d overflows a 64-bit integer", key, j.get<uint64_t>());
  }
  if (!ReadInt(j, out)) return WrongType(key, "integer", j);
  return {};
}

Error Bool(const nlohmann::json& doc, std::string_view key, bool* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (!(*v)->is_boolean()) return WrongType(key, "boolean", **v);
  *out = (*v)->get<bool>();
  return {};
}

Error Time(const nlohmann::json& doc, std::string_view key, base::Time* out) {
  auto text = optionalString(doc, key);
  if (!text) return text.error();
  if (!*text) return {};
  // Parsed into a local first, so a bad text leaves the caller's value as it was.
  auto t = base::Time::ParseRFC3339(**text);
  if (!t) return Errorf("json: field %q: %w", key, t.error());
  *out = *t;
  return {};
}

Error Bytes(const nlohmann::json& doc, std::string_view key, std::string* out) {
  auto text = optionalString(doc, key);
  if (!text) return text.error();
  if (!*text) return {};
  // A present but empty text reaches the decoder too; only an absent or null key returns early.
  auto bytes = Base64Decode(**text);
  if (!bytes) return Errorf("json: field %q: %w", key, bytes.error());
  *out = std::move(*bytes);
  return {};
}

Error Strings(const nlohmann::json& doc, std::string_view key, std::vector<std::string>* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (!(*v)->is_array()) return WrongType(key, "array", **v);
  // Collected aside so that a bad item leaves the caller's list untouched. A null item fails like
  // any other non-string, while an empty array replaces the list with an empty one.
  std::vector<std::string> list;
  for (const auto& item : **v) {
    if (!item.is_string()) return WrongType(key, "array of strings", **v);
    list.push_back(item.get<std::string>());
  }
  *out = std::move(list);
  return {};
}

Error TimeAt(const nlohmann::json& obj, std::string_view key, base::Time* out,
             std::string_view prefix) {
  // Unlike Time, an obj that is no object is not an error here: Find gives null and the default
  // stays.
  const nlohmann::json* v = Find(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Errorf("%s%s is not a time", prefix, key);
  // Borrows the text without a copy; get_ref throws on another type, so the string check has to
  // come first.
  auto t = base::Time::ParseRFC3339(v->get_ref<const std::string&>());
  if (!t) return Errorf("%s%s: %w", prefix, key, t.error());
  *out = *t;
  return {};
}

}  // namespace qv::base::jsonread
