// One column chunk of a Parquet file, written as its rows arrive: a
// ColumnWriter takes one value (or null) a row, encodes and compresses a
// page each time the buffered values reach 256 KiB, and keeps the
// compressed pages until the file writer places the chunk in the file
// (or hands them on as a Chunk). A writer can be set up again for another
// column (Reset) and keeps its buffers' memory across chunks.
// "Buffered" counts the page's values as held in memory (chunk.cpp).
//
//   PageScratch scratch;
//   ColumnWriter w(ColumnSpec{"amount", PhysicalType::kInt64, true}, &scratch);
//   w.OptInt64(true, 5); w.Null();                  // two rows
//   base::Error err = w.Finish();                    // the last page
//   ChunkInfo info = w.WriteTo(&out);                // pages into the file
//
// Texts of a STRING column that are not valid UTF-8 are written with each
// bad byte replaced by U+FFFD: one bad text must not make a reader refuse
// the file.
//
// Pages are DATA_PAGE_V2: definition levels (optional columns only) as an
// uncompressed RLE / bit-packed hybrid, then the values, compressed with
// Zstandard at level 3. Pages end on row boundaries. A dictionary column
// has one dictionary page, holding every distinct value in order of first
// use, before its data pages, which hold only indices (RLE_DICTIONARY):
// the dictionary is never abandoned for plain values.
//
// Memory: the compressed pages of the chunk, one page of buffered values
// (at most the chunk's rows), and for a dictionary column its distinct
// values (as views); the writers of a file share one compressor and one
// set of scratch buffers.
//
// May use: base, event.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "logs/engine/event/text.h"
#include "logs/engine/parquet/column.h"
#include "logs/engine/parquet/output.h"
#include "logs/engine/parquet/stats.h"

struct ZSTD_CCtx_s;

namespace qv::parquet {

// Parquet encodings (the format's enum values).
enum EncodingId : int32_t {
  kEncPlain = 0,
  kEncRle = 3,
  kEncDeltaBinaryPacked = 5,
  kEncRleDictionary = 8,
};

// A data page, for the offset and column indexes.
struct PageEntry {
  int64_t offset = 0;          // of its header in the file
  int32_t compressedSize = 0;  // header included
  int64_t firstRow = 0;
  int64_t rows = 0;
  Stats stats;  // no minimum or maximum when every value is null or NaN
};

struct ChunkInfo {
  int64_t start = 0;  // file offset of the chunk's first page
  std::optional<int64_t> dictionaryPageOffset;
  int64_t dataPageOffset = 0;
  int64_t numValues = 0;           // rows, nulls included
  int64_t uncompressedSize = 0;    // page headers included
  int64_t compressedSize = 0;      // page headers included
  std::vector<int32_t> encodings;  // ascending
  Stats stats;
  std::vector<PageEntry> pages;
};

// A Zstandard compression context at level 3, shared by the column
// writers of one file (they compress one page at a time).
class Compressor {
 public:
  static constexpr int kLevel = 3;
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Replaces `out` with the compressed form of `in`. Errors: "zstd: ...".
  [[nodiscard]] base::Error Compress(std::string_view in, std::string* out);

 private:
  ZSTD_CCtx_s* ctx_;
};

// The values of one page being filled: an array whose size the page limit
// bounds. Appends past the limit are dropped and counted, so a value of
// the wrong type is an error of the page, never an overrun. The array is
// kept when the buffer is set up again for a chunk that fits it, so a
// writer used for many chunks allocates it once.
template <class T>
class PageBuffer {
 public:
  static_assert(std::is_trivially_default_constructible_v<T>);
  // Takes up to `limit` values from now on (0: none), clearing the buffer.
  void Limit(size_t limit) {
    if (limit > allocated_) {
      data_ = std::make_unique_for_overwrite<T[]>(limit);
      allocated_ = limit;
    }
    cap_ = limit;
    clear();
  }
  // Appends `v` when `keep` is true, without a branch on it.
  void Push(T v, bool keep = true) {
    if (size_ < cap_) {
      data_[size_] = v;
      size_ += keep;
    } else {
      dropped_ += keep;
    }
  }
  size_t size() const { return size_; }
  // Room for values before the limit, and where they go: a caller that
  // writes `k <= room()` values there then calls Grew(k).
  size_t room() const { return cap_ - size_; }
  T* tail() { return data_.get() + size_; }
  void Grew(size_t k) { size_ += k; }
  size_t dropped() const { return dropped_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_.get(); }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }
  operator std::span<const T>() const { return {data_.get(), size_}; }  // NOLINT
  void clear() { size_ = 0, dropped_ = 0; }

