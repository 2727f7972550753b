// Shared fixture of the client's tests against the fake site: a fake site
// and a client on it, through libcurl unless a test gives a transport,
// whose waits are recorded instead of slept (test_transport.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "companion/internal/client/client.h"
#include "companion/internal/client/test_transport.h"
#include "testing/fakesite/fakesite.h"

namespace qv::client {

class SiteTest : public ClientTest {
 protected:
  SiteTest() { token = fakesite::Device{}.Token; }

  // A client of `site` with `attempts` tries per call (see clientOptions).
  Client newClient(int attempts = 5, std::shared_ptr<Transport> http = nullptr) {
    auto c = Client::New(site.URL(), clientOptions(attempts, std::move(http)));
    EXPECT_TRUE(c.has_value());
    return *c;
  }

  fakesite::Server site;
};

}  // namespace qv::client
