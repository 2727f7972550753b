// SHA-256 of raw log bytes (raw chunks and fight ranges), through the
// platform's hash. Internal to the pipeline.
//
// May use: base, platform/crypto, platform/fileid, client, config, fileio, layout, lexer, logger,
// logging, parquet, queue, session, state, units, watch.
#pragma once

#include <string>
#include <string_view>

namespace qv::pipeline::internal {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits, the form of
// client::SHA256.
std::string sha256Hex(std::string_view bytes);

}  // namespace qv::pipeline::internal
