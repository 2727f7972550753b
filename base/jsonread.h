// Reading JSON records field by field, over nlohmann::json.
//
//   auto doc = base::jsonread::Parse(text);        // Result<nlohmann::json>
//   std::string key;
//   if (base::Error err = base::jsonread::String(*doc, "key", &key)) return err;
//
// Two families of readers share the rule "an absent or null key keeps the
// default, so unknown keys are ignored by construction":
//
//  - the field getters (`String`, `Int`, `Bool`, `Time`, `Bytes`,
//    `Strings`) fill `out` when the value has the right type and fail with
//    "json: field %q: want <type>, got <type>" otherwise;
//  - the building blocks (`Find`, `ReadInt`, `TimeAt`) for readers that word
//    their own errors: `TimeAt` takes the prefix its caller's messages begin
//    with ("fight: " gives "fight: start is not a time").
//
// Pointers returned point into `doc` and stay valid as long as it does.
//
// May use: no other component.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace qv::base::jsonread {

// Parses a whole JSON text. The error gives the place and kind of the
// fault after `prefix` and never any of the text ("json: syntax error at
// line 3, column 17: invalid literal"), since the text may hold a secret
// (the settings file holds the device token).
Result<nlohmann::json> Parse(std::string_view text, std::string_view prefix = "json: ");

// Parses like `Parse`, but a number too large for a double does not fail
// the whole text: it reaches the caller as the object
// {"\u0000out of range number": "<literal>"}, which `OutOfRangeNumber`
// recognises, so a reader can refuse the one record that holds it (a reader
// that wants a number sees an object). Texts that `Parse` reads give the
// same value here.
Result<nlohmann::json> ParseKeepingHugeNumbers(std::string_view text,
                                               std::string_view prefix = "json: ");

// Whether `text` is one whole JSON text that `Parse` reads (RFC 8259: one
// value, white space around it, a UTF-8 byte order mark before it; texts
// in valid UTF-8 with their escapes and surrogate pairs whole; numbers
// within a double's range), without building anything: the answer of
// nlohmann::json::accept at a small part of its cost, for a text this
// program wrote and hands on.
bool Valid(std::string_view text);

// The literal of such an out-of-range number, or null for any other value.
const std::string* OutOfRangeNumber(const nlohmann::json& v);

// Fails with "json: want an object, got <type>" unless `doc` is an object.
Error Object(const nlohmann::json& doc);

// "json: field <key quoted>: want <want>, got <type of v>".
Error WrongType(std::string_view key, std::string_view want, const nlohmann::json& v);

// REQUIRES for every getter: nothing; a `doc` that is not an object fails
// as `Object` does.
Error String(const nlohmann::json& doc, std::string_view key, std::string* out);
// A JSON integer that fits in 64 signed bits.
Error Int(const nlohmann::json& doc, std::string_view key, int64_t* out);
Error Bool(const nlohmann::json& doc, std::string_view key, bool* out);
// An RFC 3339 text.
Error Time(const nlohmann::json& doc, std::string_view key, base::Time* out);
// Standard base64 text into raw bytes.
Error Bytes(const nlohmann::json& doc, std::string_view key, std::string* out);
Error Strings(const nlohmann::json& doc, std::string_view key, std::vector<std::string>* out);

// The value under `key`, or null when missing; fails when `doc` is not an object.
Result<const nlohmann::json*> Field(const nlohmann::json& doc, std::string_view key);

// The value under `key`, or null when it is absent or null or when `obj`
// is not an object.
const nlohmann::json* Find(const nlohmann::json& obj, std::string_view key);

// Stores `v` in `out` when it is a JSON integer that fits in 64 signed
// bits; false (and `out` untouched) otherwise.
bool ReadInt(const nlohmann::json& v, int64_t* out);

// Reads the RFC 3339 text under `key` into `out`; absent or null keeps
// `out`. Fails with "<prefix><key> is not a time" when the value is no
// text and "<prefix><key>: <parse error>" when it does not parse.
Error TimeAt(const nlohmann::json& obj, std::string_view key, base::Time* out,
             std::string_view prefix);

}  // namespace qv::base::jsonread
