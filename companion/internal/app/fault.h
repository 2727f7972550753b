// The error by which an operation of the service names a code for the
// local API, and the codes' HTTP statuses.
//
//   return app::MakeFault("bad_code", err);      // "bad_code: api: 400 ..."
//   app::CodeOf(err, "internal")                 // "bad_code"
//   app::StatusOf(err)                           // 400
//
// May use: base, platform/fileid, platform/syserr, addon, addonupdater, browser,
// character, client, config, fileio, logger, logging, paths, picker, pipeline, queue, secret,
// session, state, ui, updater, watch, wow.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::app {

// The typed payload of a fault; the cause is the error's wrapped cause.
struct Fault {
  std::string Code;
};

// A fault: its text is the code, or the code, ": " and the cause's text;
// `Is` and `As` see through it to the cause.
base::Error MakeFault(std::string_view code, base::Error cause = {});

// The fault's code when `err` is (or wraps) a Fault, else `fallback`.
std::string CodeOf(const base::Error& err, std::string_view fallback);

// The HTTP status of the code of `err` ("internal" when it carries none).
int StatusOf(const base::Error& err);
int StatusOfCode(std::string_view code);

// A failed site call as a code: "offline" when it carries no answer of the
// site, "server" when the site answered below 400, 408, 429 or 500 and
// above, else `fallback`.
std::string NetCode(const base::Error& err, std::string_view fallback);

}  // namespace qv::app
