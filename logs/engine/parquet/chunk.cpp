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
#include "logs/engine/parquet/chunk.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "base/format.h"
#include "logs/engine/parquet/encoding.h"
#include "logs/engine/parquet/thrift.h"

namespace qv::parquet {
namespace {

constexpr int32_t kPageData = 3;        // DATA_PAGE_V2
constexpr int32_t kPageDictionary = 2;  // DICTIONARY_PAGE

// The distinct texts of a column in order of first use, and each row's index.
class Dictionary {
 public:
  explicit Dictionary(size_t expected) {
    size_t cap = 64;
    while (cap < expected / 4) cap <<= 1;
    slots_.assign(cap, 0);
  }

  uint32_t Add(std::string_view v) {
    if (!entries_.empty() && v.size() == last_.size() &&
        (v.data() == last_.data() || v == last_)) {
      return lastIndex_;
    }
    size_t mask = slots_.size() - 1;
    size_t h = std::hash<std::string_view>{}(v) & mask;
    while (true) {
      uint32_t slot = slots_[h];
      if (slot == 0) break;
      if (entries_[slot - 1] == v) return remember(v, slot - 1);
      h = (h + 1) & mask;
    }
    auto index = static_cast<uint32_t>(entries_.size());
    entries_.push_back(v);
    slots_[h] = index + 1;
    if (entries_.size() * 2 > slots_.size()) grow();
    return remember(v, index);
  }

  const std::vector<std::string_view>& entries() const { return entries_; }

