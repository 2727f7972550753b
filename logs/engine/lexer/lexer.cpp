#include "logs/engine/lexer/lexer.h"

namespace qv::lexer {

const base::Error ErrPastEnd =
    base::Error::New("lexer: chunk starts past the end of the stream");

Line::Line(const Line& other) { copyFrom(other); }
Line::Line(Line&& other) noexcept { copyFrom(other); }
Line& Line::operator=(const Line& other) { if (this != &other) copyFrom(other); return *this; }
Line& Line::operator=(Line&& other) noexcept { if (this != &other) copyFrom(other); return *this; }
Line Line::FromText(std::string_view raw, int64_t offset, int64_t number) {
  Line l; l.assign(raw, offset, number); return l;
}
void Line::assign(std::string_view raw, int64_t offset, int64_t number) {
  text_.assign(raw); Offset = offset; Number = number; Raw = text_;
  Params.assign(1, std::string_view());
}
void Line::copyFrom(const Line& other) {
  Offset = other.Offset; Number = other.Number; text_ = other.text_; Raw = text_;
  Params = other.Params;
}
Lexer Lexer::Restore(const lexer::State& state) { Lexer l; l.buf_ = state.Pending; l.offset_ = state.Offset; l.number_ = state.Number; l.skipping_ = state.Skipping; return l; }
lexer::State Lexer::State() const { return {std::string(pending()), offset_, number_, skipping_}; }
base::Error Lexer::Feed(std::string_view, int64_t, LineFunc) { return {}; }
base::Error Lexer::Flush(LineFunc) { return {}; }
base::Error Lexer::drain(bool, LineFunc) { return {}; }
base::Error Lexer::emit(std::string_view, int64_t, LineFunc) { return {}; }

}  // namespace qv::lexer
