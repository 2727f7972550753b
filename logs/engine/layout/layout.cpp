// Event-name splitting and the allowed param counts of a layout.
//
//   width  = prefix params + 9 [+ block] + suffix params
//   widths = { width } [+ width + AbsorbExtra] [+ width + 1 (MissAmount)]
//            [+ width + 1 (OffHand)] [+ width + 1 [, width + 2 (AuraExtra)]
//            (aura that carries an amount)], each also + 1 with Tag,
//            ascending without duplicates
//
// A whole-name override replaces the list. A layout with Advanced 0 whose
// name is that of a built-in layout also allows, for a suffix that carries
// the block, the list computed with the built-in layout's block: the game
// writes the block zero-filled when advanced logging is off.
#include <algorithm>
#include <array>

#include "base/numbers.h"
#include "logs/engine/layout/internal.h"

namespace qv::layout {
namespace {

// prefix + suffix as one text: a view when the two are contiguous (as Split
// gives them), else copied into `buf`; empty `ok` when it does not fit.
std::string_view joinKey(std::string_view prefix, std::string_view suffix,
                         std::array<char, 256>* buf, bool* ok) {
  *ok = true;
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  if (prefix.data() + prefix.size() == suffix.data()) {
    return std::string_view(prefix.data(), prefix.size() + suffix.size());
  }
  if (prefix.size() + suffix.size() > buf->size()) {
    *ok = false;
    return {};
  }
  std::copy(prefix.begin(), prefix.end(), buf->begin());
  std::copy(suffix.begin(), suffix.end(), buf->begin() + prefix.size());
  return std::string_view(buf->data(), prefix.size() + suffix.size());
}

}  // namespace

bool Special::Accepts(int64_t count) const {
  return std::find(Widths.begin(), Widths.end(), count) != Widths.end();
}

WidthList& WidthList::operator=(const WidthList& o) {
  view_ = o.view_;
  size_ = o.size_;
  if (view_ == nullptr) std::copy(o.inline_.begin(), o.inline_.begin() + size_, inline_.begin());
  return *this;
}

bool WidthList::Contains(int64_t count) const { return std::find(begin(), end(), count) != end(); }

void WidthList::Push(int64_t v) {
  if (view_ != nullptr || size_ >= kInline) return;
  inline_[size_++] = v;
}

void WidthList::SortUnique() {
  if (view_ != nullptr) return;
  std::sort(inline_.begin(), inline_.begin() + size_);
  size_ = std::unique(inline_.begin(), inline_.begin() + size_) - inline_.begin();
}

bool AuraCarriesAmount(std::string_view suffix) {
  return suffix.starts_with("_AURA_") && !suffix.ends_with("_DOSE") &&
         suffix != "_AURA_BROKEN_SPELL";
}

SplitName Layout::Split(std::string_view name) const {
  size_t known = 0, any = 0;
  bool haveKnown = false, haveAny = false;
  for (const auto& [prefix, params] : Prefixes) {
    if (!name.starts_with(prefix)) continue;
    if (!haveAny || prefix.size() > any) any = prefix.size(), haveAny = true;
    if ((!haveKnown || prefix.size() > known) && Suffixes.Contains(name.substr(prefix.size()))) {
      known = prefix.size();
      haveKnown = true;
    }
  }
  if (haveKnown) return {name.substr(0, known), name.substr(known), true};
  if (haveAny) return {name.substr(0, any), name.substr(any), false};
  return {};
}

namespace {

// The counts of one prefix/suffix pair for a given block width, appended.
void computed(const Layout& l, std::string_view prefix, std::string_view suffix, int64_t block,
              WidthList* out) {
  const int64_t* p = l.Prefixes.Find(prefix);
  const Suffix* s = l.Suffixes.Find(suffix);
  const Suffix none;
  if (s == nullptr) s = &none;
  int64_t w = base::SatAdd(p ? *p : 0, 9);
  if (s->Advanced && block > 0) w = base::SatAdd(w, block);
  w = base::SatAdd(w, s->Params);
  WidthList list;
  list.Push(w);
  if (s->AbsorbExtra > 0) list.Push(base::SatAdd(w, s->AbsorbExtra));
  if (s->MissAmount) list.Push(base::SatAdd(w, 1));
  if (s->OffHand) list.Push(base::SatAdd(w, 1));
  if (AuraCarriesAmount(suffix)) {
    list.Push(base::SatAdd(w, 1));
    if (s->AuraExtra) list.Push(base::SatAdd(w, 2));
  }
  for (int64_t v : list) out->Push(v);
  if (s->Tag) {
    for (int64_t v : list) out->Push(base::SatAdd(v, 1));
  }
}

}  // namespace

int64_t Layout::Width(std::string_view prefix, std::string_view suffix) const {
  const int64_t* p = Prefixes.Find(prefix);
  const Suffix* s = Suffixes.Find(suffix);
  int64_t w = base::SatAdd(p ? *p : 0, 9);
  if (s != nullptr && s->Advanced && Advanced > 0) w = base::SatAdd(w, Advanced);
  return base::SatAdd(w, s ? s->Params : 0);
}

int64_t Layout::BuiltinBlock() const {
  for (const Layout& b : builtinLayouts()) {
    if (b.Name == Name) return b.Advanced;
  }
  return 0;
}

namespace {

// The allowed counts without the cache.
WidthList computeWidths(const Layout& l, std::string_view prefix, std::string_view suffix,
                        int64_t builtinBlock) {
  std::array<char, 256> buf;
  bool ok;
  std::string_view key = joinKey(prefix, suffix, &buf, &ok);
  if (!ok) {
    // Longer than any name the game writes: look the override up the slow way.
    std::string joined = std::string(prefix) + std::string(suffix);
    if (const auto* o = l.WidthOverrides.Find(joined)) return WidthList(*o);
  } else if (const auto* o = l.WidthOverrides.Find(key)) {
    return WidthList(*o);
  }
  WidthList list;
  computed(l, prefix, suffix, l.Advanced, &list);
  if (l.Advanced == 0 && builtinBlock > 0) {
    const Suffix* s = l.Suffixes.Find(suffix);
    if (s != nullptr && s->Advanced) computed(l, prefix, suffix, builtinBlock, &list);
  }
  list.SortUnique();
  return list;
}

}  // namespace

WidthList Layout::Widths(std::string_view prefix, std::string_view suffix) const {
  if (widthCache_ && widthCache_->advanced == Advanced) {
    std::array<char, 256> buf;
    bool ok;
    std::string_view key = joinKey(prefix, suffix, &buf, &ok);
    if (ok) {
      auto it = widthCache_->widths.find(key);
      if (it != widthCache_->widths.end()) return WidthList(it->second);
    }
  }
  return computeWidths(*this, prefix, suffix, Advanced == 0 ? BuiltinBlock() : 0);
}

int64_t Layout::SkippedBlock(std::string_view prefix, std::string_view suffix,
                             int64_t count) const {
  if (Advanced != 0) return 0;
  const Suffix* s = Suffixes.Find(suffix);
  if (s == nullptr || !s->Advanced) return 0;
  const int64_t block = BuiltinBlock();
  if (block <= 0) return 0;
  WidthList without;
  computed(*this, prefix, suffix, 0, &without);
  if (without.Contains(count)) return 0;
  return without.Contains(base::SatSub(count, block)) ? block : 0;
}

void Layout::BuildWidthCache() {
  auto cache = std::make_shared<WidthCache>();
  cache->advanced = Advanced;
  const int64_t block = Advanced == 0 ? BuiltinBlock() : 0;
  // Two pairs can form the same name; the one with the longer prefix wins,
  // as it does in Split.
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> prefixOf;
  for (const auto& [prefix, params] : Prefixes) {
    for (const auto& [suffix, shape] : Suffixes) {
      std::string key = prefix + suffix;
      auto [it, fresh] = prefixOf.try_emplace(key, prefix.size());
      if (!fresh && it->second >= prefix.size()) continue;
      it->second = prefix.size();
      cache->widths[key] = computeWidths(*this, prefix, suffix, block).ToVector();
    }
  }
  widthCache_ = std::move(cache);
}

}  // namespace qv::layout
