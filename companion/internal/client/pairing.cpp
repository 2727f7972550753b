// The pairing calls, sent without the device token:
//   POST /v1/devices/claim          {"code","name","platform"} -> Device
//   POST /v1/devices/connect        {"name","platform"}        -> Connect
//   GET  /v1/devices/connect/<id>                              -> ConnectState
// and the device's own revocation, DELETE /v1/devices/self (with it).
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/client/client.h"
#include "companion/internal/client/internal/request.h"

namespace qv::client {

namespace {

using nlohmann::json;

// Shared by Claim and ConnectStatus. The error is built on the first call and lives until the
// program ends, so returning a reference is sound. Its text leaves out the token received.
const base::Error& errNotDeviceToken() {
  static const base::Error e =
      base::Error::New("the API returned a token that is not a device token");
  return e;
}

// Only the prefix is compared: "qvd_" alone passes, while an empty token, as left by an answer
// without data, fails.
bool isDeviceToken(std::string_view token) {
  return token.size() >= kDeviceTokenPrefix.size() && token.starts_with(kDeviceTokenPrefix);
}

// With withCode false the "code" key is absent, not empty, and the code argument is ignored;
// Connect relies on this and passes "".
std::string nameAndPlatform(std::string_view code, std::string_view name, std::string_view platform,
                            bool withCode) {
  base::JsonWriter w;
  w.BeginObject();
  if (withCode) w.Key("code").String(code);
  w.Key("name").String(name).Key("platform").String(platform).EndObject();
  return w.Take();
}

}  // namespace

// The decoder writes into the local d while doRequest runs, so d has to be declared before the
// request and outlive it. A call that succeeds may still have left d empty, which is why the token
// is checked afterwards.
base::Result<Device> Client::Claim(const base::Context& ctx, std::string_view code,
                                   std::string_view name, std::string_view platform) const {
  if (code.empty()) return base::Fail(base::Error::New("the pairing code is empty"));
  Device d;
  Request req{.Method = "POST",
              .Path = "/v1/devices/claim",
              .Body = nameAndPlatform(code, name, platform, true),
              .ContentType = "application/json",
              .IsPublic = true,
              .Out = [&d](const json& data) -> base::Error {
                // Null data is no decode failure here; it leaves the token empty for the prefix
                // check below to refuse.
                if (data.is_null()) return {};
                if (base::Error e = base::jsonread::String(data, "device_id", &d.DeviceID))
                  return e;
                if (base::Error e = base::jsonread::String(data, "token", &d.Token)) return e;
                return base::jsonread::String(data, "account_label", &d.AccountLabel);
              }};
  if (base::Error err = doRequest(ctx, req).Err) return base::Fail(err);
  // The request sets neither Stores nor WholeData, so a 200 with a portal's page counts as success
  // without data. This check keeps such an answer from passing as a paired device.
  if (!isDeviceToken(d.Token)) return base::Fail(errNotDeviceToken());
  return d;
}

base::Result<Connect> Client::Connect(const base::Context& ctx, std::string_view name,
                                      std::string_view platform) const {
  // Inside this method the plain name Connect means the method itself, so the record type needs
  // its namespace.
  client::Connect c;
  Request req{.Method = "POST",
              .Path = "/v1/devices/connect",
              .Body = nameAndPlatform("", name, platform, false),
              .ContentType = "application/json",
              .IsPublic = true,
              .Out = [&c](const json& data) -> base::Error {
                if (data.is_null()) return {};
                if (base::Error e = base::jsonread::String(data, "connect_id", &c.ConnectID))
                  return e;
                if (base::Error e = base::jsonread::String(data, "user_code", &c.UserCode))
                  return e;
                if (base::Error e = base::jsonread::String(data, "url", &c.URL)) return e;
                if (base::Error e = base::jsonread::Int(data, "expires_in", &c.ExpiresIn)) return e;
                return base::jsonread::Int(data, "interval", &c.Interval);
              }};
  if (base::Error err = doRequest(ctx, req).Err) return base::Fail(err);
  // Catches null or missing data as well as an incomplete record, since the fields then keep their
  // empty defaults.
  if (c.ConnectID.empty() || c.UserCode.empty() || c.URL.empty()) {
    return base::Fail(
        base::Error::New("the API answered a connect without an id, a code and a link"));
  }
  // A missing, zero or negative interval becomes 2 seconds, so that a caller waiting this long
  // between polls does not spin.
  if (c.Interval <= 0) c.Interval = 2;
  return c;
}

base::Result<ConnectState> Client::ConnectStatus(const base::Context& ctx,
                                                 std::string_view connectId) const {
  // An empty id would leave the path ending at "connect/", which names no sign-in.
  if (connectId.empty()) return base::Fail(base::Error::New("the connect id is empty"));
  ConnectState s;
  Request req{.Method = "GET",
              .Path = "/v1/devices/connect/" + PathEscape(connectId),
              .IsPublic = true,
              .Out = [&s](const json& data) -> base::Error {
                if (data.is_null()) return {};
                if (base::Error e = base::jsonread::String(data, "status", &s.Status)) return e;
                if (base::Error e = base::jsonread::String(data, "device_id", &s.DeviceID))
                  return e;
                if (base::Error e = base::jsonread::String(data, "token", &s.Token)) return e;
                return base::jsonread::String(data, "account_label", &s.AccountLabel);
              }};
  if (base::Error err = doRequest(ctx, req).Err) {
    // Only a refusal from the API itself is read as a state. A 404 with an error envelope gives
    // "expired", but a 404 with a proxy's HTML page has NotTheAPI set and stays an error, so a
    // passing network fault does not end the sign-in.
    if (const Error* e = AsError(err); e && !e->NotTheAPI) {
      if (e->Status == 404) return ConnectState{.Status = "expired"};
      if (e->Status == 410) return ConnectState{.Status = "used"};
    }
    return base::Fail(err);
  }
  // The token is required only once the status is "approved"; "pending" or an unknown status is
  // handed on as it came, and an answer without data gives an empty status.
  if (s.Status == "approved" && !isDeviceToken(s.Token)) return base::Fail(errNotDeviceToken());
  return s;
}

base::Error Client::RevokeSelf(const base::Context& ctx) const {
  // IsPublic keeps its default of false, so the device token goes with this request, unlike the
  // pairing calls above.
  base::Error err = doRequest(ctx, {.Method = "DELETE", .Path = "/v1/devices/self"}).Err;
  if (const Error* e = AsError(err); e && e->Status == 401) return {};
  return err;
}

}  // namespace qv::client
