// One call of the site client and its outcome: the request internals that
// the client's call functions build and `Client::doRequest` and
// `Client::attempt` take. Internal to the client component.
//
// May use: base.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::client {

// Decodes an answer's `data` into the caller's record.
using DecodeFunc = std::function<base::Error(const nlohmann::json& data)>;

// One call, handed to `doRequest` and `attempt`.
struct Request {
  std::string Method;
  std::string Path;  // below the base address, such as "/v1/addon/inbox"
  std::map<std::string, std::vector<std::string>> Query;
  std::optional<std::string> Body;  // none: no body (or the one BodyView names)
  // A body the caller keeps alive for the call, sent when `Body` has none:
  // a queued item's bytes go out without being copied once more.
  std::optional<std::string_view> BodyView;
  std::string ContentType;  // empty: no Content-Type
  std::map<std::string, std::string> Header;
  bool IsPublic = false;  // sent without the device token (pairing calls)
  // The call stores data on the site: a success status with a non-empty
  // body that is not the API's envelope (a captive portal's page) is then
  // a retryable failure, ErrNotTheAPI, not a success.
  bool Stores = false;
  DecodeFunc Out;  // none: the answer's data is not wanted
  // The data is wanted whole (the addon inbox, which is written into every
  // account's folder): a success status with a non-empty body that is not
  // the envelope is ErrNotTheAPI, as for `Stores`, not a success without
  // data; and numbers too large for a double reach `Out` as
  // base::jsonread::OutOfRangeNumber markers instead of failing the answer.
  bool WholeData = false;
};

// The HTTP status of the last answer (0 when none came) and the error.
struct Outcome {
  int Status = 0;
  base::Error Err;
};

}  // namespace qv::client
