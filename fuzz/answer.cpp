// The site's answers: every call of the site client against a transport
// that answers with fuzzed status, headers and body (envelopes, refusals,
// redirects, non-envelope texts).
//
// Input: a byte choosing the status, one choosing the call, one choosing a
// header, a text for that header's value, then the body.
#include <cstdint>
#include <memory>
#include <string>

#include "companion/internal/client/client.h"
#include "companion/internal/client/records.h"
#include "companion/internal/client/transport.h"
#include "fuzz/fuzz.h"

namespace {

using namespace qv::client;

// Gives the same answer to each request, so a call that asks more than once meets the same status,
// header and body again.
class FuzzTransport : public Transport {
 public:
  HttpResponse answer;
  qv::base::Result<HttpResponse> RoundTrip(const qv::base::Context&, const HttpRequest&,
                                           size_t maxBody) override {
    // Works on a copy: cutting the body below must not shorten the answer for later requests.
    HttpResponse r = answer;
    if (r.Body.size() > maxBody) r.Body.resize(maxBody);
    return r;
  }
};

// The last two, 0 and 99, lie below the range of valid HTTP statuses.
constexpr int kStatuses[] = {200, 201, 204, 301, 302, 303, 307, 308, 400, 401,
                             403, 404, 408, 410, 429, 500, 502, 503, 0,   99};
constexpr const char* kHeaders[] = {"Retry-After", "Location", "Content-Type", "X-Request-Id"};

}  // namespace

// The order of the reads is the input format, so changing it gives saved inputs another meaning.
// Missing bytes read as 0: an empty input means status 200, the first call and an empty
// Retry-After.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  auto http = std::make_shared<FuzzTransport>();
  // The remainder keeps any byte in range: 21 % 20 is 1, which picks 201.
  http->answer.Status = kStatuses[in.Byte() % std::size(kStatuses)];
  const uint8_t call = in.Byte();
  const char* header = kHeaders[in.Byte() % std::size(kHeaders)];
  http->answer.Headers.emplace_back(header, std::string(in.Text()));
  http->answer.Body = std::string(in.Rest());

  // Sleep returns at once and Frac is constant, so retries cost no waiting and a saved input
  // replays the same way.
  auto c = Client::New(
      "https://api.example/api",
      {.HTTP = http,
       .Token = [] { return std::string("dt_0123456789abcdef"); },
       .Retry = {2, std::chrono::milliseconds(1), std::chrono::milliseconds(2)},
       .Sleep = [](const qv::base::Context&, qv::base::Duration) { return qv::base::Error(); },
       .Frac = [] { return 0.5; }});
  // The address and options do not depend on the input, so a failure here points to the setup.
  qv::fuzz::Check(c.has_value(), "the client is made");
  const qv::base::Context ctx;
  // The divisor must match the number of cases; a new call needs both. Results are dropped, as no
  // property of them is checked: a run fails only by crashing.
  switch (call % 11) {
    case 0:
      (void)c->Claim(ctx, "ABCD-1234", "PC", "windows");
      break;
    case 1:
      (void)c->Connect(ctx, "PC", "windows");
      break;
    case 2:
      (void)c->ConnectStatus(ctx, "c-1");
      break;
    case 3:
      (void)c->RevokeSelf(ctx);
      break;
    case 4:
      (void)c->CreateReport(ctx, "Raid", "public", "Zone", std::nullopt);
      break;
    case 5:
      (void)c->UpdateReport(ctx, "r-1", UpdateReport{});
      break;
    case 6:
      (void)c->PutFight(ctx, "r-1", 1, "multipart/form-data; boundary=x", "body");
      break;
    case 7:
      (void)c->PutLive(ctx, "r-1", 1, Live{});
      break;
    case 8:
      (void)c->Heartbeat(ctx, "r-1");
      break;
    case 9:
      (void)c->PutRaw(ctx, "r-1", 0, std::string(64, 'a'), "zstd");
      break;
    case 10:
      (void)c->ReportAddons(ctx, {{"Quorvane", "1.0.0"}});
      break;
  }
  return 0;
}
