// The writer's column model: what a column is (name, physical type,
// required or optional, logical type, value encoding).
//
//   ColumnSpec amount{"amount", PhysicalType::kInt64, /*optional=*/true};
//   ColumnSpec name{"source_name", PhysicalType::kByteArray, false,
//                   LogicalType::kString, ValueEncoding::kDictionary};
//
// Values go into a column through its ColumnWriter (chunk.h).
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <string>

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
  kDelta,       // DELTA_BINARY_PACKED (int64)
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

}  // namespace qv::parquet
