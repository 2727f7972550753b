// Parquet file layout:
//
//   "PAR1"
//   column chunk*            per row group, in schema order (chunk.cpp)
//   ColumnIndex*             one per chunk (but a chunk with a page of only
//                            NaN values): null_pages, min_values,
//                            max_values (texts cut to 16 bytes),
//                            boundary_order, null_counts
//   OffsetIndex*             one per chunk: page_locations {offset,
//                            compressed size with header, first row}
//   FileMetaData             version 2, schema (root, then the leaves),
//                            num_rows, row_groups, created_by,
//                            column_orders (TYPE_ORDER for every leaf)
//   footer length            4 bytes, little-endian
//   "PAR1"
//
// All structs are Thrift compact protocol (thrift.h).
#include "logs/engine/parquet/writer.h"

#include "base/format.h"
#include "logs/engine/parquet/encoding.h"
#include "logs/engine/parquet/stats.h"
#include "logs/engine/parquet/thrift.h"

namespace qv::parquet {
namespace {

constexpr std::string_view kMagic = "PAR1";
constexpr int32_t kCodecZstd = 6;
constexpr int32_t kConvertedUtf8 = 0;
constexpr int32_t kRequired = 0;
constexpr int32_t kOptional = 1;
constexpr int32_t kUnordered = 0;
constexpr int32_t kAscending = 1;
constexpr int32_t kDescending = 2;

// A chunk's page bounds for its column index: views of the pages' own
// statistics, or of texts cut to 16 bytes. Kept from chunk to chunk, so
// that a file's indexes reuse one set of lists.
struct IndexBounds {
  std::vector<bool> nullPages;
  std::vector<std::string_view> mins, maxes;
  std::vector<std::string> cuts;  // the cut texts the views of a text column show
};

void boundsOf(const ColumnSpec& spec, const ChunkInfo& chunk, IndexBounds* b) {
  b->nullPages.clear();
  b->mins.clear();
  b->maxes.clear();
  const bool text = spec.type == PhysicalType::kByteArray;
  // Sized before any view is taken: the strings do not move while in use.
  if (text && b->cuts.size() < 2 * chunk.pages.size()) b->cuts.resize(2 * chunk.pages.size());
  size_t k = 0;
  for (const PageEntry& p : chunk.pages) {
    b->nullPages.push_back(!p.stats.hasMinMax);
    if (!p.stats.hasMinMax) {
      b->mins.emplace_back();
      b->maxes.emplace_back();
    } else if (text) {
      b->cuts[k] = CutLowerBound(p.stats.min);
      b->cuts[k + 1] = CutUpperBound(p.stats.max);
      b->mins.push_back(b->cuts[k]);
      b->maxes.push_back(b->cuts[k + 1]);
      k += 2;
    } else {
      b->mins.push_back(p.stats.min);
      b->maxes.push_back(p.stats.max);
    }
  }
}

// Whether the non-null pages' bounds ascend, descend, or neither.
int32_t boundaryOrder(PhysicalType type, const IndexBounds& b) {
  bool asc = true, desc = true;
  bool first = true;
  std::string_view prevMin, prevMax;
  for (size_t i = 0; i < b.mins.size(); ++i) {
    if (b.nullPages[i]) continue;
    if (!first) {
      int cmin = CompareStat(type, prevMin, b.mins[i]);
      int cmax = CompareStat(type, prevMax, b.maxes[i]);
      if (cmin > 0 || cmax > 0) asc = false;
      if (cmin < 0 || cmax < 0) desc = false;
    }
    first = false;
    prevMin = b.mins[i];
    prevMax = b.maxes[i];
  }
  if (asc) return kAscending;
  if (desc) return kDescending;
  return kUnordered;
}

// The column index of `chunk`, into `out` (emptied first).
void columnIndex(const ColumnSpec& spec, const ChunkInfo& chunk, IndexBounds* b, std::string* out) {
  boundsOf(spec, chunk, b);
  out->clear();
  ThriftWriter w(out);
  w.BeginStruct();
  w.List(1, ThriftType::kBoolTrue, b->nullPages.size());
  for (bool n : b->nullPages) w.ElemBool(n);
  w.List(2, ThriftType::kBinary, b->mins.size());
  for (std::string_view m : b->mins) w.ElemBinary(m);
  w.List(3, ThriftType::kBinary, b->maxes.size());
  for (std::string_view m : b->maxes) w.ElemBinary(m);
  w.I32(4, boundaryOrder(spec.type, *b));
  w.List(5, ThriftType::kI64, chunk.pages.size());
  for (const PageEntry& p : chunk.pages) w.ElemI64(p.stats.nullCount);
  w.EndStruct();
}

// The offset index of `chunk`, into `out` (emptied first).
void offsetIndex(const ChunkInfo& chunk, std::string* out) {
  out->clear();
  ThriftWriter w(out);
  w.BeginStruct();
  w.List(1, ThriftType::kStruct, chunk.pages.size());
  for (const PageEntry& p : chunk.pages) {
    w.BeginStruct();
    w.I64(1, p.offset);
    w.I32(2, p.compressedSize);
    w.I64(3, p.firstRow);
    w.EndStruct();
  }
  w.EndStruct();
}

}  // namespace

FileWriter::FileWriter(Sink* sink, std::string rootName, std::vector<ColumnSpec> columns,
                       std::string createdBy)
    : out_(sink),
      rootName_(std::move(rootName)),
      columns_(std::move(columns)),
      createdBy_(std::move(createdBy)) {
  out_.Write(kMagic);
}

base::Error FileWriter::WriteRowGroup(std::span<ColumnWriter> columns) {
  if (columns.size() != columns_.size()) {
    return base::Errorf("%d columns for a schema of %d", columns.size(), columns_.size());
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    const ColumnSpec& spec = columns_[c];
    if (base::Error err = ColumnWriter::Check(spec)) return err;
    const ColumnSpec& given = columns[c].spec();
    if (given.name != spec.name || given.type != spec.type || given.optional != spec.optional ||
        given.encoding != spec.encoding) {
      return base::Errorf("column %d is %q, the schema's is %q", c, given.name, spec.name);
    }
  }
  const int64_t rows = columns.empty() ? 0 : columns[0].Rows();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].Rows() != rows) {
      return base::Errorf("column %q has %d rows, column %q %d", columns_[c].name,
                          columns[c].Rows(), columns_[0].name, rows);
    }
  }
  if (rows == 0) return {};
  for (ColumnWriter& c : columns) {
    if (base::Error err = c.Finish()) return err;
  }
  int64_t bytes = 0;
  for (const ColumnWriter& c : columns) bytes += c.ChunkBytes();
  out_.Expect(static_cast<size_t>(bytes) + 64 * 1024);
  RowGroup group;
  group.rows = rows;
  for (ColumnWriter& c : columns) group.chunks.push_back(c.WriteTo(&out_));
  if (out_.err()) return out_.err();
  groups_.push_back(std::move(group));
  return {};
}

