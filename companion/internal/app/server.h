// The loopback HTTP API: the window's page and its JSON actions, under a
// path prefix made of the service's per-run token.
//
//   auto ui = svc->Serve();             // http://127.0.0.1:<port>/<token>/
//   if (!ui) return ui.error();         // "listen on loopback: ..."
//   publish((*ui)->URL);
//   ...
//   (*ui)->Close();                     // open connections included
//
// Routes under "/<token>": GET / and the page's files; GET /api/status;
// POST /api/pair, /api/unpair, /api/settings, /api/connect,
// /api/connect/cancel, /api/connect/reopen, /api/open, /api/check,
// /api/folders/pick, /api/folders/remove, /api/addon/install. Every API
// answer is the envelope {"data":…,"error":null|{"code"?,"message"},"ok":…}
// and a line feed; a successful action answers the whole snapshot.
//
// Before any routing, a request whose Host is not 127.0.0.1:<port> or
// localhost:<port> (or that sends two), that names a foreign Origin (or
// two) or that says "Sec-Fetch-Site: cross-site" is refused with 403
// "forbidden". "/<token>" is redirected to "/<token>/"; anything else
// outside the prefix is 404 "not found". A body longer than its route
// takes (kMaxBody for the settings, 4 KiB for a code, a link or a path,
// 1 KiB for a route that reads none) is answered 413 with the code
// "bad_request". These are decided on the head, before any of a body is
// read. Each request runs on a thread of its own, so no request waits
// behind another; a request's headers may take at most 5 s in all and 8
// KiB, its body 10 s at a least rate, and idle or slow connections make
// room for new ones (localhttp). Range headers are ignored: an answer is
// always whole.
//
// May use: base, platform/fileid, platform/syserr, addon, addonupdater, browser,
// character, client, config, fileio, localhttp, logger, logging, paths, picker, pipeline, queue,
// secret, session, state, ui, updater, watch, wow.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/internal/logging/logging.h"

namespace qv::app {

class App;

class UI {
 public:
  ~UI();
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // "http://" + Addr + "/" + token + "/".
  std::string URL;
  // "127.0.0.1:<port>".
  std::string Addr;

  // Stops the server and waits for its threads. Safe to call twice.
  base::Error Close();

 private:
  friend class App;
  struct Impl;
  explicit UI(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The longest request body a route takes: a settings POST's.
inline constexpr size_t kMaxBody = 16384;

// The envelope's bytes: `data` (JSON text, "null" when empty) on success,
// else the error with its code (left out when empty) and message; "<",
// ">" and "&" written as \u003c, \u003e and \u0026; a final line feed.
std::string Envelope(std::string_view data, std::string_view message, std::string_view code);

// The status and envelope of a failure: its code (or `fallback`), the
// code's sentence from the fault table (the refusal's own words for a
// folder of another flavor); "internal" failures are logged at ERROR.
struct Answer {
  int Status = 200;
  std::string Body;
};
Answer FaultAnswer(const base::Error& err, std::string_view fallback, const logging::Logger& log);

}  // namespace qv::app
