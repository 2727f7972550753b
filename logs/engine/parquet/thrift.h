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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // The bytes go to the end of `*out`, which holds them all once the
  // top-level struct is closed (in between, its tail is the writer's).
  explicit ThriftWriter(std::string* out) : out_(out) {}
  ~ThriftWriter() { settle(); }
  ThriftWriter(const ThriftWriter&) = delete;
  ThriftWriter& operator=(const ThriftWriter&) = delete;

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
  // Room for `n` more bytes at p_.
  void ensure(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
  }
  void grow(size_t n);
  // Cuts `*out` to the bytes written.
  void settle() {
    if (p_ != nullptr) out_->resize(static_cast<size_t>(p_ - out_->data()));
    p_ = end_ = nullptr;
  }
  void byte(uint8_t b) { *p_++ = static_cast<char>(b); }
  // At most 10 bytes, with room for them.
  void uvarint(uint64_t v) {
    while (v >= 0x80) {
      *p_++ = static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<char>(v);
  }
  void fieldHeader(int16_t id, ThriftType type);

  std::string* out_;
  // The next byte's place in `*out` and the end of the room there.
  char* p_ = nullptr;
  char* end_ = nullptr;
  // The last field id of each open struct, innermost last: kept in place,
  // since a writer is made for every page header and index.
  std::array<int16_t, kMaxDepth> lastIds_{};
  size_t depth_ = 0;
};

inline void ThriftWriter::grow(size_t n) {
  const size_t used = p_ == nullptr ? out_->size() : static_cast<size_t>(p_ - out_->data());
  const size_t room = std::max<size_t>(used + n + 64, out_->size() * 2);
  out_->resize(room);
  p_ = out_->data() + used;
  end_ = out_->data() + room;
}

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

// A field header, a number or a list header takes at most 11 bytes.
inline void ThriftWriter::BeginStruct() {
  ensure(16);
  lastIds_[depth_++] = 0;
}

inline void ThriftWriter::EndStruct() {
  ensure(1);
  byte(0);
  if (--depth_ == 0) settle();
}

inline void ThriftWriter::fieldHeader(int16_t id, ThriftType type) {
  ensure(24);  // the header and a number after it
  int16_t& last = lastIds_[depth_ - 1];
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    byte(static_cast<uint8_t>((delta << 4) | static_cast<int>(type)));
  } else {
    byte(static_cast<uint8_t>(type));
    uvarint(ZigZag(id));
  }
  last = id;
}

inline void ThriftWriter::I16(int16_t id, int16_t v) {
  fieldHeader(id, ThriftType::kI16);
  uvarint(ZigZag(v));
}

inline void ThriftWriter::I32(int16_t id, int32_t v) {
  fieldHeader(id, ThriftType::kI32);
  uvarint(ZigZag(v));
}

inline void ThriftWriter::I64(int16_t id, int64_t v) {
  fieldHeader(id, ThriftType::kI64);
  uvarint(ZigZag(v));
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
    byte(static_cast<uint8_t>((size << 4) | static_cast<int>(element)));
  } else {
    byte(static_cast<uint8_t>(0xF0 | static_cast<int>(element)));
    uvarint(size);
  }
}

inline void ThriftWriter::ElemI32(int32_t v) {
  ensure(10);
  uvarint(ZigZag(v));
}
inline void ThriftWriter::ElemI64(int64_t v) {
  ensure(10);
  uvarint(ZigZag(v));
}
inline void ThriftWriter::ElemBool(bool v) {
  ensure(1);
  byte(v ? 1 : 2);
}

inline void ThriftWriter::ElemBinary(std::string_view v) {
  ensure(10 + v.size());
  uvarint(v.size());
  if (!v.empty()) std::memcpy(p_, v.data(), v.size());
  p_ += v.size();
}

}  // namespace qv::parquet