 private:
  uint32_t remember(std::string_view v, uint32_t index) {
    last_ = v;
    lastIndex_ = index;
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
  std::vector<uint32_t> slots_;  // entry index + 1, 0 for empty
  std::string_view last_;
  uint32_t lastIndex_ = 0;
};

// The statistics of values [b, e) of a column, with `nulls` nulls. For a
// dictionary column `ranks` orders the indices.
Stats statsOf(const ColumnSpec& spec, const ColumnValues& v, size_t b,
              size_t e, int64_t nulls, const std::vector<uint32_t>* indices,
              const std::vector<uint32_t>* ranks,
              const std::vector<std::string_view>* dict) {
  Stats s;
  s.nullCount = nulls;
  if (b == e) return s;
  switch (spec.type) {
    case PhysicalType::kInt64:
    case PhysicalType::kInt32: {
      auto [lo, hi] = std::minmax_element(v.ints.begin() + b, v.ints.begin() + e);
      s.hasMinMax = true;
      if (spec.type == PhysicalType::kInt64) {
        s.min = StatBytes(*lo);
        s.max = StatBytes(*hi);
      } else {
        s.min = StatBytes(static_cast<int32_t>(*lo));
        s.max = StatBytes(static_cast<int32_t>(*hi));
      }
      break;
    }
    case PhysicalType::kDouble: {
      double lo = std::numeric_limits<double>::infinity();
      double hi = -lo;
      bool any = false;
      for (size_t i = b; i < e; ++i) {
        double d = v.doubles[i];
        if (std::isnan(d)) continue;
        any = true;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      if (!any) break;
      if (lo == 0) lo = -0.0;
      if (hi == 0) hi = 0.0;
      s.hasMinMax = true;
      s.min = StatBytes(lo);
      s.max = StatBytes(hi);
      break;
    }
    case PhysicalType::kBoolean: {
      bool lo = true, hi = false;
      for (size_t i = b; i < e; ++i) {
        lo = lo && v.bools[i];
        hi = hi || v.bools[i];
      }
      s.hasMinMax = true;
      s.min = std::string(1, lo ? 1 : 0);
      s.max = std::string(1, hi ? 1 : 0);
      break;
    }
    case PhysicalType::kByteArray: {
      std::string_view lo, hi;
      if (ranks != nullptr) {
        uint32_t rlo = UINT32_MAX, rhi = 0, ilo = 0, ihi = 0;
        for (size_t i = b; i < e; ++i) {
          uint32_t idx = (*indices)[i];
          uint32_t r = (*ranks)[idx];
          if (r < rlo) rlo = r, ilo = idx;
          if (r >= rhi) rhi = r, ihi = idx;
        }
        lo = (*dict)[ilo];
        hi = (*dict)[ihi];
      } else {
        auto [l, h] = std::minmax_element(v.bytes.begin() + b, v.bytes.begin() + e);
        lo = *l;
        hi = *h;
      }
      s.hasMinMax = true;
      s.min = std::string(lo);
      s.max = std::string(hi);
      break;
    }
  }
  return s;
}

// The size in bits that a value adds to a page while it is being filled.
size_t valueBits(const ColumnSpec& spec, const ColumnValues& v, size_t i,
                 int dictWidth) {
  switch (spec.type) {
    case PhysicalType::kBoolean: return 1;
    case PhysicalType::kInt32: return 32;
    case PhysicalType::kInt64:
    case PhysicalType::kDouble: return 64;
    case PhysicalType::kByteArray:
      if (spec.encoding == ValueEncoding::kDictionary) return dictWidth;
      return (4 + v.bytes[i].size()) * 8;
  }
  return 64;
}

size_t valueCount(const ColumnSpec& spec, const ColumnValues& v) {
  switch (spec.type) {
    case PhysicalType::kBoolean: return v.bools.size();
    case PhysicalType::kInt32:
    case PhysicalType::kInt64: return v.ints.size();
    case PhysicalType::kDouble: return v.doubles.size();
    case PhysicalType::kByteArray: return v.bytes.size();
  }
  return 0;
}

base::Error checkSpec(const ColumnSpec& spec, const ColumnValues& v) {
  if (spec.encoding == ValueEncoding::kDictionary &&
      spec.type != PhysicalType::kByteArray) {
    return base::Errorf("column %q: dictionary encoding needs byte arrays", spec.name);
  }
  if (spec.encoding == ValueEncoding::kDelta && spec.type != PhysicalType::kInt64) {
    return base::Errorf("column %q: delta encoding needs int64 values", spec.name);
  }
  size_t present = v.rows;
  if (spec.optional) {
    if (v.defs.size() != v.rows) {
      return base::Errorf("column %q: %d definition levels for %d rows", spec.name,
                          v.defs.size(), v.rows);
    }
    present = static_cast<size_t>(std::count(v.defs.begin(), v.defs.end(), 1));
  } else if (!v.defs.empty()) {
    return base::Errorf("column %q: a required column holds nulls", spec.name);
  }
  if (valueCount(spec, v) != present) {
    return base::Errorf("column %q: %d values for %d non-null rows", spec.name,
                        valueCount(spec, v), present);
  }
  return {};
}

void encodeValues(const ColumnSpec& spec, const ColumnValues& v, size_t b,
                  size_t e, const std::vector<uint32_t>& indices, int dictWidth,
                  std::string* out) {
  switch (spec.encoding) {
    case ValueEncoding::kDelta:
      EncodeDelta(std::span<const int64_t>(v.ints).subspan(b, e - b), out);
      return;
    case ValueEncoding::kDictionary:
      out->push_back(static_cast<char>(dictWidth));
      EncodeRle(std::span<const uint32_t>(indices).subspan(b, e - b), dictWidth, out);
      return;
    case ValueEncoding::kPlain:
      break;
  }
  switch (spec.type) {
    case PhysicalType::kInt64:
      out->append(reinterpret_cast<const char*>(v.ints.data() + b), (e - b) * 8);
      break;
    case PhysicalType::kInt32:
      for (size_t i = b; i < e; ++i) PutPlain(out, static_cast<int32_t>(v.ints[i]));
      break;
    case PhysicalType::kDouble:
      out->append(reinterpret_cast<const char*>(v.doubles.data() + b), (e - b) * 8);
      break;
    case PhysicalType::kBoolean:
      EncodePlainBools(std::span<const uint8_t>(v.bools).subspan(b, e - b), out);
      break;
    case PhysicalType::kByteArray:
      for (size_t i = b; i < e; ++i) {
        PutPlain(out, static_cast<uint32_t>(v.bytes[i].size()));
        out->append(v.bytes[i]);
      }
      break;
  }
}

int32_t dataEncoding(ValueEncoding e) {
  switch (e) {
    case ValueEncoding::kDelta: return kEncDeltaBinaryPacked;
    case ValueEncoding::kDictionary: return kEncRleDictionary;
    case ValueEncoding::kPlain: return kEncPlain;
  }
  return kEncPlain;
}

}  // namespace

ChunkWriter::ChunkWriter() : zstd_(ZSTD_createCCtx()) {}

ChunkWriter::~ChunkWriter() { ZSTD_freeCCtx(zstd_); }

base::Error ChunkWriter::compress() {
  compressed_.resize(ZSTD_compressBound(body_.size()));
  size_t n = ZSTD_compressCCtx(zstd_, compressed_.data(), compressed_.size(),
                               body_.data(), body_.size(), kZstdLevel);
  if (ZSTD_isError(n)) return base::Errorf("zstd: %s", ZSTD_getErrorName(n));
  compressed_.resize(n);
  return {};
}

base::Result<ChunkInfo> ChunkWriter::Write(const ColumnSpec& spec,
                                           const ColumnValues& v, Output* out) {
  if (base::Error err = checkSpec(spec, v)) return base::Fail(err);
  if (zstd_ == nullptr) return base::Fail(base::Error::New("zstd: no compression context"));
  ChunkInfo info;
  info.start = out->Offset();
  info.numValues = static_cast<int64_t>(v.rows);

  // Dictionary indices and the order of the dictionary's texts.
  const bool dict = spec.encoding == ValueEncoding::kDictionary;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> ranks;
  std::vector<std::string_view> entries;
  int dictWidth = 0;
  if (dict) {
    Dictionary d(v.bytes.size());
    indices.reserve(v.bytes.size());
    for (std::string_view s : v.bytes) indices.push_back(d.Add(s));
    entries = d.entries();
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return entries[a] < entries[b]; });
    ranks.resize(entries.size());
    for (uint32_t r = 0; r < order.size(); ++r) ranks[order[r]] = r;
    dictWidth = entries.size() <= 1 ? 0 : BitWidth(entries.size() - 1);
  }

