// Column chunk layout:
//
//   [dictionary page]   PageHeader(type 2, DictionaryPageHeader{count, PLAIN})
//                       zstd(PLAIN values of the dictionary)
//   data page*          PageHeader(type 3, DataPageHeaderV2{values, nulls,
//                         rows, encoding, levels length, 0, compressed,
//                         Statistics})
//                       definition levels (RLE hybrid, width 1; optional
//                         columns only; not compressed)
//                       zstd(values)
//
// Values: PLAIN int32/int64/double as little-endian bytes, booleans one bit
// each, byte arrays as a 4-byte length and the bytes; RLE_DICTIONARY as one
// byte of index bit width and the RLE hybrid of the indices;
// DELTA_BINARY_PACKED as encoding.h describes. Nulls have no value bytes.
// Statistics hold the null count and, when a value is present, the
// minimum and maximum (signed for integers, false < true, doubles without
// NaN with a zero minimum written as -0.0 and a zero maximum as +0.0,
// texts by unsigned bytes).
//
// A page ends on the row at which its buffered data reaches 256 KiB: 8
// bytes an int64 or double, 4 an int32, 1 a boolean, 4 + length a plain
// text, 4 a dictionary index, and 1 more for each row of an optional
// column (its definition level).
#include "logs/engine/parquet/chunk.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <list>

#include "base/format.h"
#include "logs/engine/parquet/encoding.h"
#include "logs/engine/parquet/thrift.h"
#include "logs/engine/parquet/valid_text.h"

namespace qv::parquet {
namespace {

constexpr int32_t kPageData = 3;        // DATA_PAGE_V2
constexpr int32_t kPageDictionary = 2;  // DICTIONARY_PAGE

}  // namespace

// The distinct texts of a column in order of first use. Event texts are
// interned, so equal texts mostly share their bytes: a small cache by
// address answers those without hashing the bytes.
class ColumnWriter::Dictionary {
 public:
  // `rows`: the most rows the chunk will take; a small chunk gets a small
  // cache (a power of two near a quarter of them, at most kCache entries)
  // and a small table.
  explicit Dictionary(size_t rows) { Reset(rows); }

  // Empties the dictionary for a chunk of at most `rows` rows, keeping the
  // memory of its lists. The tables are cleared when the chunk's first
  // text comes: a chunk that never comes costs nothing.
  void Reset(size_t rows) {
    entries_.clear();
    seen_.clear();
    rows_ = rows;
    stale_ = true;
  }

  // The index of `v`, added when new. `repaired`, for a STRING column
  // (else null), keeps the UTF-8 copy that stands for an invalid text.
  uint32_t Add(std::string_view v, std::list<std::string>* repaired) {
    if (stale_) refresh();
    Cached& c = cache_[(reinterpret_cast<uintptr_t>(v.data()) >> 3) & cacheMask_];
    if (c.data == v.data() && c.size == v.size() && c.index != 0) return c.index - 1;
    uint32_t index = find(v, repaired);
    c = {v.data(), v.size(), index + 1};
    return index;
  }

  const std::vector<std::string_view>& entries() const { return entries_; }
  // Per entry: the last page (counted from 1) that noted it.
  std::vector<uint32_t>& seen() { return seen_; }

 private:
  static constexpr size_t kCache = 4096;
  static constexpr size_t kSlots = 1024;  // the table's first size at most
  struct Cached {
    const char* data = nullptr;
    size_t size = 0;
    uint32_t index = 0;  // entry index + 1, 0 for none
  };

  // Empty tables sized for `rows_` rows.
  void refresh() {
    stale_ = false;
    const size_t slots = std::bit_ceil(std::clamp<size_t>(rows_, 8, kSlots / 2) * 2);
    // A quarter of the rows: most texts of a column repeat.
    const size_t cache = std::bit_ceil(std::clamp<size_t>(rows_ / 4, 16, kCache));
    if (slots_.size() == slots) {
      std::fill(slots_.begin(), slots_.end(), 0);
    } else {
      slots_.assign(slots, 0);
    }
    cache_.assign(cache, Cached{});
    cacheMask_ = cache - 1;
  }