 private:
  std::unique_ptr<T[]> data_;
  size_t allocated_ = 0;
  size_t cap_ = 0;
  size_t size_ = 0;
  size_t dropped_ = 0;
};

// A text in a page buffer: a view that needs no construction, so a page's
// array of texts is never written before it is used.
struct TextRef {
  const char* data;
  size_t size;
  std::string_view view() const { return {data, size}; }
};

// A finished column chunk, held until the file writer places it in the
// file (FileWriter::WriteChunk).
struct Chunk {
  std::string dictPage;            // empty without a dictionary
  std::string data;                // the data pages, headers included
  std::vector<PageEntry> pages;    // offsets relative to `data`
  std::vector<int32_t> encodings;  // ascending
  bool dictionary = false;
  int64_t rows = 0;
  int64_t uncompressed = 0;  // page headers included
  Stats stats;

  int64_t Bytes() const { return static_cast<int64_t>(dictPage.size() + data.size()); }
  // Writes the pages through `out` and returns where they went; the chunk
  // is then empty (its buffers keep their memory).
  ChunkInfo WriteTo(Output* out);
  // Empties the chunk, keeping its buffers' memory.
  void Clear();
  // Empties the chunk and gives its buffers' memory back.
  void Release();
};

// What the column writers of one file share, as they encode one page at a
// time: the compressor and the page's scratch buffers.
struct PageScratch {
  Compressor zstd;
  std::string levels, body, compressed, header;
};

class ColumnWriter {
 public:
  static constexpr size_t kPageSize = 256 * 1024;

  // `scratch` must outlive the writer. `maxRows`, when known, is the most
  // rows any chunk of this writer will take: buffers are sized to it when
  // that is less than a page.
  ColumnWriter(ColumnSpec spec, PageScratch* scratch, size_t maxRows = SIZE_MAX);
  ~ColumnWriter();
  ColumnWriter(ColumnWriter&& o) noexcept;  // every member moves
  ColumnWriter(const ColumnWriter&) = delete;
  ColumnWriter& operator=(const ColumnWriter&) = delete;
  ColumnWriter& operator=(ColumnWriter&&) = delete;

  // Sets the writer up for a new chunk of another column, as if it were
  // made anew with these arguments, but keeping the memory of its buffers
  // where they are large enough (the chunk so far is dropped).
  void Reset(ColumnSpec spec, PageScratch* scratch, size_t maxRows = SIZE_MAX);

  // Whether the writer supports `spec`: dictionaries only for byte arrays,
  // delta only for int64. Error: "column %q: ..." naming what is not.
  static base::Error Check(const ColumnSpec& spec);

  // One row each. REQUIRES: the value's type is the column's; Null and the
  // Opt forms only on optional columns, the plain forms only on required
  // ones. Texts must stay valid until WriteTo returns.
  void Int64(int64_t v) { ints_.Push(v), row(8); }
  void Int32(int32_t v) { ints_.Push(v), row(4); }
  void Double(double v) { doubles_.Push(v), row(8); }
  void Bool(bool v) { bools_.Push(v), row(1); }
  void Bytes(std::string_view v) {
    if (dict_ != nullptr) {
      indices_.Push(dictIndex(v));
      row(4);
      return;
    }
    addBytes(v);
  }
  void Null() { defs_.Push(0), row(1); }
  void OptInt64(bool present, int64_t v) {
    defs_.Push(present), ints_.Push(v, present), row(1 + 8 * present);
  }
  void OptDouble(bool present, double v) {
    defs_.Push(present), doubles_.Push(v, present), row(1 + 8 * present);
  }
  void OptBool(bool present, bool v) { defs_.Push(present), bools_.Push(v, present), row(2); }
  void OptBytes(bool present, std::string_view v) {
    if (!present) return Null();
    defs_.Push(1), ++pageBytes_, Bytes(v);
  }

