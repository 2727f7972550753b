// The raw chunks' Zstandard compressor: one context made once and reused
// for every chunk. Internal to the pipeline.
//
// May use: base, platform/crypto, platform/fileid, client, config, fileio, layout, lexer, logger,
// logging, parquet, queue, session, state, units, watch.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::pipeline::internal {

class Compressor {
 public:
  // Errors: "zstd: cannot make a compression context".
  static base::Result<std::unique_ptr<Compressor>> New(int level);
  ~Compressor();

  // `raw` as one frame (with its content size and a checksum), in room the
  // compressor keeps for the next frame: valid until the next Compress or
  // the compressor's end. Errors: "zstd: %s" with the library's reason.
  base::Result<std::string_view> Compress(std::string_view raw);

 private:
  Compressor() = default;
  struct Ctx;
  Ctx* ctx_ = nullptr;
  // Room for the worst case of the largest chunk so far; only the pages
  // a frame reaches are ever touched.
  std::string out_;
};

}  // namespace qv::pipeline::internal