  uint32_t find(std::string_view v, std::list<std::string>* repaired) {
    size_t mask = slots_.size() - 1;
    size_t h = std::hash<std::string_view>{}(v)&mask;
    while (uint32_t slot = slots_[h]) {
      if (entries_[slot - 1] == v) return slot - 1;
      h = (h + 1) & mask;
    }
    if (repaired != nullptr && !IsUtf8(v)) {
      return find(repaired->emplace_back(ToUtf8(v)), nullptr);
    }
    auto index = static_cast<uint32_t>(entries_.size());
    entries_.push_back(v);
    seen_.push_back(0);
    slots_[h] = index + 1;
    if (entries_.size() * 2 > slots_.size()) grow();
    return index;
  }

  void grow() {
    std::vector<uint32_t> slots(slots_.size() * 2, 0);
    size_t mask = slots.size() - 1;
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      size_t h = std::hash<std::string_view>{}(entries_[i]) & mask;
      while (slots[h] != 0) h = (h + 1) & mask;
      slots[h] = i + 1;
    }
    slots_.swap(slots);
  }

  std::vector<std::string_view> entries_;
  std::vector<uint32_t> seen_;
  std::vector<uint32_t> slots_;  // entry index + 1, 0 for empty
  std::vector<Cached> cache_;
  size_t cacheMask_ = 0;  // cache_.size() - 1
  size_t rows_ = 0;
  bool stale_ = true;  // the tables are to be cleared before the next Add
};

Compressor::Compressor() : ctx_(ZSTD_createCCtx()) {}

Compressor::~Compressor() { ZSTD_freeCCtx(ctx_); }

base::Error Compressor::Compress(std::string_view in, std::string* out) {
  if (ctx_ == nullptr) return base::Error::New("zstd: no compression context");
  // The room for the worst case is not cleared first: zstd writes what it
  // keeps.
  size_t n = 0;
  out->resize_and_overwrite(ZSTD_compressBound(in.size()), [&](char* p, size_t room) {
    n = ZSTD_compressCCtx(ctx_, p, room, in.data(), in.size(), kLevel);
    return ZSTD_isError(n) ? 0 : n;
  });
  if (ZSTD_isError(n)) return base::Errorf("zstd: %s", ZSTD_getErrorName(n));
  return {};
}

ColumnWriter::ColumnWriter(ColumnSpec spec, PageScratch* scratch, size_t maxRows) {
  Reset(std::move(spec), scratch, maxRows);
}

void ColumnWriter::Reset(ColumnSpec spec, PageScratch* scratch, size_t maxRows) {
  spec_ = std::move(spec);
  s_ = scratch;
  maxRows_ = maxRows;
  if (spec_.encoding == ValueEncoding::kDictionary) {
    if (dict_ == nullptr) dict_ = std::move(spareDict_);
    if (dict_ == nullptr) {
      dict_ = std::make_unique<Dictionary>(maxRows);
    } else {
      dict_->Reset(maxRows);
    }
  } else if (dict_ != nullptr) {
    spareDict_ = std::move(dict_);
  }
  // A page holds at most one row per byte of the page size (a null costs
  // one byte, a value at least one), and values at most page size / their
  // own cost, plus the row that crosses the limit; and never more than the
  // chunk's rows. Buffers the column does not use take no values.
  const size_t most = maxRows < kPageSize ? maxRows + 1 : kPageSize + 1;
  const size_t rows = most;
  defs_.Limit(spec_.optional ? rows : 0);
  const bool number = spec_.type == PhysicalType::kInt64 || spec_.type == PhysicalType::kInt32 ||
                      spec_.type == PhysicalType::kDouble;
  const size_t numbers =
      number ? std::min(most, kPageSize / (spec_.type == PhysicalType::kInt32 ? 4 : 8) + 1) : 0;
  doubles_.Limit(spec_.type == PhysicalType::kDouble ? numbers : 0);
  ints_.Limit(spec_.type == PhysicalType::kDouble ? 0 : numbers);
  bools_.Limit(spec_.type == PhysicalType::kBoolean ? rows : 0);
  const size_t texts =
      spec_.type == PhysicalType::kByteArray ? std::min(most, kPageSize / 4 + 1) : 0;
  indices_.Limit(dict_ != nullptr ? texts : 0);
  bytes_.Limit(dict_ != nullptr ? 0 : texts);
  pageRows_ = 0;
  pageBytes_ = 0;
  chunk_.Clear();
  err_ = {};
  nextChunk();
}

