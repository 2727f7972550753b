// The composition root: the real parts of the application service, made
// here and handed to it. The site client (libcurl), the upload queue in its
// folder, the log watcher (again for each re-targeted watch), the capture
// pipeline with its upload drain, the addon exchange over one
// SavedVariables cache that it shares with the service, the self-updater
// and the addon updater.
//
//   app::Options o{.Dirs = dirs, .Settings = settings, .Secret = store, .Log = log};
//   o.Parts = cmd::RealParts();
//   auto svc = app::App::New(std::move(o));
//
// Each factory hands the options the service filled to its component;
// what the service leaves empty takes the component's own default.
#pragma once

#include "companion/internal/app/app.h"

namespace qv::cmd {

app::Parts RealParts();

}  // namespace qv::cmd
