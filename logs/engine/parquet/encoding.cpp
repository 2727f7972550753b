// Parquet value encodings.
//
//   rle-hybrid   := run*
//   run          := rle-run | packed-run
//   rle-run      := uvarint(count << 1) value[ceil(width / 8) bytes, LE]
//   packed-run   := uvarint(groups << 1 | 1) packed[groups * width bytes]
//
//   delta        := header block*
//   header       := uvarint(128) uvarint(4) uvarint(total) zigzag(first)
//   block        := zigzag(min delta) width[4 bytes] miniblock*
//   miniblock    := 32 values (delta - min delta), packed in `width` bits
//
// A last block that needs fewer than 4 miniblocks still writes the 4 width
// bytes (0 for the unused ones) but no body for them; the last used
// miniblock is padded with zeros to 32 values.
#include "logs/engine/parquet/encoding.h"

#include <algorithm>
#include <cstring>

namespace qv::parquet {
namespace {

constexpr size_t kBlockSize = 128;
constexpr size_t kMiniblocks = 4;
constexpr size_t kMiniblockSize = kBlockSize / kMiniblocks;
// Bit-packed runs stay within 63 groups so that their header is one byte.
constexpr size_t kMaxPackedValues = 63 * 8;

// Eight bytes that are each 0 or 1 (every bit but the lowest of each
// clear) as one byte, the first byte's in the lowest bit.
inline uint8_t packEight(uint64_t w) {
  return static_cast<uint8_t>((w * 0x0102040810204080ull) >> 56);
}
constexpr uint64_t kLowBits = 0x0101010101010101ull;

// Bytes of 0 and 1 (definition levels, booleans) at width 1, eight at a
// time. Returns false, appending nothing, when a value is neither.
bool packFlags(std::span<const uint8_t> values, std::string* out) {
  const size_t n = values.size();
  const size_t start = out->size();
  out->resize(start + (n + 7) / 8);
  auto* p = reinterpret_cast<uint8_t*>(out->data() + start);
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, values.data() + i, 8);
    seen |= w;
    *p++ = packEight(w);
  }
  if (i < n) {
    uint8_t last = 0;
    for (size_t k = 0; i + k < n; ++k) {
      seen |= values[i + k];
      last = static_cast<uint8_t>(last | (values[i + k] << k));
    }
    *p = last;
  }
  if ((seen & ~kLowBits) == 0) return true;
  out->resize(start);
  return false;
}

template <class T>
void packBits(std::span<const T> values, int width, std::string* out) {
  if (width == 0 || values.empty()) return;
  if constexpr (sizeof(T) == 1) {
    if (width == 1 && packFlags(values, out)) return;
  }
  const size_t bytes = (values.size() * width + 7) / 8;
  const size_t start = out->size();
  if (width == 64) {
    for (T x : values) PutPlain(out, static_cast<uint64_t>(x));
    return;
  }
  // Bits gather in a 64-bit word that is stored whenever it fills; the
  // value that straddles two words leaves its high bits in the next one.
  out->resize(start + bytes + 8, 0);
  char* p = out->data() + start;
  uint64_t acc = 0;
  int used = 0;
  for (T v : values) {
    const auto x = static_cast<uint64_t>(v);
    acc |= x << used;
    used += width;
    if (used >= 64) {
      std::memcpy(p, &acc, 8);
      p += 8;
      used -= 64;
      acc = used == 0 ? 0 : x >> (width - used);
    }
  }
  if (used > 0) std::memcpy(p, &acc, 8);
  out->resize(start + bytes);
}