// Forgets the values of the chunk just handed on.
void ColumnWriter::nextChunk() {
  lastText_ = {};
  lastIndex_ = -1;
  page_ = 1;
  pageEntries_.clear();
  dictWidth_ = 0;
  repaired_.clear();
}

ColumnWriter::ColumnWriter(ColumnWriter&& o) noexcept = default;

ColumnWriter::~ColumnWriter() = default;

base::Error ColumnWriter::Check(const ColumnSpec& spec) {
  if (spec.encoding == ValueEncoding::kDictionary && spec.type != PhysicalType::kByteArray) {
    return base::Errorf("column %q: dictionary encoding needs byte arrays", spec.name);
  }
  if (spec.encoding == ValueEncoding::kDelta && spec.type != PhysicalType::kInt64) {
    return base::Errorf("column %q: delta encoding needs int64 values", spec.name);
  }
  return {};
}

uint32_t ColumnWriter::addText(std::string_view v) {
  const uint32_t index = dict_->Add(v, text() ? &repaired_ : nullptr);
  lastText_ = v;
  lastIndex_ = index;
  // The page's distinct entries, for its statistics.
  uint32_t& seen = dict_->seen()[index];
  if (seen != page_) {
    seen = page_;
    pageEntries_.push_back(index);
  }
  return index;
}

// Texts of one store that are equal share their bytes, so that a text at
// the place of the text before (a column's usual run) is that text again.
void ColumnWriter::TextRows(size_t n, const event::Text* texts) {
  if (dict_ == nullptr) {
    for (size_t i = 0; i < n; ++i) addBytes(texts[i].view());
    return;
  }
  for (size_t i = 0; i < n;) {
    const size_t k = std::min(n - i, (kPageSize - pageBytes_ + 3) / 4);
    if (indices_.room() < k) {  // a column of another type: counted as dropped
      Bytes(texts[i++].view());
      continue;
    }
    uint32_t* out = indices_.tail();
    // The text before and its index, in registers while the run lasts.
    const char* last = lastIndex_ >= 0 ? lastText_.data() : nullptr;
    size_t lastSize = lastText_.size();
    auto index = static_cast<uint32_t>(lastIndex_);
    for (size_t j = 0; j < k; ++j) {
      const event::Text t = texts[i + j];
      if (t.data() != last || t.size() != lastSize) {
        index = addText(t.view());
        last = t.data();
        lastSize = t.size();
      }
      out[j] = index;
    }
    indices_.Grew(k);
    i += k;
    pageRows_ += k;
    pageBytes_ += 4 * k;
    if (pageBytes_ >= kPageSize) cutPage();
  }
}

void ColumnWriter::addBytes(std::string_view v) {
  if (dict_ != nullptr) {
    indices_.Push(dictIndex(v));
    row(4);
  } else {
    if (text() && !IsUtf8(v)) v = repaired_.emplace_back(ToUtf8(v));
    bytes_.Push({v.data(), v.size()});
    row(4 + v.size());
  }
}

int32_t ColumnWriter::dataEncoding() const {
  switch (spec_.encoding) {
    case ValueEncoding::kDelta:
      return kEncDeltaBinaryPacked;
    case ValueEncoding::kDictionary:
      return kEncRleDictionary;
    case ValueEncoding::kPlain:
      return kEncPlain;
  }
  return kEncPlain;
}

