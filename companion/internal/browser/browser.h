// Opens links in the default browser, but only links that pass `Check`.
//
//   if (base::Error err = browser::Open(link)) ...        // ErrNotAllowed, or
//                                                         // "open the browser: %w"
//   browser::Open(link, fakeStarter);                     // tests
//
// A link passes when it parses as a URL, has a host, carries no user
// information, and is either https, or http to exactly "127.0.0.1",
// "localhost" or "::1" (any port). Schemes compare without regard to case,
// host names exactly.
//
// May use: base, platform/opener.
#pragma once

#include <string>

#include "base/error.h"
#include "companion/platform/opener/opener.h"

namespace qv::browser {

// "only https links are opened"
extern const base::Error ErrNotAllowed;

base::Error Check(const std::string& link);

// Check, then start the desktop's opener with the link and return without
// waiting. Errors: ErrNotAllowed; "open the browser: %w".
base::Error Open(const std::string& link, const platform::Starter& start = platform::StartProgram);

}  // namespace qv::browser