void FileWriter::BeginRowGroup(int64_t rows) {
  open_ = RowGroup();
  open_.rows = rows;
}

base::Error FileWriter::WriteChunk(Chunk* chunk) {
  const size_t c = open_.chunks.size();
  if (c >= columns_.size()) {
    return base::Errorf("%d columns for a schema of %d", c + 1, columns_.size());
  }
  if (chunk->rows != open_.rows) {
    return base::Errorf("column %q has %d rows, the group %d", columns_[c].name, chunk->rows,
                        open_.rows);
  }
  open_.chunks.push_back(chunk->WriteTo(&out_));
  return out_.err();
}

base::Error FileWriter::EndRowGroup() {
  if (open_.chunks.size() != columns_.size()) {
    return base::Errorf("%d columns for a schema of %d", open_.chunks.size(), columns_.size());
  }
  if (open_.rows > 0) groups_.push_back(std::move(open_));
  open_ = RowGroup();
  return {};
}

void FileWriter::writeIndexes() {
  std::string index;  // one buffer for every index
  IndexBounds bounds;
  for (RowGroup& g : groups_) {
    g.columnIndexOffsets.reserve(g.chunks.size());
    g.columnIndexLengths.reserve(g.chunks.size());
    g.offsetIndexOffsets.reserve(g.chunks.size());
    g.offsetIndexLengths.reserve(g.chunks.size());
    for (size_t c = 0; c < g.chunks.size(); ++c) {
      // A page whose values are all NaN has no bounds to give, and a null
      // page would claim it holds no values: such a chunk gets no column
      // index (it is optional; readers then scan its pages).
      bool bounded = true;
      for (const PageEntry& p : g.chunks[c].pages) {
        if (!p.stats.hasMinMax && p.stats.nullCount < p.rows) bounded = false;
      }
      if (!bounded) {
        g.columnIndexOffsets.push_back(-1);
        g.columnIndexLengths.push_back(0);
        continue;
      }
      columnIndex(columns_[c], g.chunks[c], &bounds, &index);
      g.columnIndexOffsets.push_back(out_.Offset());
      g.columnIndexLengths.push_back(static_cast<int64_t>(index.size()));
      out_.Write(index);
    }
  }
  for (RowGroup& g : groups_) {
    for (const ChunkInfo& chunk : g.chunks) {
      offsetIndex(chunk, &index);
      g.offsetIndexOffsets.push_back(out_.Offset());
      g.offsetIndexLengths.push_back(static_cast<int64_t>(index.size()));
      out_.Write(index);
    }
  }
}