// The statistics of the page being filled, which holds `present` values.
// For a dictionary column this also sets the page's index width.
Stats ColumnWriter::pageStats(size_t present) {
  Stats s;
  s.nullCount = static_cast<int64_t>(pageRows_ - present);
  if (present == 0) return s;
  switch (spec_.type) {
    case PhysicalType::kInt64:
    case PhysicalType::kInt32: {
      // Without a branch a value (std::minmax_element branches on each),
      // four values at a time in chains of their own.
      const int64_t* v = ints_.data();
      const size_t count = ints_.size();
      int64_t lo[4] = {v[0], v[0], v[0], v[0]}, hi[4] = {v[0], v[0], v[0], v[0]};
      size_t i = 0;
      for (; i + 4 <= count; i += 4) {
        for (size_t j = 0; j < 4; ++j) {
          lo[j] = v[i + j] < lo[j] ? v[i + j] : lo[j];
          hi[j] = v[i + j] > hi[j] ? v[i + j] : hi[j];
        }
      }
      for (; i < count; ++i) {
        lo[0] = v[i] < lo[0] ? v[i] : lo[0];
        hi[0] = v[i] > hi[0] ? v[i] : hi[0];
      }
      for (size_t j = 1; j < 4; ++j) {
        lo[0] = lo[j] < lo[0] ? lo[j] : lo[0];
        hi[0] = hi[j] > hi[0] ? hi[j] : hi[0];
      }
      s.hasMinMax = true;
      if (spec_.type == PhysicalType::kInt64) {
        s.min = StatBytes(lo[0]);
        s.max = StatBytes(hi[0]);
      } else {
        s.min = StatBytes(static_cast<int32_t>(lo[0]));
        s.max = StatBytes(static_cast<int32_t>(hi[0]));
      }
      break;
    }
    case PhysicalType::kDouble: {
      // NaN compares false, so it is never taken; four chains, as above.
      // The bounds' order of equal values (zeros of either sign) does not
      // matter: zeros are written with fixed signs below.
      const double* v = doubles_.data();
      const size_t count = doubles_.size();
      constexpr double kInf = std::numeric_limits<double>::infinity();
      double lo4[4] = {kInf, kInf, kInf, kInf}, hi4[4] = {-kInf, -kInf, -kInf, -kInf};
      bool any = false;
      size_t i = 0;
      for (; i + 4 <= count; i += 4) {
        for (size_t j = 0; j < 4; ++j) {
          const double d = v[i + j];
          any |= d == d;
          lo4[j] = d < lo4[j] ? d : lo4[j];
          hi4[j] = d > hi4[j] ? d : hi4[j];
        }
      }
      for (; i < count; ++i) {
        const double d = v[i];
        any |= d == d;
        lo4[0] = d < lo4[0] ? d : lo4[0];
        hi4[0] = d > hi4[0] ? d : hi4[0];
      }
      if (!any) break;
      double lo = lo4[0], hi = hi4[0];
      for (size_t j = 1; j < 4; ++j) {
        lo = lo4[j] < lo ? lo4[j] : lo;
        hi = hi4[j] > hi ? hi4[j] : hi;
      }
      if (lo == 0) lo = -0.0;
      if (hi == 0) hi = 0.0;
      s.hasMinMax = true;
      s.min = StatBytes(lo);
      s.max = StatBytes(hi);
      break;
    }
    case PhysicalType::kBoolean: {
      bool lo = true, hi = false;
      for (uint8_t b : bools_) {
        lo = lo && b;
        hi = hi || b;
      }
      s.hasMinMax = true;
      s.min = std::string(1, lo ? 1 : 0);
      s.max = std::string(1, hi ? 1 : 0);
      break;
    }
    case PhysicalType::kByteArray: {
      std::string_view lo, hi;
      if (dict_ != nullptr) {
        // Each distinct entry of the page is compared once.
        const auto& entries = dict_->entries();
        uint32_t maxIndex = 0;
        bool first = true;
        for (uint32_t idx : pageEntries_) {
          maxIndex = std::max(maxIndex, idx);
          std::string_view v = entries[idx];
          if (first || v < lo) lo = v;
          if (first || v > hi) hi = v;
          first = false;
        }
        dictWidth_ = BitWidth(maxIndex);
      } else {
        auto [l, h] = std::minmax_element(
            bytes_.begin(), bytes_.end(),
            [](const TextRef& a, const TextRef& b) { return a.view() < b.view(); });
        lo = l->view();
        hi = h->view();
      }
      s.hasMinMax = true;
      s.min = std::string(lo);
      s.max = std::string(hi);
      break;
    }
  }
  return s;
}

