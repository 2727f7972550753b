// The writer's column model: a column's spec (name, physical type,
// required or optional, logical type, value encoding) and its values for
// all rows of a file, in row order.
//
//   ColumnSpec spec{"amount", PhysicalType::kInt64, true};
//   ColumnValues col;
//   col.Int64(5); col.Null(); col.Int64(0);    // three rows
//
// Byte-array values are views: the bytes they point to must stay valid
// until the file has been written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::parquet {

// Parquet physical types (the values are the format's enum values).
enum class PhysicalType : int32_t {
  kBoolean = 0,
  kInt32 = 1,
  kInt64 = 2,
  kDouble = 5,
  kByteArray = 6,
};

// How the values of data pages are encoded.
enum class ValueEncoding {
  kPlain,       // PLAIN
  kDictionary,  // RLE_DICTIONARY with one PLAIN dictionary page (byte arrays)
  kDelta,       // DELTA_BINARY_PACKED (int32 and int64)
};

enum class LogicalType {
  kNone,
  kString,  // a UTF-8 byte array
};

struct ColumnSpec {
  std::string name;
  PhysicalType type = PhysicalType::kInt64;
  bool optional = false;
  LogicalType logical = LogicalType::kNone;
  ValueEncoding encoding = ValueEncoding::kPlain;
};

// The values of one column. Only the vector of the column's type is used;
// `defs` holds one definition level per row (1 value, 0 null) and is used
// by optional columns only. Int32 values are kept widened in `ints`.
struct ColumnValues {
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<uint8_t> bools;
  std::vector<std::string_view> bytes;
  std::vector<uint8_t> defs;
  size_t rows = 0;

  // Appends for a required column. For an optional column use the
  // Opt* forms or Null.
  void Int64(int64_t v) { ints.push_back(v), ++rows; }
  void Int32(int32_t v) { ints.push_back(v), ++rows; }
  void Double(double v) { doubles.push_back(v), ++rows; }
  void Bool(bool v) { bools.push_back(v), ++rows; }
  void Bytes(std::string_view v) { bytes.push_back(v), ++rows; }

  // Appends for an optional column: a value, or null.
  void OptInt64(bool present, int64_t v) {
    defs.push_back(present);
    if (present) ints.push_back(v);
    ++rows;
  }
  void OptInt32(bool present, int32_t v) { OptInt64(present, v); }
  void OptDouble(bool present, double v) {
    defs.push_back(present);
    if (present) doubles.push_back(v);
    ++rows;
  }
  void OptBool(bool present, bool v) {
    defs.push_back(present);
    if (present) bools.push_back(v);
    ++rows;
  }
  void OptBytes(bool present, std::string_view v) {
    defs.push_back(present);
    if (present) bytes.push_back(v);
    ++rows;
  }
  void Null() {
    defs.push_back(0);
    ++rows;
  }
};

}  // namespace qv::parquet
