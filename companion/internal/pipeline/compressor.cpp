#include "companion/internal/pipeline/compressor.h"

#include <zstd.h>

#include "base/format.h"

namespace qv::pipeline::internal {

struct Compressor::Ctx {
  ZSTD_CCtx* cctx = nullptr;
};

base::Result<std::unique_ptr<Compressor>> Compressor::New(int level) {
  std::unique_ptr<Compressor> c(new Compressor());
  c->ctx_ = new Ctx{ZSTD_createCCtx()};
  if (c->ctx_->cctx == nullptr) {
    return base::Fail(base::Error::New("zstd: cannot make a compression context"));
  }
  size_t r = ZSTD_CCtx_setParameter(c->ctx_->cctx, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c->ctx_->cctx, ZSTD_c_checksumFlag, 1);
  if (ZSTD_isError(r)) return base::Fail(base::Errorf("zstd: %s", ZSTD_getErrorName(r)));
  return c;
}

Compressor::~Compressor() {
  if (ctx_ != nullptr) ZSTD_freeCCtx(ctx_->cctx);
  delete ctx_;
}

base::Result<std::string> Compressor::Compress(std::string_view raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress2(ctx_->cctx, out.data(), out.size(), raw.data(), raw.size());
  if (ZSTD_isError(n)) return base::Fail(base::Errorf("zstd: %s", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

}  // namespace qv::pipeline::internal
