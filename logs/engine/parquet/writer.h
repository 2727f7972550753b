// A Parquet file writer over the column model of column.h: a flat schema
// of leaf columns under one root, row groups given as filled column
// writers, then the column and offset indexes and the footer.
//
//   std::vector<ColumnWriter> columns = ...;  // one per spec, rows appended
//   FileWriter w(&sink, "Row", specs, "app version 1(build b)");
//   base::Error err = w.WriteRowGroup(columns);
//   if (!err) err = w.Close();
//
// A row group can also be given a finished chunk at a time, in column
// order (BeginRowGroup, WriteChunk, EndRowGroup), so that chunks made
// apart from each other need not all be held at once.
//
// Every column chunk is Zstandard-compressed (chunk.h gives the pages);
// the footer holds the schema (STRING logical type and UTF8 converted type
// on text columns), the created-by text, type-defined column orders, the
// chunk statistics and no key/value metadata. The file is written through
// a 32 KiB buffer; nothing reaches the sink after its first error.
//
// May use: base, event.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "logs/engine/parquet/chunk.h"
#include "logs/engine/parquet/column.h"
#include "logs/engine/parquet/output.h"

namespace qv::parquet {

class FileWriter {
 public:
  // Writes the leading magic into the buffer. `sink` must outlive the
  // writer.
  FileWriter(Sink* sink, std::string rootName, std::vector<ColumnSpec> columns,
             std::string createdBy);

  // Writes one row group: `columns` holds one writer per column of the
  // schema, in its order, all with the same number of rows; they are
  // finished here and left empty for another group. A group of no rows
  // writes nothing. Errors: a schema the column writer does not support, a
  // column count or row count that does not match, the column writers'
  // errors (chunk.h), the sink's error.
  [[nodiscard]] base::Error WriteRowGroup(std::span<ColumnWriter> columns);

  // Writes one row group of `rows` rows a chunk at a time: BeginRowGroup,
  // then WriteChunk for each column of the schema in its order (the chunk
  // is left empty), then EndRowGroup. REQUIRES: the schema's specs pass
  // ColumnWriter::Check and each chunk was written by a writer of its
  // column. Errors: a chunk whose row count does not match, more or fewer
  // chunks than columns, the sink's error.
  void BeginRowGroup(int64_t rows);
  [[nodiscard]] base::Error WriteChunk(Chunk* chunk);
  [[nodiscard]] base::Error EndRowGroup();

  // Writes the column indexes, the offset indexes and the footer, and
  // flushes the buffer. Errors: the sink's error.
  [[nodiscard]] base::Error Close();

 private:
  struct RowGroup {
    int64_t rows = 0;
    std::vector<ChunkInfo> chunks;
    std::vector<int64_t> columnIndexOffsets, columnIndexLengths;
    std::vector<int64_t> offsetIndexOffsets, offsetIndexLengths;
  };
  void writeIndexes();
  std::string footer() const;

  Output out_;
  std::string rootName_;
  std::vector<ColumnSpec> columns_;
  std::string createdBy_;
  std::vector<RowGroup> groups_;
  RowGroup open_;  // the group BeginRowGroup started
};

}  // namespace qv::parquet
