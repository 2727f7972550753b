/*
 * Turns one raw chunk at a time into one Zstandard frame, with all settings fixed when the
 * compressor is made. New puts the level and the checksum flag on the context, where they hold
 * from frame to frame, so Compress passes only buffers. Its result points into the shared output
 * buffer, so a caller must finish with one frame before asking for the next.
 */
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
  // Set only once the level was accepted, so r still holds the first failure for the message
  // below.
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c->ctx_->cctx, ZSTD_c_checksumFlag, 1);
  if (ZSTD_isError(r)) return base::Fail(base::Errorf("zstd: %s", ZSTD_getErrorName(r)));
  return c;
}

Compressor::~Compressor() {
  if (ctx_ != nullptr) ZSTD_freeCCtx(ctx_->cctx);
  delete ctx_;
}

base::Result<std::string_view> Compressor::Compress(std::string_view raw) {
  // Neither cleared nor touched beyond what the frame takes: a chunk's
  // bound is megabytes, its frame a fraction of that.
  size_t bound = ZSTD_compressBound(raw.size());
  if (out_.size() < bound) out_.resize_and_overwrite(bound, [](char*, size_t n) { return n; });
  size_t n = ZSTD_compress2(ctx_->cctx, out_.data(), out_.size(), raw.data(), raw.size());
  if (ZSTD_isError(n)) return base::Fail(base::Errorf("zstd: %s", ZSTD_getErrorName(n)));
  return std::string_view(out_.data(), n);
}

}  // namespace qv::pipeline::internal
