// Field getters over nlohmann::json values: missing and null keep the
// default, a value of another type is an error naming the field.
#include "companion/internal/jsonfield/jsonfield.h"

#include "base/encoding.h"
#include "base/format.h"

namespace qv::jsonfield {
namespace {

// Reads typed values out of a parsed JSON object, one key at a time. Each typed getter first asks
// Field for the value and gets one of three results: an error when the document is no object, a
// null pointer when there is nothing to read, or a pointer to the value. Only then does it check
// the type and write the output, so a failed call leaves the caller's default in place.
base::Error wrongType(std::string_view key, std::string_view want, const nlohmann::json& v) {
  return base::Errorf("json: field %q: want %s, got %s", key, want, v.type_name());
}

}  // namespace

base::Result<nlohmann::json> Parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("json: %s", e.what()));
  }
}

base::Result<const nlohmann::json*> Field(const nlohmann::json& doc, std::string_view key) {
  if (!doc.is_object()) {
    return base::Fail(base::Errorf("json: want an object, got %s", doc.type_name()));
  }
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return nullptr;
  // Points into `doc` itself, so it holds only while `doc` lives and the entry stays.
  return &*it;
}

base::Error String(const nlohmann::json& doc, std::string_view key, std::string* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (!(*v)->is_string()) return wrongType(key, "string", **v);
  *out = (*v)->get<std::string>();
  return {};
}

base::Error Int(const nlohmann::json& doc, std::string_view key, int64_t* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  const nlohmann::json& j = **v;
  // Unsigned goes first because is_number_integer is true for it too, and get would wrap a large
  // one: 9223372036854775808 would come out negative. A value such as -5 skips this branch.
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) {
      return base::Errorf("json: field %q: number %d overflows a 64-bit integer", key, u);
    }
    *out = static_cast<int64_t>(u);
    return {};
  }
  // Floats stop here, even whole ones: 1.0 gives "want integer, got number".
  if (!j.is_number_integer()) return wrongType(key, "integer", j);
  *out = j.get<int64_t>();
  return {};
}

base::Error Bool(const nlohmann::json& doc, std::string_view key, bool* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (!(*v)->is_boolean()) return wrongType(key, "boolean", **v);
  *out = (*v)->get<bool>();
  return {};
}

base::Error Time(const nlohmann::json& doc, std::string_view key, base::Time* out) {
  std::string text;
  bool present = false;
  {
    auto v = Field(doc, key);
    if (!v) return v.error();
    present = *v != nullptr;
  }
  // String also succeeds on a missing key, so without this return the parser would be handed text
  // that was never filled.
  if (!present) return {};
  if (base::Error err = String(doc, key, &text)) return err;
  auto t = base::Time::ParseRFC3339(text);
  if (!t) return base::Errorf("json: field %q: %w", key, t.error());
  *out = *t;
  return {};
}

base::Error Bytes(const nlohmann::json& doc, std::string_view key, std::string* out) {
  std::string text;
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (base::Error err = String(doc, key, &text)) return err;
  auto bytes = base::Base64Decode(text);
  if (!bytes) return base::Errorf("json: field %q: %w", key, bytes.error());
  *out = std::move(*bytes);
  return {};
}

base::Error Strings(const nlohmann::json& doc, std::string_view key,
                    std::vector<std::string>* out) {
  auto v = Field(doc, key);
  if (!v) return v.error();
  if (!*v) return {};
  if (!(*v)->is_array()) return wrongType(key, "array", **v);
  // Collected aside, so ["a", 1] fails at its second item with `out` untouched. An empty array
  // does replace the default, with an empty list.
  std::vector<std::string> list;
  for (const auto& item : **v) {
    if (!item.is_string()) return wrongType(key, "array of strings", **v);
    list.push_back(item.get<std::string>());
  }
  *out = std::move(list);
  return {};
}

}  // namespace qv::jsonfield
