// The real parts of the service: the capture pipeline with its upload
// drain, the addon exchange over one shared SavedVariables cache, the
// self-updater and the addon updater, each behind its port of ports.h.
//
//   app::Options o{.Dirs = dirs, .Config = cfg, .Secret = store, .Log = log};
//   auto svc = app::App::New(std::move(o));   // every empty factory: DefaultParts()'s
//
// Each factory passes the options the service filled on to its component;
// what the service leaves empty takes the component's own default.
//
// May use: base, platform/fileid, platform/syserr, addon, addonparts, addonupdater, browser,
// character, client, config, fileio, logger, logging, paths, picker, pipeline, queue, secret,
// session, state, ui, updater, watch, wow.
#pragma once
#include "companion/internal/app/ports.h"

namespace qv::app {

Parts DefaultParts();

}  // namespace qv::app
