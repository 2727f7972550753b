// The companion's start-up, run and shutdown, in the order the program
// depends on: command line, data folders, log, setup window, single
// instance (or the hand-off to the running one), a staged update, settings,
// token store, the application service and its local server, then the main
// loop on a background task and the window and tray on this thread.
//
//   int main(int argc, char** argv) {
//     platform::PrepareSignals();
//     base::Error err = cmd::Run(args, std::cout);
//
// May use every component; nothing uses it.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/install/install.h"
#include "companion/platform/messagebox/messagebox.h"
#include "companion/platform/process/process.h"

namespace qv::cmd {

// What the entry point does through the system and can be swapped in tests.
struct Wiring {
  // Opens a link in the user's browser (the hand-off to a running companion).
  std::function<base::Error(const std::string& link)> Open;
  // Starts a new build after an update.
  platform::DetachedStarter Start = platform::StartDetached;
  // Tells why the program ends before any window of its own shows.
  platform::ErrorBox Box = platform::ShowErrorBox;
  // Shows the setup and uninstall window; empty: the shell's prompt window.
  install::Prompter Prompt;
  // How long a second launch waits for the running companion's address.
  base::Duration HandOffWait = std::chrono::seconds(5);
};

// What the user is told to do about a start-up failure that no message box
// showed (Linux has none; a headless run shows none): the words of the box,
// carried by the error that Run returns (`err.As<cmd::Advice>()`, the
// error's text staying the cause's). main prints them on standard error
// under the error's line.
struct Advice {
  std::string Text;
};

// The system's wiring.
Wiring DefaultWiring();

// Runs the companion with `args` (the program name left out); usage,
// `-version` and the headless address go to `out`. Returns what ends the
// run: a command-line error, a start-up failure, a setup or uninstall that
// could show no window ("could not show the %s window: %w"), or the
// window-and-tray step's error (a headless run ended by a signal: "context
// canceled"). A start-up failure, a setup or uninstall without a window,
// and a second launch that cannot reach the running companion are told in
// `wiring.Box` (not in a headless run), naming the file or folder at fault
// and what to do; a start-up failure that no box told carries those words
// as its Advice.
base::Error Run(const std::vector<std::string>& args, std::ostream& out,
                const Wiring& wiring = DefaultWiring());

}  // namespace qv::cmd
