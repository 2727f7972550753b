// Numbers: the parsers of integers and floats, the float-to-integer
// conversion and the saturating arithmetic.
#include "base/numbers.h"

#include <cstdint>
#include <cstring>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const int64_t a = in.Int();
  const int64_t b = in.Int();
  (void)qv::base::SatAdd(a, b);
  (void)qv::base::SatSub(a, b);
  (void)qv::base::SatMul(a, b);
  double d = 0;
  // Copying the bits, not converting the value, reaches doubles no integer converts to: a =
  // 0x7FF0000000000000 becomes positive infinity, and other patterns give NaN or tiny fractions.
  std::memcpy(&d, &a, sizeof d);
  int64_t out = 0;
  (void)qv::base::DoubleToInt(d, &out);
  const std::string_view text = in.Rest();
  int64_t i = 0;
  uint64_t u = 0;
  // Starts at zero because DoubleToInt reads it below even when TryParseFloat refuses the text.
  double f = 0;
  (void)qv::base::TryParseInt(text, &i);
  (void)qv::base::TryParseUint(text, &u);
  (void)qv::base::TryParseFloat(text, &f);
  (void)qv::base::DoubleToInt(f, &out);
  (void)qv::base::ParseInt(text);
  (void)qv::base::ParseUint(text);
  (void)qv::base::ParseFloat(text);
  return 0;
}
