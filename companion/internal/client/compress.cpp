// The Zstandard compression of raw chunks, apart from the client's core so
// that the core needs no zstd.
#include <zstd.h>

#include "base/format.h"
#include "companion/internal/client/records.h"

namespace qv::client {

base::Result<std::string> CompressRaw(std::string_view raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(n)) return base::Fail(base::Errorf("zstd: %s", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

}  // namespace qv::client
