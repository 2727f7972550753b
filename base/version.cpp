// Dotted versions: "1.4.0", "v2.0", "1.2.0-rc1", "1.2.0-beta.1".
#include "base/version.h"

#include <cstdint>

#include "base/numbers.h"

namespace qv::base {

namespace {

int64_t pieceValue(std::string_view piece) {
  piece = piece.substr(0, piece.find('-'));
  while (!piece.empty() && piece.front() == 'v') piece.remove_prefix(1);
  int64_t v = 0;
  if (TryParseInt(piece, &v) != NumberStatus::kOk) return 0;
  return v;
}

// The next piece of *rest up to its "." (which is consumed); *more turns
// false once the last piece has been taken.
std::string_view nextPiece(std::string_view* rest, bool* more) {
  if (!*more) return {};
  size_t dot = rest->find('.');
  std::string_view piece = rest->substr(0, dot);
  if (dot == std::string_view::npos) {
    *more = false;
    *rest = {};
  } else {
    rest->remove_prefix(dot + 1);
  }
  return piece;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    int64_t x = moreA ? pieceValue(nextPiece(&a, &moreA)) : 0;
    int64_t y = moreB ? pieceValue(nextPiece(&b, &moreB)) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace qv::base
