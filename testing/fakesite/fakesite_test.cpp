// The fake site's restart: Down() frees the port, Up() listens on it again.
#include "testing/fakesite/fakesite.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace qv::fakesite {
namespace {

TEST(FakeSite, UpTakesItsPortBackOnceAnotherSocketLetsItGo) {
  Server site;
  const int port = site.port();
  site.Down();
  // While the site is down another socket takes its port, as another
  // test's server or a client's local port may, and lets it go later.
  httplib::Server other;
  other.set_socket_options([](auto) {});  // no port sharing
  ASSERT_TRUE(other.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.stop();
  });
  site.Up();
  release.join();
  serving.join();
  EXPECT_EQ(site.port(), port);
  httplib::Client c("127.0.0.1", port);
  auto res = c.Post("/v1/devices/connect", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(site.Requests(Route::kConnect).size(), 1u);
}

}  // namespace
}  // namespace qv::fakesite
