// Reading our small JSON records (settings, state files) field by field.
//
//   auto doc = jsonfield::Parse(text);            // Result<nlohmann::json>
//   std::string key;
//   if (base::Error err = jsonfield::String(*doc, "key", &key)) return err;
//
// Each getter leaves `out` unchanged when the key is missing or null (so
// defaults stay), fills it when the value has the right type, and fails
// with "json: field %q: want <type>, got <type>" otherwise. Unknown keys
// are ignored by construction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace qv::jsonfield {

// Parses a whole JSON text; the error is the parser's message ("json: ...").
base::Result<nlohmann::json> Parse(std::string_view text);

// REQUIRES for every getter: nothing; a `doc` that is not an object fails
// with "json: want an object, got <type>".
base::Error String(const nlohmann::json& doc, std::string_view key, std::string* out);
base::Error Int(const nlohmann::json& doc, std::string_view key, int64_t* out);
base::Error Bool(const nlohmann::json& doc, std::string_view key, bool* out);
// An RFC 3339 text.
base::Error Time(const nlohmann::json& doc, std::string_view key, base::Time* out);
// Standard base64 text into raw bytes.
base::Error Bytes(const nlohmann::json& doc, std::string_view key, std::string* out);
base::Error Strings(const nlohmann::json& doc, std::string_view key, std::vector<std::string>* out);

// The value under `key`, or null when missing; fails when `doc` is not an object.
base::Result<const nlohmann::json*> Field(const nlohmann::json& doc, std::string_view key);

}  // namespace qv::jsonfield
