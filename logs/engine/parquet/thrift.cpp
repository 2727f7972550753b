// Thrift compact protocol (write side).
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
#include "logs/engine/parquet/thrift.h"

#include "logs/engine/parquet/encoding.h"

namespace qv::parquet {

void ThriftWriter::BeginStruct() { lastIds_[depth_++] = 0; }

void ThriftWriter::EndStruct() {
  out_->push_back(0);
  --depth_;
}

void ThriftWriter::fieldHeader(int16_t id, ThriftType type) {
  int16_t& last = lastIds_[depth_ - 1];
  int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_->push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_->push_back(static_cast<char>(type));
    PutZigZag(out_, id);
  }
  last = id;
}

void ThriftWriter::I16(int16_t id, int16_t v) {
  fieldHeader(id, ThriftType::kI16);
  PutZigZag(out_, v);
}

void ThriftWriter::I32(int16_t id, int32_t v) {
  fieldHeader(id, ThriftType::kI32);
  PutZigZag(out_, v);
}

void ThriftWriter::I64(int16_t id, int64_t v) {
  fieldHeader(id, ThriftType::kI64);
  PutZigZag(out_, v);
}

void ThriftWriter::Bool(int16_t id, bool v) {
  fieldHeader(id, v ? ThriftType::kBoolTrue : ThriftType::kBoolFalse);
}

void ThriftWriter::Binary(int16_t id, std::string_view v) {
  fieldHeader(id, ThriftType::kBinary);
  ElemBinary(v);
}

void ThriftWriter::Struct(int16_t id) {
  fieldHeader(id, ThriftType::kStruct);
  lastIds_[depth_++] = 0;
}

void ThriftWriter::List(int16_t id, ThriftType element, size_t size) {
  fieldHeader(id, ThriftType::kList);
  if (size < 15) {
    out_->push_back(static_cast<char>((size << 4) | static_cast<int>(element)));
  } else {
    out_->push_back(static_cast<char>(0xF0 | static_cast<int>(element)));
    PutUvarint(out_, size);
  }
}

void ThriftWriter::ElemI32(int32_t v) { PutZigZag(out_, v); }
void ThriftWriter::ElemI64(int64_t v) { PutZigZag(out_, v); }
void ThriftWriter::ElemBool(bool v) { out_->push_back(v ? 1 : 2); }

void ThriftWriter::ElemBinary(std::string_view v) {
  PutUvarint(out_, v.size());
  out_->append(v);
}

}  // namespace qv::parquet
