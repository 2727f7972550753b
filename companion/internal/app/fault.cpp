// Fault codes and their statuses:
//   500: save, internal, settings
//   502: server, offline, addon_download
//   503: no_picker, no_browser
//   409: not_added, no_connect, game_running, known_folder, already_connected
//   400: every other code
#include "companion/internal/app/fault.h"

#include "companion/internal/client/client.h"

namespace qv::app {

// The code goes in twice: as the typed Fault that CodeOf reads back, and at the head of the text,
// so "save" with a cause reading "disk full" gives "save: disk full".
base::Error MakeFault(std::string_view code, base::Error cause) {
  std::string text(code);
  // The cause's message has to be taken here, before the return moves the cause away.
  if (cause) text += ": " + cause.Message();
  return base::Error::Typed(Fault{std::string(code)}, std::move(text), std::move(cause));
}

std::string CodeOf(const base::Error& err, std::string_view fallback) {
  if (const Fault* f = err.As<Fault>()) return f->Code;
  return std::string(fallback);
}

int StatusOfCode(std::string_view code) {
  if (code == "save" || code == "internal" || code == "settings") return 500;
  if (code == "server" || code == "offline" || code == "addon_download") return 502;
  if (code == "no_picker" || code == "no_browser") return 503;
  if (code == "not_added" || code == "no_connect" || code == "game_running" ||
      code == "known_folder" || code == "already_connected") {
    return 409;
  }
  return 400;
}

// An error that carries no Fault counts as "internal" and so gives 500.
int StatusOf(const base::Error& err) { return StatusOfCode(CodeOf(err, "internal")); }

std::string NetCode(const base::Error& err, std::string_view fallback) {
  const client::Error* e = client::AsError(err);
  if (e == nullptr) return "offline";
  // Only a 4xx other than 408 and 429 gets the caller's fallback: 404 yields it, while 302, 429
  // and 503 all yield "server".
  if (e->Status < 400 || e->Status >= 500 || e->Status == 408 || e->Status == 429) {
    return "server";
  }
  return std::string(fallback);
}

}  // namespace qv::app
