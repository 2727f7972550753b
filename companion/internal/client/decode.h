// Reading the site's answers (internal to the client).
//
//   base::Error err = decodeAnswer(req, res);   // envelope -> success or Error
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/client/client.h"
#include "companion/internal/client/transport.h"

namespace qv::client {

// The answer's outcome: success (with req.out fed the envelope's data), an
// `Error` refusal, or "%s %s: read body: %w" / "%s %s: decode data: %w".
base::Error decodeAnswer(const Request& req, const HttpResponse& res);

// The answer's text as an error message: trimmed, "empty response" when
// nothing is left, cut to kSnippet bytes and "…" when longer.
std::string Snippet(std::string_view body);

// A Retry-After value: whole non-negative seconds (optional sign, no
// spaces); any other form, the date form included, is 0.
base::Duration RetryAfterOf(std::string_view value);

}  // namespace qv::client
