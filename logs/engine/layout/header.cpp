// The COMBAT_LOG_VERSION header line and the choice of a built-in layout.
//
//   COMBAT_LOG_VERSION,<version>[,<key>,<value>]...
//
// Keys (trimmed, compared exactly): BUILD_VERSION, ADVANCED_LOG_ENABLED
// (on only for "1"), PROJECT_ID. Numbers are signed decimals; text that is
// not a number reads as 0, a number out of range as the nearest limit.
#include "base/ascii.h"
#include "base/numbers.h"
#include "logs/engine/layout/internal.h"

namespace qv::layout {
namespace {

std::string_view trim(std::string_view s) { return base::TrimASCII(s); }

int64_t number(std::string_view s) {
  int64_t v = 0;
  (void)base::TryParseInt(trim(s), &v);  // kSyntax leaves 0, kRange the limit
  return v;
}

}  // namespace

std::optional<Header> ParseHeader(const lexer::Line& line) {
  const auto& p = line.Params;
  if (p.empty() || p[0] != "COMBAT_LOG_VERSION") return std::nullopt;
  Header h;
  if (p.size() > 1) h.Version = number(p[1]);
  for (size_t i = 2; i + 1 < p.size(); i += 2) {
    const std::string_view key = trim(p[i]), value = trim(p[i + 1]);
    if (key == "BUILD_VERSION") {
      h.Build = std::string(value);
    } else if (key == "ADVANCED_LOG_ENABLED") {
      h.Advanced = value == "1";
    } else if (key == "PROJECT_ID") {
      h.ProjectID = number(value);
    }
  }
  h.Fields = static_cast<int64_t>(p.size());
  return h;
}

std::optional<Layout> Lookup(const Header& header) {
  const std::vector<Layout>& rows = builtinLayouts();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Layout& b = rows[i];
    if (b.Version == 0 || b.Version != header.Version) continue;
    if (b.ProjectID != 0 && header.ProjectID != 0 && b.ProjectID != header.ProjectID) {
      continue;
    }
    return handedOut(i, header.Advanced);
  }
  return std::nullopt;
}

std::optional<Layout> Named(std::string_view name, bool advanced) {
  const std::vector<Layout>& rows = builtinLayouts();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Name == name) return handedOut(i, advanced);
  }
  return std::nullopt;
}

bool NotSupportedYet(const Header& header) { return header.Version == kClassicVersion; }

}  // namespace qv::layout
