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
  // Room for the worst case, neither cleared nor touched beyond what the
  // frame takes: a chunk's bound is megabytes, its frame a tenth of that.
  size_t n = 0;
  std::string out;
  out.resize_and_overwrite(ZSTD_compressBound(raw.size()), [&](char* buf, size_t room) {
    n = ZSTD_compress2(ctx_->cctx, buf, room, raw.data(), raw.size());
    return ZSTD_isError(n) ? 0 : n;
  });
  if (ZSTD_isError(n)) return base::Fail(base::Errorf("zstd: %s", ZSTD_getErrorName(n)));
  return out;
}

}  // namespace qv::pipeline::internal
