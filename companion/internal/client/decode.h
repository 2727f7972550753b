// Reading the site's answers (internal to the client).
//
//   base::Error err = decodeAnswer(req, res);   // envelope -> success or Error
//
// May use: base, addon, character, fight, logging, summary.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/client/client.h"
#include "companion/internal/client/internal/request.h"
#include "companion/internal/client/transport.h"

namespace qv::client {

// The answer's outcome: success (with req.out fed the envelope's data), an
// `Error` refusal, or "%s %s: read body: %w" / "%s %s: decode data: %w" /
// ErrNotTheAPI. `token`, the device token the request carried (empty for
// none), is replaced by "[device token]" in every text taken from the
// answer.
base::Error decodeAnswer(const Request& req, const HttpResponse& res, std::string_view token);

// Whether `err` is a "decode data" failure of a success answer.
bool undecodableData(const base::Error& err);

// `text` with every occurrence of `token` replaced by "[device token]".
std::string scrubToken(std::string text, std::string_view token);

// The answer's text as an error message: trimmed, "empty response" when
// nothing is left, cut to kSnippet bytes and "…" when longer.
std::string Snippet(std::string_view body);

// A Retry-After value: whole non-negative seconds (optional sign, no
// spaces); any other form, the date form included, is 0.
base::Duration RetryAfterOf(std::string_view value);

}  // namespace qv::client
