// The setup and uninstall window's page server: the program's loopback
// server (bounded heads, connections and time) over the embedded page
// tree.
//
//   install::SetupOptions o;
//   o.Files = cmd::SetupPageFiles();
//   o.ServePages = cmd::ServeSetupPages;
#pragma once

#include <memory>

#include "base/error.h"
#include "companion/internal/install/install.h"

namespace qv::cmd {

// The embedded page tree, as the setup window's page asks for it.
install::PageFiles SetupPageFiles();

// Starts the loopback server on 127.0.0.1 and a free port with `handler`
// answering every request; it stops when the result is destroyed. A
// request body of more than 4 KiB (the page's calls send a few bytes) is
// answered 413 at its head. Errors: the system's words.
base::Result<std::unique_ptr<install::PageServer>> ServeSetupPages(install::PageHandler handler);

}  // namespace qv::cmd
