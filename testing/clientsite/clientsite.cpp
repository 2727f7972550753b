/*
 * Takes the fixture's token from a default-made fake device and aims each new client at the
 * fixture's own site.
 */
#include "testing/clientsite/clientsite.h"

#include <utility>

namespace qv::clientsite {

SiteTest::SiteTest() { token = fakesite::Device{}.Token; }

client::Client SiteTest::newClient(int attempts, std::shared_ptr<client::Transport> http) {
  auto c = client::Client::New(site.URL(), clientOptions(attempts, std::move(http)));
  EXPECT_TRUE(c.has_value());
  return *c;
}

}  // namespace qv::clientsite
