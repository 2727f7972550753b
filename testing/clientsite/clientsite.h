// The fixture of the client's calls against the fake site: a fake site on
// a loopback port and clients of it, through libcurl unless a test gives a
// transport, whose waits are recorded instead of slept (the client's
// test_transport.h).
//
//   class PairingTest : public clientsite::SiteTest {};
//   TEST_F(PairingTest, Claims) { auto c = newClient(); ... site.Devices() ... }
//
// Never linked into the program.
//
// May use: base, client, fakesite.
#pragma once

#include <memory>

#include "companion/internal/client/client.h"
#include "companion/internal/client/test_transport.h"
#include "testing/fakesite/fakesite.h"

namespace qv::clientsite {

class SiteTest : public client::ClientTest {
 protected:
  SiteTest();

  // A client of `site` with `attempts` tries per call (see clientOptions).
  client::Client newClient(int attempts = 5, std::shared_ptr<client::Transport> http = nullptr);

  fakesite::Server site;
};

}  // namespace qv::clientsite
