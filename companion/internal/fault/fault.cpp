// Fault codes and their statuses:
//   500: save, internal, settings
//   502: server, offline, addon_download
//   503: no_picker, no_browser
//   409: not_added, no_connect, game_running, known_folder, already_connected
//   400: every other code
#include "companion/internal/fault/fault.h"

#include "companion/internal/client/client.h"

namespace qv::fault {

namespace {

// One row ties a code to its text and its status, and the lookups in both directions read the same
// table. A new Code needs a row here, or it is reported as "internal" with 500.
struct codeRow {
  Code code;
  std::string_view text;
  int status;
};

constexpr codeRow kCodes[] = {
    {Code::kBadCode, "bad_code", 400},
    {Code::kEmptyCode, "empty_code", 400},
    {Code::kOffline, "offline", 502},
    {Code::kServer, "server", 502},
    {Code::kSave, "save", 500},
    {Code::kNotWoWFolder, "not_wow_folder", 400},
    {Code::kKnownFolder, "known_folder", 409},
    {Code::kNoPicker, "no_picker", 503},
    {Code::kBadCharacter, "bad_character", 400},
    {Code::kSettings, "settings", 500},
    {Code::kAlreadyConnected, "already_connected", 409},
    {Code::kNoConnect, "no_connect", 409},
    {Code::kBadURL, "bad_url", 400},
    {Code::kNoBrowser, "no_browser", 503},
    {Code::kBadRequest, "bad_request", 400},
    {Code::kNotAdded, "not_added", 409},
    {Code::kNotPaired, "not_paired", 400},
    {Code::kInternal, "internal", 500},
    {Code::kGameRunning, "game_running", 409},
    {Code::kAddonDownload, "addon_download", 502},
    {Code::kAddonInstall, "addon_install", 400},
};

// The fallback ends only because kInternal has a row of its own; removing that row would make this
// call itself forever.
const codeRow& rowOf(Code code) {
  for (const codeRow& r : kCodes) {
    if (r.code == code) return r;
  }
  return rowOf(Code::kInternal);
}

}  // namespace

std::string_view CodeText(Code code) { return rowOf(code).text; }

std::optional<Code> CodeNamed(std::string_view text) {
  for (const codeRow& r : kCodes) {
    if (r.text == text) return r.code;
  }
  return std::nullopt;
}

// The text is put together before the cause is moved into the error. With kSave and a cause "disk
// full" it reads "save: disk full"; without a cause it is just "save".
base::Error MakeFault(Code code, base::Error cause) {
  std::string text(CodeText(code));
  if (cause) text += ": " + cause.Message();
  return base::Error::Typed(Fault{code}, std::move(text), std::move(cause));
}

std::string CodeOf(const base::Error& err, std::string_view fallback) {
  if (const Fault* f = err.As<Fault>()) return std::string(CodeText(f->Code));
  return std::string(fallback);
}

int StatusOfCode(Code code) { return rowOf(code).status; }

// An unknown text gives 400, whereas StatusOf gives 500 for an error that carries no fault.
int StatusOfCode(std::string_view code) {
  std::optional<Code> c = CodeNamed(code);
  return c ? StatusOfCode(*c) : 400;
}

int StatusOf(const base::Error& err) {
  const Fault* f = err.As<Fault>();
  return StatusOfCode(f ? f->Code : Code::kInternal);
}

Code NetCode(const base::Error& err, Code fallback) {
  const client::Error* e = client::AsError(err);
  if (e == nullptr) return Code::kOffline;
  // 408 and 429 lie in the 4xx range but do not judge what was sent, so they count as the site's
  // trouble. With kBadCode as the fallback, 404 gives kBadCode, while 302, 429 and 503 give
  // kServer.
  if (e->Status < 400 || e->Status >= 500 || e->Status == 408 || e->Status == 429) {
    return Code::kServer;
  }
  return fallback;
}

}  // namespace qv::fault