std::string_view ColumnWriter::encodeValues() {
  s_->body.clear();
  switch (spec_.encoding) {
    case ValueEncoding::kDelta:
      EncodeDelta(std::span<const int64_t>(ints_), &s_->body);
      return s_->body;
    case ValueEncoding::kDictionary:
      s_->body.push_back(static_cast<char>(dictWidth_));
      EncodeRle(std::span<const uint32_t>(indices_), dictWidth_, &s_->body);
      return s_->body;
    case ValueEncoding::kPlain:
      break;
  }
  switch (spec_.type) {
    case PhysicalType::kInt64:
      // The page's values are their PLAIN bytes already (little-endian).
      return {reinterpret_cast<const char*>(ints_.data()), ints_.size() * 8};
    case PhysicalType::kInt32:
      for (int64_t v : ints_) PutPlain(&s_->body, static_cast<int32_t>(v));
      break;
    case PhysicalType::kDouble:
      return {reinterpret_cast<const char*>(doubles_.data()), doubles_.size() * 8};
    case PhysicalType::kBoolean:
      EncodePlainBools(std::span<const uint8_t>(bools_), &s_->body);
      break;
    case PhysicalType::kByteArray:
      for (const TextRef& v : bytes_) {
        PutPlain(&s_->body, static_cast<uint32_t>(v.size));
        s_->body.append(v.data, v.size);
      }
      break;
  }
  return s_->body;
}

// Compresses `body` and appends header, s_->levels and the compressed values
// to `into`. `stats` is null for the dictionary page.
void ColumnWriter::emitPage(int32_t pageType, std::string_view body, size_t values, size_t nulls,
                            const Stats* stats, std::string* into) {
  if (base::Error err = s_->zstd.Compress(body, &s_->compressed)) {
    err_ = base::Errorf("column %q: %w", spec_.name, err);
    return;
  }
  const size_t raw = s_->levels.size() + body.size();
  const size_t packed = s_->levels.size() + s_->compressed.size();
  if (raw > static_cast<size_t>(INT32_MAX)) {
    err_ = base::Errorf("column %q: a page of %d bytes is too large", spec_.name, raw);
    return;
  }
  s_->header.clear();
  ThriftWriter w(&s_->header);
  w.BeginStruct();
  w.I32(1, pageType);
  w.I32(2, static_cast<int32_t>(raw));
  w.I32(3, static_cast<int32_t>(packed));
  if (pageType == kPageDictionary) {
    w.Struct(7);
    w.I32(1, static_cast<int32_t>(values));
    w.I32(2, kEncPlain);
    w.Bool(3, false);
    w.EndStruct();
  } else {
    w.Struct(8);
    w.I32(1, static_cast<int32_t>(values));
    w.I32(2, static_cast<int32_t>(nulls));
    w.I32(3, static_cast<int32_t>(values));
    w.I32(4, dataEncoding());
    w.I32(5, static_cast<int32_t>(s_->levels.size()));
    w.I32(6, 0);
    w.Bool(7, true);
    WriteStats(&w, 8, *stats);
    w.EndStruct();
  }
  w.EndStruct();
  into->reserve(into->size() + s_->header.size() + packed);
  into->append(s_->header);
  into->append(s_->levels);
  into->append(s_->compressed);
  chunk_.uncompressed += static_cast<int64_t>(s_->header.size() + raw);
}