  // `n` rows at once, row i's value being get(i): the same as calling the
  // one-row form for each, in a loop that keeps the page's counts at hand.
  // For the Opt forms get(i) gives {present, value}.
  template <class Get>
  void Int64Rows(size_t n, Get get);
  template <class Get>
  void BoolRows(size_t n, Get get);
  template <class Get>
  void BytesRows(size_t n, Get get);
  // The texts texts[0] .. texts[n - 1]: the same as Bytes for each.
  void TextRows(size_t n, const event::Text* texts);
  template <class Get>
  void OptInt64Rows(size_t n, Get get) {
    optRows(n, get, &ints_, 8);
  }
  template <class Get>
  void OptDoubleRows(size_t n, Get get) {
    optRows(n, get, &doubles_, 8);
  }
  template <class Get>
  void OptBoolRows(size_t n, Get get) {
    optRows(n, get, &bools_, 1);
  }
  // `n` rows from arrays: row i is present when ok[i], with the value v[i]
  // (the values of absent rows are not read into the file).
  void OptInt64s(size_t n, const bool* ok, const int64_t* v) { optArrays(n, ok, v, &ints_, 8); }
  void OptDoubles(size_t n, const bool* ok, const double* v) { optArrays(n, ok, v, &doubles_, 8); }
  void OptBools(size_t n, const bool* ok, const bool* v) {
    optArrays(n, ok, reinterpret_cast<const uint8_t*>(v), &bools_, 1);
  }

  // The bytes the chunk takes in the file (known after Finish).
  int64_t ChunkBytes() const { return chunk_.Bytes(); }

  // Rows taken since the chunk began.
  int64_t Rows() const { return chunk_.rows + static_cast<int64_t>(pageRows_); }

  // Ends the chunk: encodes the last page and the dictionary page. Errors:
  // values that do not fit the spec, a page over 2 GiB, a compressor
  // failure (the first one met while writing any page).
  [[nodiscard]] base::Error Finish();

  // Writes the chunk's pages through `out` and returns where they went.
  // The writer is then empty and ready for another chunk; the pages'
  // memory is given back.
  // REQUIRES: Finish returned no error.
  ChunkInfo WriteTo(Output* out);

  // Swaps the finished chunk with `into` (whose old contents are dropped,
  // their memory reused for the next chunk). The writer is then empty and
  // ready for another chunk, and the texts of the chunk need no longer
  // stay valid.
  // REQUIRES: Finish returned no error.
  void TakeChunk(Chunk* into);

  const ColumnSpec& spec() const { return spec_; }

 private:
  class Dictionary;

  void row(size_t bytes) {
    ++pageRows_;
    pageBytes_ += bytes;
    if (pageBytes_ >= kPageSize) cutPage();
  }
  void addBytes(std::string_view v);
  // The dictionary index of `v`, added when new. A text equal by address
  // to the last one (texts are interned) needs no dictionary lookup.
  uint32_t dictIndex(std::string_view v) {
    if (v.data() == lastText_.data() && v.size() == lastText_.size() && lastIndex_ >= 0) {
      return static_cast<uint32_t>(lastIndex_);
    }
    return addText(v);
  }
  uint32_t addText(std::string_view v);
  template <class Get, class T>
  void optRows(size_t n, Get get, PageBuffer<T>* values, size_t size);
  template <class T>
  void optArrays(size_t n, const bool* ok, const T* v, PageBuffer<T>* values, size_t size);
  bool text() const { return spec_.logical == LogicalType::kString; }
  void cutPage();
  Stats pageStats(size_t present);
  // The page's encoded values: s_->body, or the page buffer itself when
  // that holds them as they are written (PLAIN numbers of 8 bytes).
  std::string_view encodeValues();
  void emitPage(int32_t pageType, std::string_view body, size_t values, size_t nulls,
                const Stats* stats, std::string* into);
  int32_t dataEncoding() const;
  void nextChunk();

  ColumnSpec spec_;
  PageScratch* s_;
  size_t maxRows_;
  std::unique_ptr<Dictionary> dict_;
  std::unique_ptr<Dictionary> spareDict_;  // kept while the column has none

  // The page being filled.
  PageBuffer<int64_t> ints_;
  PageBuffer<double> doubles_;
  PageBuffer<uint8_t> bools_;
  PageBuffer<TextRef> bytes_;
  PageBuffer<uint32_t> indices_;
  PageBuffer<uint8_t> defs_;
  size_t pageRows_ = 0;
  size_t pageBytes_ = 0;
  std::string_view lastText_;
  // UTF-8 copies of invalid texts (a list: it allocates nothing while
  // empty, as it nearly always is, and its texts never move).
  std::list<std::string> repaired_;
  int64_t lastIndex_ = -1;
  // The distinct dictionary entries of the page, in order of first use,
  // and the page's number in the chunk (from 1).
  std::vector<uint32_t> pageEntries_;
  uint32_t page_ = 1;
  int dictWidth_ = 0;

  // The chunk so far.
  Chunk chunk_;
  base::Error err_;
};

