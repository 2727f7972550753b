// A small reader of the session's JSON objects: each call reads one key of
// the object into a field, leaves the field as it is when the key is
// absent or null, and keeps the first mismatch as "<what>: <key> is not a
// <type>". Used by the health record and the saved state.
//
// May use: base, event, fight, layout, lexer, mechanics, summary, units.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/jsonread.h"

namespace qv::session::internal {

class Reader {
 public:
  Reader(std::string what, const nlohmann::json& j) : what_(std::move(what)), j_(j) {
    if (!j_.is_object()) err_ = base::Error::New(what_ + ": not an object");
  }

  // The value of `key`, or null when absent, null or the object is bad.
  const nlohmann::json* Find(std::string_view key) const {
    if (err_) return nullptr;
    return base::jsonread::Find(j_, key);
  }

  void String(std::string_view key, std::string* out) {
    if (const nlohmann::json* v = Find(key)) {
      if (v->is_string())
        *out = v->get<std::string>();
      else
        fail(key, "text");
    }
  }
  void Bool(std::string_view key, bool* out) {
    if (const nlohmann::json* v = Find(key)) {
      if (v->is_boolean())
        *out = v->get<bool>();
      else
        fail(key, "boolean");
    }
  }
  void Int(std::string_view key, int64_t* out) {
    if (const nlohmann::json* v = Find(key)) {
      if (!ReadInt(*v, out)) fail(key, "64-bit integer");
    }
  }
  void Ints(std::string_view key, std::vector<int64_t>* out) {
    if (const nlohmann::json* v = Find(key)) {
      if (!ReadInts(*v, out)) fail(key, "list of integers");
    }
  }
  void IntMap(std::string_view key, std::map<std::string, int64_t>* out) {
    if (const nlohmann::json* v = Find(key)) {
      if (!v->is_object()) return fail(key, "object");
      for (auto it = v->begin(); it != v->end(); ++it) {
        int64_t n = 0;
        if (!ReadInt(it.value(), &n)) return fail(key, "object of integers");
        (*out)[it.key()] = n;
      }
    }
  }
  // Records that `key` holds no value of `type`.
  void fail(std::string_view key, std::string_view type) {
    if (!err_) {
      err_ = base::Error::New(base::Sprintf("%s: %s is not a %s", what_, key, type));
    }
  }
  // Records an error of a nested reader, as "<what>: <err>".
  void Nested(const base::Error& err) {
    if (!err_ && err) err_ = base::Errorf("%s: %w", what_, err);
  }
  base::Error Err() const { return err_; }

  static bool ReadInt(const nlohmann::json& v, int64_t* out) {
    return base::jsonread::ReadInt(v, out);
  }
  static bool ReadInts(const nlohmann::json& v, std::vector<int64_t>* out) {
    if (!v.is_array()) return false;
    out->clear();
    for (const nlohmann::json& e : v) {
      int64_t n = 0;
      if (!ReadInt(e, &n)) return false;
      out->push_back(n);
    }
    return true;
  }

 private:
  std::string what_;
  const nlohmann::json& j_;
  base::Error err_;
};

}  // namespace qv::session::internal