void ColumnWriter::cutPage() {
  // Levels are 0 or 1: their sum counts the present values (a plain sum,
  // which the compiler does many bytes at a time).
  size_t present = pageRows_;
  if (spec_.optional) {
    present = 0;
    for (uint8_t level : defs_) present += level;
  }
  size_t held = 0;
  switch (spec_.type) {
    case PhysicalType::kInt64:
    case PhysicalType::kInt32:
      held = ints_.size();
      break;
    case PhysicalType::kDouble:
      held = doubles_.size();
      break;
    case PhysicalType::kBoolean:
      held = bools_.size();
      break;
    case PhysicalType::kByteArray:
      held = dict_ ? indices_.size() : bytes_.size();
      break;
  }
  const size_t all =
      ints_.size() + doubles_.size() + bools_.size() + bytes_.size() + indices_.size();
  const size_t dropped = ints_.dropped() + doubles_.dropped() + bools_.dropped() +
                         bytes_.dropped() + indices_.dropped() + defs_.dropped();
  if (!err_ &&
      (held != present || all != held || dropped != 0 || (!spec_.optional && !defs_.empty()))) {
    err_ = base::Errorf("column %q: values that do not fit the column", spec_.name);
  }
  if (!err_) {
    s_->levels.clear();
    if (spec_.optional) EncodeRle(std::span<const uint8_t>(defs_), 1, &s_->levels);
    PageEntry page;
    page.offset = static_cast<int64_t>(chunk_.data.size());
    page.firstRow = chunk_.rows;
    page.rows = static_cast<int64_t>(pageRows_);
    page.stats = pageStats(present);
    const std::string_view body = encodeValues();
    emitPage(kPageData, body, pageRows_, pageRows_ - present, &page.stats, &chunk_.data);
    page.compressedSize =
        static_cast<int32_t>(static_cast<int64_t>(chunk_.data.size()) - page.offset);
    MergeStats(spec_.type, page.stats, &chunk_.stats);
    chunk_.pages.push_back(std::move(page));
  }
  chunk_.rows += static_cast<int64_t>(pageRows_);
  pageRows_ = 0;
  pageBytes_ = 0;
  ints_.clear();
  doubles_.clear();
  bools_.clear();
  bytes_.clear();
  indices_.clear();
  defs_.clear();
  // The next page notes its entries from its first text on.
  ++page_;
  pageEntries_.clear();
  lastIndex_ = -1;
}

base::Error ColumnWriter::Finish() {
  if (pageRows_ > 0) cutPage();
  if (dict_ != nullptr && !err_) {
    s_->body.clear();
    for (std::string_view s : dict_->entries()) {
      PutPlain(&s_->body, static_cast<uint32_t>(s.size()));
      s_->body.append(s);
    }
    s_->levels.clear();
    chunk_.dictPage.clear();
    emitPage(kPageDictionary, s_->body, dict_->entries().size(), 0, nullptr, &chunk_.dictPage);
  }
  chunk_.dictionary = dict_ != nullptr;
  chunk_.encodings.clear();
  if (dict_ != nullptr || spec_.encoding == ValueEncoding::kPlain) {
    chunk_.encodings.push_back(kEncPlain);
  }
  if (spec_.optional) chunk_.encodings.push_back(kEncRle);
  if (spec_.encoding != ValueEncoding::kPlain) chunk_.encodings.push_back(dataEncoding());
  return err_;
}

ChunkInfo ColumnWriter::WriteTo(Output* out) {
  ChunkInfo info = chunk_.WriteTo(out);
  // Free the pages as they go out, so that the file is not held twice.
  chunk_.Release();
  if (dict_ != nullptr) dict_->Reset(maxRows_);
  nextChunk();
  return info;
}

void ColumnWriter::TakeChunk(Chunk* into) {
  std::swap(chunk_, *into);
  chunk_.Clear();
  if (dict_ != nullptr) dict_->Reset(maxRows_);
  nextChunk();
}

ChunkInfo Chunk::WriteTo(Output* out) {
  ChunkInfo info;
  info.start = out->Offset();
  info.numValues = rows;
  if (dictionary) {
    info.dictionaryPageOffset = out->Offset();
    out->Write(dictPage);
  }
  info.dataPageOffset = out->Offset();
  out->Write(data);
  info.uncompressedSize = uncompressed;
  info.compressedSize = Bytes();
  info.encodings = std::move(encodings);
  info.stats = std::move(stats);
  info.pages = std::move(pages);
  for (PageEntry& p : info.pages) p.offset += info.dataPageOffset;
  Clear();
  return info;
}

void Chunk::Release() {
  // A move leaves the strings without their memory (an assignment of an
  // empty string would keep it).
  Chunk gone(std::move(*this));
  Clear();
}

void Chunk::Clear() {
  dictPage.clear();
  data.clear();
  pages.clear();
  encodings.clear();
  dictionary = false;
  rows = 0;
  uncompressed = 0;
  stats = Stats();
}

}  // namespace qv::parquet
