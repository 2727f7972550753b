// The value encodings of a Parquet page: varints and zigzag (also used by
// the Thrift compact protocol), bit packing, the RLE / bit-packed hybrid
// (definition levels and dictionary indices) and DELTA_BINARY_PACKED.
//
//   std::string out;
//   EncodeRle(std::span<const uint8_t>(levels), 1, &out);   // def levels
//   EncodeDelta(std::span<const int64_t>(times), &out);      // int64 deltas
//
// Every function appends to a caller-owned buffer and never fails.
//
// May use: base, event.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace qv::parquet {

static_assert(std::endian::native == std::endian::little,
              "plain values are copied as little-endian bytes");

// ULEB128: seven bits a byte, least significant first, high bit set on
// every byte but the last. (Inline: page headers and the footer write
// thousands of them a file.)
inline void PutUvarint(std::string* out, uint64_t v) {
  if (v < 0x80) {
    out->push_back(static_cast<char>(v));
    return;
  }
  char bytes[10];
  size_t n = 0;
  while (v >= 0x80) {
    bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<char>(v);
  out->append(bytes, n);
}

// Zigzag maps 0, -1, 1, -2 ... to 0, 1, 2, 3 ...
inline uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline void PutZigZag(std::string* out, int64_t v) { PutUvarint(out, ZigZag(v)); }

// The number of bits needed for `v` (0 for 0).
inline int BitWidth(uint64_t v) { return 64 - std::countl_zero(v); }

// Packs `values` in `width` bits each, least significant bit first, into
// ceil(n * width / 8) bytes. REQUIRES: 0 <= width <= 64 and every value
// fits in `width` bits.
void PackBits(std::span<const uint64_t> values, int width, std::string* out);

// The RLE / bit-packed hybrid without a length prefix: runs of 8 or more
// equal values as RLE runs (varint count<<1, then the value in
// ceil(width/8) little-endian bytes), the rest as bit-packed runs of whole
// groups of 8 (varint groups<<1 | 1, then the packed values, the last group
// padded with zeros). Readers take the value count from the page.
// REQUIRES: every value fits in `width` bits.
void EncodeRle(std::span<const uint8_t> values, int width, std::string* out);
void EncodeRle(std::span<const uint32_t> values, int width, std::string* out);

// DELTA_BINARY_PACKED with blocks of 128 values in 4 miniblocks of 32.
// Deltas wrap around in 64 bits, so any int64 sequence encodes.
void EncodeDelta(std::span<const int64_t> values, std::string* out);

// PLAIN fixed-width values: their little-endian bytes.
template <class T>
void PutPlain(std::string* out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out->append(bytes, sizeof(T));
}

// PLAIN booleans: one bit each, least significant first.
void EncodePlainBools(std::span<const uint8_t> values, std::string* out);

}  // namespace qv::parquet
