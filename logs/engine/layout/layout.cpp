#include "logs/engine/layout/layout.h"

namespace qv::layout {
struct WidthCache {};
bool Special::Accepts(int64_t count) const { return std::find(Widths.begin(), Widths.end(), count) != Widths.end(); }
WidthList& WidthList::operator=(const WidthList& o) { view_ = o.view_; size_ = o.size_; inline_ = o.inline_; return *this; }
bool WidthList::Contains(int64_t count) const { return std::find(begin(), end(), count) != end(); }
void WidthList::Push(int64_t v) { if (size_ < kInline) inline_[size_++] = v; }
void WidthList::SortUnique() {}
SplitName Layout::Split(std::string_view) const { return {}; }
int64_t Layout::Width(std::string_view, std::string_view) const { return 0; }
WidthList Layout::Widths(std::string_view, std::string_view) const { return {}; }
int64_t Layout::SkippedBlock(std::string_view, std::string_view, int64_t) const { return 0; }
int64_t Layout::BuiltinBlock() const { return 0; }
void Layout::BuildWidthCache() {}
bool AuraCarriesAmount(std::string_view) { return false; }
}  // namespace qv::layout