template <class T>
void encodeRle(std::span<const T> v, int width, std::string* out) {
  const size_t n = v.size();
  const size_t valueBytes = (width + 7) / 8;
  // The values waiting for a bit-packed run are always v[i - pending, i).
  size_t pending = 0;
  size_t i = 0;
  auto flush = [&] {
    if (pending == 0) return;
    const size_t groups = (pending + 7) / 8;
    PutUvarint(out, (groups << 1) | 1);
    const size_t start = out->size();
    packBits(v.subspan(i - pending, pending), width, out);
    out->resize(start + groups * width, 0);  // the last group's padding
    pending = 0;
  };
  while (i < n) {
    // Here the pending values fill whole groups of 8.
    const T first = v[i];
    size_t run = 1;
    if constexpr (sizeof(T) == 1) {
      // Bytes compare eight at a time.
      const uint64_t same = kLowBits * static_cast<uint8_t>(first);
      auto eight = [&](size_t at) {
        uint64_t w;
        std::memcpy(&w, v.data() + at, 8);
        return w == same;
      };
      if (i + 8 <= n && eight(i)) {
        run = 8;
        while (i + run + 8 <= n && eight(i + run)) run += 8;
      }
    } else {
      while (run < 8 && i + run < n && v[i + run] == first) ++run;
    }
    if (run >= 8) {
      while (i + run < n && v[i + run] == first) ++run;
      flush();
      PutUvarint(out, run << 1);
      const auto value = static_cast<uint64_t>(first);
      for (size_t b = 0; b < valueBytes; ++b) {
        out->push_back(static_cast<char>(value >> (8 * b)));
      }
      i += run;
      continue;
    }
    const size_t take = std::min<size_t>(8, n - i);
    i += take;
    pending += take;
    if (pending >= kMaxPackedValues) flush();
  }
  flush();
}

}  // namespace

void PackBits(std::span<const uint64_t> values, int width, std::string* out) {
  packBits(values, width, out);
}

void EncodeRle(std::span<const uint8_t> values, int width, std::string* out) {
  encodeRle(values, width, out);
}

void EncodeRle(std::span<const uint32_t> values, int width, std::string* out) {
  encodeRle(values, width, out);
}

void EncodeDelta(std::span<const int64_t> values, std::string* out) {
  PutUvarint(out, kBlockSize);
  PutUvarint(out, kMiniblocks);
  PutUvarint(out, values.size());
  PutZigZag(out, values.empty() ? 0 : values[0]);
  uint64_t deltas[kBlockSize];
  std::vector<uint64_t> mini(kMiniblockSize);
  for (size_t start = 1; start < values.size(); start += kBlockSize) {
    const size_t count = std::min(kBlockSize, values.size() - start);
    int64_t minDelta = INT64_MAX;
    for (size_t k = 0; k < count; ++k) {
      // Wrapping subtraction: the reader adds the deltas back modulo 2^64.
      uint64_t d =
          static_cast<uint64_t>(values[start + k]) - static_cast<uint64_t>(values[start + k - 1]);
      deltas[k] = d;
      minDelta = std::min(minDelta, static_cast<int64_t>(d));
    }
    PutZigZag(out, minDelta);
    const size_t used = (count + kMiniblockSize - 1) / kMiniblockSize;
    int widths[kMiniblocks] = {0, 0, 0, 0};
    for (size_t m = 0; m < used; ++m) {
      uint64_t bits = 0;
      const size_t end = std::min(count, (m + 1) * kMiniblockSize);
      for (size_t k = m * kMiniblockSize; k < end; ++k) {
        deltas[k] -= static_cast<uint64_t>(minDelta);
        bits |= deltas[k];
      }
      widths[m] = BitWidth(bits);
    }
    for (int w : widths) out->push_back(static_cast<char>(w));
    for (size_t m = 0; m < used; ++m) {
      const size_t begin = m * kMiniblockSize;
      const size_t end = std::min(count, begin + kMiniblockSize);
      std::fill(mini.begin(), mini.end(), 0);
      std::copy(deltas + begin, deltas + end, mini.begin());
      PackBits(mini, widths[m], out);
    }
  }
}

void EncodePlainBools(std::span<const uint8_t> values, std::string* out) {
  const size_t start = out->size();
  out->resize(start + (values.size() + 7) / 8, 0);
  auto* p = reinterpret_cast<uint8_t*>(out->data() + start);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i]) p[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  }
}

}  // namespace qv::parquet
