// GUIDs: fields joined by "-", the type word first.
//
//   Player-<server>-<player id>
//   Creature|Pet|Vehicle|GameObject-0-<server>-<instance>-<zone>-<npc
//   id>-<spawn id>
#include "logs/engine/units/guid.h"

#include "base/numbers.h"

namespace qv::units {
namespace {

int64_t number(std::string_view field) {
  int64_t v = 0;
  if (base::TryParseInt(field, &v) == base::NumberStatus::kSyntax) return 0;
  return v;  // kRange leaves the nearest limit
}

bool allZeros(std::string_view s) {
  for (char c : s) {
    if (c != '0') return false;
  }
  return true;
}

}  // namespace

std::string_view String(Kind k) {
  switch (k) {
    case Kind::kNone:
      return "none";
    case Kind::kPlayer:
      return "player";
    case Kind::kCreature:
      return "creature";
    case Kind::kPet:
      return "pet";
    case Kind::kVehicle:
      return "vehicle";
    case Kind::kObject:
      return "object";
    case Kind::kUnknown:
      return "unknown";
    default:
      return "unknown";
  }
}

bool KindFromString(std::string_view text, Kind* out) {
  // Matching through String keeps the two directions in step, but a kind added to the enum must be
  // added to this list as well. On failure *out stays unwritten, so the caller has to choose a
  // fallback, as readUnit does.
  for (Kind k : {Kind::kNone, Kind::kPlayer, Kind::kCreature, Kind::kPet, Kind::kVehicle,
                 Kind::kObject, Kind::kUnknown}) {
    if (String(k) == text) {
      *out = k;
      return true;
    }
  }
  return false;
}

// The first character picks at most two prefixes to test. The dash belongs to each prefix, so
// "Player" alone is kUnknown; so is "0100", which reaches allZeros and fails there.
Kind KindOf(std::string_view g) {
  if (g.empty()) return Kind::kNone;
  switch (g[0]) {
    case 'P':
      if (g.starts_with("Player-")) return Kind::kPlayer;
      if (g.starts_with("Pet-")) return Kind::kPet;
      break;
    case 'C':
      if (g.starts_with("Creature-")) return Kind::kCreature;
      break;
    case 'V':
      if (g.starts_with("Vehicle-")) return Kind::kVehicle;
      break;
    case 'G':
      if (g.starts_with("GameObject-")) return Kind::kObject;
      break;
    case '0':
      if (allZeros(g)) return Kind::kNone;
      break;
    default:
      break;
  }
  return Kind::kUnknown;
}

ID Parse(std::string_view guid) {
  ID id;
  id.GUID = guid;
  id.Kind = KindOf(guid);
  // These kinds are not split, so their numbers stay 0 and their UID empty.
  if (id.Kind == Kind::kNone || id.Kind == Kind::kUnknown) return id;

  std::string_view fields[7];
  size_t n = 0;
  size_t start = 0;
  for (;;) {
    size_t dash = guid.find('-', start);
    // The last field has no dash after it, and npos as the count takes the rest of the text. A
    // trailing dash gives one more, empty field.
    std::string_view f = guid.substr(start, dash == std::string_view::npos ? dash : dash - start);
    // n counts every field but only the first seven are stored, so surplus text is ignored:
    // "Player-1084-0A1B2C3D-extra" ends with n = 4 and still gives server 1084.
    if (n < 7) fields[n] = f;
    ++n;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (id.Kind == Kind::kPlayer) {
    if (n >= 3) {
      id.ServerID = number(fields[1]);
      id.UID = fields[2];
    }
  } else if (n >= 7) {
    id.ServerID = number(fields[2]);
    id.NPCID = number(fields[5]);
    id.UID = fields[6];
  }
  return id;
}

}  // namespace qv::units