  auto emit = [&](int32_t pageType, const std::string& levels,
                  const std::function<void(ThriftWriter*)>& tail) -> base::Error {
    if (base::Error err = compress()) return base::Errorf("column %q: %w", spec.name, err);
    size_t raw = levels.size() + body_.size();
    size_t packed = levels.size() + compressed_.size();
    if (raw > static_cast<size_t>(INT32_MAX)) {
      return base::Errorf("column %q: a page of %d bytes is too large", spec.name, raw);
    }
    header_.clear();
    ThriftWriter w(&header_);
    w.BeginStruct();
    w.I32(1, pageType);
    w.I32(2, static_cast<int32_t>(raw));
    w.I32(3, static_cast<int32_t>(packed));
    tail(&w);
    w.EndStruct();
    out->Write(header_);
    out->Write(levels);
    out->Write(compressed_);
    info.uncompressedSize += static_cast<int64_t>(header_.size() + raw);
    info.compressedSize += static_cast<int64_t>(header_.size() + packed);
    return {};
  };

  if (dict) {
    info.dictionaryPageOffset = out->Offset();
    body_.clear();
    for (std::string_view s : entries) {
      PutPlain(&body_, static_cast<uint32_t>(s.size()));
      body_.append(s);
    }
    levels_.clear();
    base::Error err = emit(kPageDictionary, levels_, [&](ThriftWriter* w) {
      w->Struct(7);
      w->I32(1, static_cast<int32_t>(entries.size()));
      w->I32(2, kEncPlain);
      w->Bool(3, false);
      w->EndStruct();
    });
    if (err) return base::Fail(err);
  }

  info.dataPageOffset = out->Offset();
  size_t row = 0, value = 0;
  while (row < v.rows) {
    // Take rows until the page's values reach the page size.
    const size_t firstRow = row, firstValue = value;
    size_t bits = 0;
    while (row < v.rows && bits < kPageSize * 8) {
      if (!spec.optional || v.defs[row]) bits += valueBits(spec, v, value++, dictWidth);
      ++row;
    }
    const size_t rows = row - firstRow;
    const auto nulls = static_cast<int64_t>(rows - (value - firstValue));
    levels_.clear();
    if (spec.optional) {
      EncodeRle(std::span<const uint8_t>(v.defs).subspan(firstRow, rows), 1, &levels_);
    }
    body_.clear();
    encodeValues(spec, v, firstValue, value, indices, dictWidth, &body_);
    PageEntry page;
    page.offset = out->Offset();
    page.firstRow = static_cast<int64_t>(firstRow);
    page.stats = statsOf(spec, v, firstValue, value, nulls, dict ? &indices : nullptr,
                         dict ? &ranks : nullptr, dict ? &entries : nullptr);
    base::Error err = emit(kPageData, levels_, [&](ThriftWriter* w) {
      w->Struct(8);
      w->I32(1, static_cast<int32_t>(rows));
      w->I32(2, static_cast<int32_t>(nulls));
      w->I32(3, static_cast<int32_t>(rows));
      w->I32(4, dataEncoding(spec.encoding));
      w->I32(5, static_cast<int32_t>(levels_.size()));
      w->I32(6, 0);
      w->Bool(7, true);
      WriteStats(w, 8, page.stats);
      w->EndStruct();
    });
    if (err) return base::Fail(err);
    page.compressedSize = static_cast<int32_t>(out->Offset() - page.offset);
    info.pages.push_back(std::move(page));
  }

  info.stats = statsOf(spec, v, 0, value, static_cast<int64_t>(v.rows - value),
                       dict ? &indices : nullptr, dict ? &ranks : nullptr,
                       dict ? &entries : nullptr);
  if (dict || spec.encoding == ValueEncoding::kPlain) info.encodings.push_back(kEncPlain);
  if (spec.optional) info.encodings.push_back(kEncRle);
  if (spec.encoding != ValueEncoding::kPlain) {
    info.encodings.push_back(dataEncoding(spec.encoding));
  }
  return info;
}

}  // namespace qv::parquet
