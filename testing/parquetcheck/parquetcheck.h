// Test support: proves events files by reading them back with two
// independent Parquet readers (DuckDB and hyparquet, from the npm packages
// in the repository's package.json) and comparing what they read with the
// events written.
//
//   parquetcheck::File f{"edge", *parquet::Marshal(events), events};
//   base::Error err = parquetcheck::Check({f});
//   EXPECT_FALSE(err) << err.Message();
//
// Check writes each file and a JSON dump of its events (Event field names,
// 64-bit numbers as decimal texts, times in RFC 3339) into a fresh
// temporary folder and runs `testing/parquetcheck/check.mjs` on them with
// the node the build found (its path, never a PATH lookup);
// the script knows the events file's schema and row mapping on its own.
// The repository root comes from QV_SOURCE_DIR (CTest sets it). Nothing is
// skipped: a missing variable, a missing node or reader, or any difference
// is an error whose text is the script's report.
//
// May use: base, event, hostrun, testkit, platform/crypto.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logs/engine/event/event.h"

namespace qv::parquetcheck {

struct File {
  std::string name;                      // a file-name stem: letters, digits, '-'
  std::string bytes;                     // the Parquet file
  std::span<const event::Event> events;  // the events it was made from, in input order
  // The least number of data pages the column time_unix_nano must have
  // (to prove page cutting and the page index on a large file).
  int minTimePages = 1;
};

[[nodiscard]] base::Error Check(std::span<const File> files);

// A file of any flat schema, checked against the rows it was written from
// (values only, plus each column's physical type and repetition).
struct Table {
  std::string name;
  std::string bytes;
  // [{"name": ..., "type": "int32"|"int64"|"double"|"bool"|"text"|"bytes",
  //   "optional": true|false}, ...]; "bytes" is a byte array without a
  // logical type.
  std::string columnsJson;
  // [[value, ...], ...] in column order: integers as decimal texts, bytes
  // as hexadecimal texts, null for a null.
  std::string rowsJson;
};

[[nodiscard]] base::Error CheckTables(std::span<const Table> tables);

// The JSON dump of one event, as the script reads it.
std::string EventJson(const event::Event& ev);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits, with which a
// test pins a file's exact bytes.
std::string SHA256Hex(std::string_view bytes);

}  // namespace qv::parquetcheck
