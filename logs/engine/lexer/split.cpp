#include "logs/engine/lexer/lexer.h"

namespace qv::lexer {
void SplitParams(std::string_view text, std::string* scratch, std::vector<std::string_view>* out) {
  scratch->clear(); out->assign(1, text);
}
std::vector<std::string> SplitParams(std::string_view text) { return {std::string(text)}; }
}  // namespace qv::lexer
