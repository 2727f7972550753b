// One column chunk of a Parquet file: its pages, written in order, and what
// the footer and the page index need to know about them.
//
//   ChunkWriter w;
//   base::Result<ChunkInfo> info = w.Write(spec, values, &out);
//
// Pages are DATA_PAGE_V2: definition levels (optional columns only) as an
// uncompressed RLE / bit-packed hybrid, then the values, compressed with
// Zstandard at level 3. A page ends on the first row at which its buffered
// values reach 256 KiB. A dictionary column starts with one dictionary page
// holding every distinct value in order of first use; its data pages hold
// the indices (RLE_DICTIONARY), never plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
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
  Stats stats;
};

struct ChunkInfo {
  int64_t start = 0;  // file offset of the chunk's first page
  std::optional<int64_t> dictionaryPageOffset;
  int64_t dataPageOffset = 0;
  int64_t numValues = 0;         // rows, nulls included
  int64_t uncompressedSize = 0;  // page headers included
  int64_t compressedSize = 0;    // page headers included
  std::vector<int32_t> encodings;  // ascending
  Stats stats;
  std::vector<PageEntry> pages;
};

class ChunkWriter {
 public:
  static constexpr size_t kPageSize = 256 * 1024;
  static constexpr int kZstdLevel = 3;

  ChunkWriter();
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Writes the pages of one column chunk of `values.rows` rows (at least
  // one) through `out`. Errors: a spec the writer does not support (a
  // dictionary for a type other than byte arrays, delta for a type other
  // than int64), values that do not match the spec, a page larger than
  // 2 GiB, a compressor failure. Sink errors are left in `out`.
  base::Result<ChunkInfo> Write(const ColumnSpec& spec,
                                const ColumnValues& values, Output* out);

 private:
  // Compresses body_ into compressed_.
  base::Error compress();

  ZSTD_CCtx_s* zstd_;
  std::string levels_;
  std::string body_;
  std::string compressed_;
  std::string header_;
};

}  // namespace qv::parquet
