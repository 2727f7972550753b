// A game character's identity: region, ruleset and name.
//
//   character::Character c{"EU", "Hardcore", " Ann Lee "};
//   c.Valid();                               // true
//   c.Key();                                 // "eu/hardcore/ann-lee"
//   character::RulesetFromRealm("DoomhowlHC");  // "hardcore"
//
// Equality compares the three texts byte for byte; compare keys to ignore
// letter case and spacing. JSON form: {"region","ruleset","name"}, all three
// always written.
//
// May use: base.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qv::character {

struct Character {
  std::string Region;
  std::string Ruleset;
  std::string Name;

  // Each field non-empty once Unicode white space is trimmed from both ends.
  bool Valid() const;

  // lower(region) "/" lower(ruleset) "/" name, the name trimmed, each blank
  // turned into "-", lower-cased (Unicode simple lower-case mapping).
  std::string Key() const;

  friend bool operator==(const Character&, const Character&) = default;
};

// The ruleset word of a realm name: "hardcore", "rp", "pvp" or "normal".
std::string RulesetFromRealm(std::string_view realm);

// Writes the character as a JSON object (keys region, ruleset, name).
void Write(base::JsonWriter& w, const Character& c);

// Reads a JSON object; missing keys stay empty. Errors: a value of the
// wrong type ("json: field %q: ...").
base::Result<Character> Read(const nlohmann::json& doc);

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view TrimSpace(std::string_view text);

// UTF-8 text lower-cased rune by rune by Unicode's simple lower-case
// mapping (base::LowerText); invalid bytes kept.
std::string ToLower(std::string_view text);

}  // namespace qv::character
