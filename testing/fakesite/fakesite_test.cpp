// The fake site's restart: Down() frees the port, Up() listens on it again.
#include "testing/fakesite/fakesite.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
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

// The program's control lines pair a device by code and approve a browser
// sign-in, as someone trying the companion by hand does.
TEST(FakeSite, ControlLinesPairByCodeAndApproveASignIn) {
  Server site;
  httplib::Client c("127.0.0.1", site.port());
  auto claim = [&](const std::string& code) {
    return c.Post("/v1/devices/claim", R"({"code":")" + code + R"("})", "application/json");
  };
  ASSERT_TRUE(claim("QV-TRY"));
  EXPECT_EQ(claim("QV-TRY")->status, 400);
  EXPECT_EQ(Control(site, "code QV-TRY"), "code QV-TRY accepted");
  auto paired = claim("QV-TRY");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->status, 200);
  EXPECT_NE(paired->body.find(R"("token":"qvd_fake-device-token")"), std::string::npos);

  EXPECT_EQ(Control(site, "approve"), "no sign-in is waiting");
  ASSERT_TRUE(c.Post("/v1/devices/connect", "{}", "application/json"));
  auto page = c.Get("/connect/c-1");  // where the companion sends the browser
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("sign-in c-1 is pending. Type approve"), std::string::npos);
  EXPECT_EQ(c.Get("/connect/c-9")->status, 404);
  EXPECT_EQ(Control(site, "approve"), "approved c-1");
  auto status = c.Get("/v1/devices/connect/c-1");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find(R"("status":"approved")"), std::string::npos);
  EXPECT_EQ(Control(site, "approve"), "no sign-in is waiting");

  EXPECT_EQ(Control(site, "requests"),
            R"(requests {"claim":3,"connect":1,"connect_page":2,"connect_status":1})");
  EXPECT_EQ(Control(site, "code"), "unknown command: code");
}

}  // namespace
}  // namespace qv::fakesite