std::string FileWriter::footer() const {
  std::string out;
  ThriftWriter w(&out);
  w.BeginStruct();
  w.I32(1, 2);
  w.List(2, ThriftType::kStruct, columns_.size() + 1);
  w.BeginStruct();
  w.Binary(4, rootName_);
  w.I32(5, static_cast<int32_t>(columns_.size()));
  w.EndStruct();
  for (const ColumnSpec& c : columns_) {
    w.BeginStruct();
    w.I32(1, static_cast<int32_t>(c.type));
    w.I32(3, c.optional ? kOptional : kRequired);
    w.Binary(4, c.name);
    if (c.logical == LogicalType::kString) {
      w.I32(6, kConvertedUtf8);
      w.Struct(10);  // LogicalType union: STRING
      w.Struct(1);
      w.EndStruct();
      w.EndStruct();
    }
    w.EndStruct();
  }
  int64_t rows = 0;
  for (const RowGroup& g : groups_) rows += g.rows;
  w.I64(3, rows);
  w.List(4, ThriftType::kStruct, groups_.size());
  for (size_t gi = 0; gi < groups_.size(); ++gi) {
    const RowGroup& g = groups_[gi];
    w.BeginStruct();
    w.List(1, ThriftType::kStruct, g.chunks.size());
    int64_t uncompressed = 0, compressed = 0;
    for (size_t c = 0; c < g.chunks.size(); ++c) {
      const ChunkInfo& k = g.chunks[c];
      const ColumnSpec& spec = columns_[c];
      uncompressed += k.uncompressedSize;
      compressed += k.compressedSize;
      w.BeginStruct();
      w.I64(2, k.start);
      w.Struct(3);
      w.I32(1, static_cast<int32_t>(spec.type));
      w.List(2, ThriftType::kI32, k.encodings.size());
      for (int32_t e : k.encodings) w.ElemI32(e);
      w.List(3, ThriftType::kBinary, 1);
      w.ElemBinary(spec.name);
      w.I32(4, kCodecZstd);
      w.I64(5, k.numValues);
      w.I64(6, k.uncompressedSize);
      w.I64(7, k.compressedSize);
      w.I64(9, k.dataPageOffset);
      if (k.dictionaryPageOffset) w.I64(11, *k.dictionaryPageOffset);
      WriteStats(&w, 12, k.stats);
      w.EndStruct();
      w.I64(4, g.offsetIndexOffsets[c]);
      w.I32(5, static_cast<int32_t>(g.offsetIndexLengths[c]));
      if (g.columnIndexOffsets[c] >= 0) {
        w.I64(6, g.columnIndexOffsets[c]);
        w.I32(7, static_cast<int32_t>(g.columnIndexLengths[c]));
      }
      w.EndStruct();
    }
    w.I64(2, uncompressed);
    w.I64(3, g.rows);
    w.I64(5, g.chunks.empty() ? 0 : g.chunks[0].start);
    w.I64(6, compressed);
    w.I16(7, static_cast<int16_t>(gi));
    w.EndStruct();
  }
  w.Binary(6, createdBy_);
  w.List(7, ThriftType::kStruct, columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    w.BeginStruct();
    w.Struct(1);  // TYPE_ORDER
    w.EndStruct();
    w.EndStruct();
  }
  w.EndStruct();
  return out;
}

base::Error FileWriter::Close() {
  writeIndexes();
  std::string meta = footer();
  out_.Write(meta);
  std::string tail;
  PutPlain(&tail, static_cast<uint32_t>(meta.size()));
  tail.append(kMagic);
  out_.Write(tail);
  return out_.Flush();
}

}  // namespace qv::parquet
