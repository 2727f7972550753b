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

  // `raw` as one frame (with its content size and a checksum). Errors:
  // "zstd: %s" with the library's reason.
  base::Result<std::string> Compress(std::string_view raw);

 private:
  Compressor() = default;
  struct Ctx;
  Ctx* ctx_ = nullptr;
};

}  // namespace qv::pipeline::internal