template <class Get>
void ColumnWriter::Int64Rows(size_t n, Get get) {
  for (size_t i = 0; i < n;) {
    // The rows up to the one that fills the page.
    const size_t k = std::min(n - i, (kPageSize - pageBytes_ + 7) / 8);
    if (ints_.room() < k) {  // a column of another type: counted as dropped
      Int64(get(i++));
      continue;
    }
    int64_t* out = ints_.tail();
    for (size_t j = 0; j < k; ++j) out[j] = get(i + j);
    ints_.Grew(k);
    i += k;
    pageRows_ += k;
    pageBytes_ += 8 * k;
    if (pageBytes_ >= kPageSize) cutPage();
  }
}

template <class Get>
void ColumnWriter::BoolRows(size_t n, Get get) {
  for (size_t i = 0; i < n;) {
    const size_t k = std::min(n - i, kPageSize - pageBytes_);
    if (bools_.room() < k) {
      Bool(get(i++));
      continue;
    }
    uint8_t* out = bools_.tail();
    for (size_t j = 0; j < k; ++j) out[j] = get(i + j);
    bools_.Grew(k);
    i += k;
    pageRows_ += k;
    pageBytes_ += k;
    if (pageBytes_ >= kPageSize) cutPage();
  }
}

// Each row of a dictionary column costs 4 bytes (its index).
template <class Get>
void ColumnWriter::BytesRows(size_t n, Get get) {
  if (dict_ == nullptr) {
    for (size_t i = 0; i < n; ++i) Bytes(get(i));
    return;
  }
  for (size_t i = 0; i < n;) {
    const size_t k = std::min(n - i, (kPageSize - pageBytes_ + 3) / 4);
    if (indices_.room() < k) {  // a column of another type: counted as dropped
      Bytes(get(i++));
      continue;
    }
    uint32_t* out = indices_.tail();
    for (size_t j = 0; j < k; ++j) out[j] = dictIndex(get(i + j));
    indices_.Grew(k);
    i += k;
    pageRows_ += k;
    pageBytes_ += 4 * k;
    if (pageBytes_ >= kPageSize) cutPage();
  }
}

// A row costs 1 byte (its level) and, when present, `size` more (2 for
// every row of a boolean column: its value is kept either way).
template <class Get, class T>
void ColumnWriter::optRows(size_t n, Get get, PageBuffer<T>* values, size_t size) {
  for (size_t i = 0; i < n;) {
    const size_t limit = std::min({n - i, defs_.room(), values->room()});
    if (limit == 0) {
      const auto [present, v] = get(i++);
      defs_.Push(present), values->Push(v, present);
      row(std::is_same_v<T, uint8_t> ? 2 : 1 + size * present);
      continue;
    }
    uint8_t* levels = defs_.tail();
    T* out = values->tail();
    size_t kept = 0, bytes = pageBytes_, j = 0;
    while (j < limit) {
      const auto [present, v] = get(i + j);
      levels[j++] = present;
      out[kept] = v;
      kept += present;
      bytes += std::is_same_v<T, uint8_t> ? 2 : 1 + size * present;
      if (bytes >= kPageSize) break;
    }
    defs_.Grew(j);
    values->Grew(kept);
    i += j;
    pageRows_ += j;
    pageBytes_ = bytes;
    if (pageBytes_ >= kPageSize) cutPage();
  }
}

// Rows that stay below the page limit are taken whole: their levels are
// the present flags as they are, their values those of the present rows.
template <class T>
void ColumnWriter::optArrays(size_t n, const bool* ok, const T* v, PageBuffer<T>* values,
                             size_t size) {
  static_assert(sizeof(bool) == 1);
  // The present rows, eight flags (bytes of 0 or 1) at a time.
  size_t present = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, ok + i, 8);
    present += (w * 0x0101010101010101ull) >> 56;
  }
  for (; i < n; ++i) present += ok[i];
  const size_t bytes = std::is_same_v<T, uint8_t> ? 2 * n : n + size * present;
  // (Each row's value is written at the place of the next present one, so
  // the values take one place more than there are present rows.)
  if (pageBytes_ + bytes >= kPageSize || defs_.room() < n || values->room() <= present) {
    optRows(
        n, [ok, v](size_t i) { return std::pair<bool, T>(ok[i], v[i]); }, values, size);
    return;
  }
  std::memcpy(defs_.tail(), ok, n);
  T* out = values->tail();
  if (present == n) {
    std::memcpy(out, v, n * sizeof(T));
  } else if (present != 0) {
    size_t kept = 0;
    for (i = 0; i < n; ++i) {
      out[kept] = v[i];
      kept += ok[i];
    }
  }
  defs_.Grew(n);
  values->Grew(present);
  pageRows_ += n;
  pageBytes_ += bytes;
}

}  // namespace qv::parquet
