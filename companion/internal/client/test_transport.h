// Shared fixture of the client core's tests: a transport that answers from
// the test itself, without any network, and a client on it whose waits are
// recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "companion/internal/client/client.h"
#include "companion/internal/client/internal/request.h"
#include "companion/internal/logging/logging.h"

namespace qv::client {

// Answers every request with `answer` and keeps the requests.
class CannedTransport : public Transport {
 public:
  HttpResponse answer{.Status = 200, .Headers = {}, .Body = R"({"ok":true,"data":null})"};
  std::vector<HttpRequest> seen;

  base::Result<HttpResponse> RoundTrip(const base::Context&, const HttpRequest& req,
                                       size_t) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen.push_back(req);
    return answer;
  }

 private:
  std::mutex mu_;
};

class ClientTest : public ::testing::Test {
 protected:
  // The options of a client on `http` with `attempts` tries per call,
  // jitter fixed at 0.5, and waits recorded in `waits`.
  Options clientOptions(int attempts, std::shared_ptr<Transport> http) {
    return {.HTTP = std::move(http),
            .Token = [this] { return token; },
            .Retry = {attempts, std::chrono::seconds(1), std::chrono::seconds(30)},
            .Log = logging::Logger(sink),
            .Sleep =
                [this](const base::Context& ctx, base::Duration d) {
                  waits.push_back(d);
                  return ctx.Err();
                },
            .Frac = [] { return 0.5; },
            .UserAgent = UserAgent()};
  }

  // Such a client of "https://api.example" on `http`.
  Client newClient(int attempts, std::shared_ptr<Transport> http) {
    auto c = Client::NewWithTransport("https://api.example", clientOptions(attempts, http));
    EXPECT_TRUE(c.has_value());
    return *c;
  }

  std::string token = "qvd_test-device-token";
  std::vector<base::Duration> waits;
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  base::Context ctx;
};

}  // namespace qv::client
