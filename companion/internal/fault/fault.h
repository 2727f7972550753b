// The error by which an operation of the service (and of its sign-in)
// names a code for the local API, and the codes' HTTP statuses.
//
//   return fault::MakeFault(fault::Code::kBadCode, err);  // "bad_code: api: 400 ..."
//   fault::CodeOf(err, "internal")                       // "bad_code"
//   fault::StatusOf(err)                                 // 400
//
// Inside the program a code is a `Code`; its fixed text (CodeText) is what
// the local API sends and what the copy table's fault rows are keyed by.
//
// May use: base, client.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::fault {

enum class Code {
  kBadCode,           // "bad_code"
  kEmptyCode,         // "empty_code"
  kOffline,           // "offline"
  kServer,            // "server"
  kSave,              // "save"
  kNotWoWFolder,      // "not_wow_folder"
  kKnownFolder,       // "known_folder"
  kNoPicker,          // "no_picker"
  kBadCharacter,      // "bad_character"
  kSettings,          // "settings"
  kAlreadyConnected,  // "already_connected"
  kNoConnect,         // "no_connect"
  kBadURL,            // "bad_url"
  kNoBrowser,         // "no_browser"
  kBadRequest,        // "bad_request"
  kNotAdded,          // "not_added"
  kNotPaired,         // "not_paired"
  kInternal,          // "internal"
  kGameRunning,       // "game_running"
  kAddonDownload,     // "addon_download"
  kAddonInstall,      // "addon_install"
};

// The code's fixed text, and the code of a text (none for another text).
std::string_view CodeText(Code code);
std::optional<Code> CodeNamed(std::string_view text);

// The typed payload of a fault; the cause is the error's wrapped cause.
struct Fault {
  fault::Code Code;
};

// A fault: its text is the code's text, or that, ": " and the cause's
// text; `Is` and `As` see through it to the cause.
base::Error MakeFault(Code code, base::Error cause = {});

// The text of the fault's code when `err` is (or wraps) a Fault, else
// `fallback`.
std::string CodeOf(const base::Error& err, std::string_view fallback);

// The HTTP status of the code of `err` (kInternal when it carries none),
// of a code, and of a code's text (400 for a text that names no code).
int StatusOf(const base::Error& err);
int StatusOfCode(Code code);
int StatusOfCode(std::string_view code);

// A failed site call as a code: kOffline when it carries no answer of the
// site, kServer when the site answered below 400, 408, 429 or 500 and
// above, else `fallback`.
Code NetCode(const base::Error& err, Code fallback);

}  // namespace qv::fault
