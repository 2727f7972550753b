// Thrift compact protocol, write side only: the page headers and the file
// footer of a Parquet file are structs in this protocol.
//
//   std::string out;
//   ThriftWriter w(&out);
//   w.BeginStruct();
//   w.I32(1, 3);          // field 1: i32
//   w.EndStruct();        // out == "\x15\x06\x00"
//
// Fields must be written in ascending id order within a struct (the
// protocol stores id deltas), with at most kMaxDepth structs open at once.
// The writer appends to a caller-owned buffer and never fails.
//
// May use: base, event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logs/engine/parquet/encoding.h"

namespace qv::parquet {

// Compact protocol type codes.
enum class ThriftType : uint8_t {
  kBoolTrue = 1,
  kBoolFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

class ThriftWriter {
 public:
  // The structs that may be open at once.
  static constexpr size_t kMaxDepth = 16;

  explicit ThriftWriter(std::string* out) : out_(out) {}

  // Opens a struct that is not a field: the top-level struct, or an element
  // of a list of structs. Close it with EndStruct.
  void BeginStruct();
  // Writes the stop byte of the innermost open struct.
  void EndStruct();

  void I16(int16_t id, int16_t v);
  void I32(int16_t id, int32_t v);
  void I64(int16_t id, int64_t v);
  void Bool(int16_t id, bool v);
  void Binary(int16_t id, std::string_view v);
  // A struct-valued field; write its fields, then EndStruct.
  void Struct(int16_t id);
  // A list-valued field of `size` elements of `element` type; follow with
  // exactly `size` element writes of that type.
  void List(int16_t id, ThriftType element, size_t size);

  // List elements.
  void ElemI32(int32_t v);
  void ElemI64(int64_t v);
  void ElemBool(bool v);
  void ElemBinary(std::string_view v);

 private:
  void fieldHeader(int16_t id, ThriftType type);

  std::string* out_;
  // The last field id of each open struct, innermost last: kept in place,
  // since a writer is made for every page header and index.
  std::array<int16_t, kMaxDepth> lastIds_{};
  size_t depth_ = 0;
};

// The writes, inline (a file's page headers, indexes and footer make
// thousands of them):
//
//   field header  delta<<4 | type            when 1 <= id - last id <= 15
//                 type, zigzag-varint id     otherwise
//   bool field    the type nibble is 1 (true) or 2 (false); no value bytes
//   i16/i32/i64   zigzag varint
//   binary        varint length, bytes
//   list header   size<<4 | elem type        when size < 15
//                 0xF0 | elem type, varint size
//   bool element  one byte: 1 true, 2 false
//   struct        fields, then a stop byte 0

inline void ThriftWriter::BeginStruct() { lastIds_[depth_++] = 0; }

inline void ThriftWriter::EndStruct() {
  out_->push_back(0);
  --depth_;
}

inline void ThriftWriter::fieldHeader(int16_t id, ThriftType type) {
  int16_t& last = lastIds_[depth_ - 1];
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_->push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_->push_back(static_cast<char>(type));
    PutZigZag(out_, id);
  }
  last = id;
}

inline void ThriftWriter::I16(int16_t id, int16_t v) {
  fieldHeader(id, ThriftType::kI16);
  PutZigZag(out_, v);
}

inline void ThriftWriter::I32(int16_t id, int32_t v) {
  fieldHeader(id, ThriftType::kI32);
  PutZigZag(out_, v);
}

inline void ThriftWriter::I64(int16_t id, int64_t v) {
  fieldHeader(id, ThriftType::kI64);
  PutZigZag(out_, v);
}

inline void ThriftWriter::Bool(int16_t id, bool v) {
  fieldHeader(id, v ? ThriftType::kBoolTrue : ThriftType::kBoolFalse);
}

inline void ThriftWriter::Binary(int16_t id, std::string_view v) {
  fieldHeader(id, ThriftType::kBinary);
  ElemBinary(v);
}

inline void ThriftWriter::Struct(int16_t id) {
  fieldHeader(id, ThriftType::kStruct);
  lastIds_[depth_++] = 0;
}

inline void ThriftWriter::List(int16_t id, ThriftType element, size_t size) {
  fieldHeader(id, ThriftType::kList);
  if (size < 15) {
    out_->push_back(static_cast<char>((size << 4) | static_cast<int>(element)));
  } else {
    out_->push_back(static_cast<char>(0xF0 | static_cast<int>(element)));
    PutUvarint(out_, size);
  }
}

inline void ThriftWriter::ElemI32(int32_t v) { PutZigZag(out_, v); }
inline void ThriftWriter::ElemI64(int64_t v) { PutZigZag(out_, v); }
inline void ThriftWriter::ElemBool(bool v) { out_->push_back(v ? 1 : 2); }

inline void ThriftWriter::ElemBinary(std::string_view v) {
  PutUvarint(out_, v.size());
  out_->append(v);
}

}  // namespace qv::parquet
