// Marker filling: a left-to-right scan trying each given marker in order.
#include "companion/internal/copygen/copygen.h"

namespace qv::copygen {

std::string Fill(std::string_view tmpl, const std::vector<Pair>& pairs) {
  std::string out;
  out.reserve(tmpl.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    bool replaced = false;
    for (const auto& [marker, value] : pairs) {
      if (!marker.empty() && tmpl.substr(i).starts_with(marker)) {
        out.append(value);
        i += marker.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(tmpl[i++]);
  }
  return out;
}

}  // namespace qv::copygen
