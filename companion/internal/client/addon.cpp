// The addon endpoints:
//
//   POST /v1/addon/exports  {"characters":[...],"outbox":{...}}  -> data: ExportsResult
//   GET  /v1/addon/inbox                                       -> data: the inbox document
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "companion/internal/client/addon_api.h"
#include "companion/internal/client/client.h"
#include "companion/internal/client/internal/request.h"

namespace qv::client {

base::Result<addon::ExportsResult> Client::PostAddonExports(
    const base::Context& ctx, const std::vector<addon::Export>& exports,
    const addon::Outbox* outbox) const {
  // An empty list returns a default result without sending anything, even when an outbox is
  // passed, so an outbox alone does not reach the site through this call.
  if (exports.empty()) return addon::ExportsResult{};
  auto body = addon::ExportsBody(exports, outbox);
  if (!body) return base::Fail(body.error());
  // Declared ahead of the request because Out captures it by reference and fills it while
  // doRequest runs. An answer that carries nothing to decode, such as a 204, leaves it at its
  // defaults, and those are returned.
  addon::ExportsResult result;
  Request req{
      .Method = "POST",
      .Path = "/v1/addon/exports",
      .Body = std::move(*body),
      .ContentType = "application/json",
      .Stores = true,
      .Out = [&](const nlohmann::json& data) { return addon::DecodeExportsResult(data, &result); }};
  if (base::Error err = doRequest(ctx, req).Err) return base::Fail(err);
  return result;
}

base::Result<addon::Inbox> Client::AddonInbox(const base::Context& ctx) const {
  addon::Inbox inbox;
  Request req{.Method = "GET",
              .Path = "/v1/addon/inbox",
              .Out = [&](const nlohmann::json& data) { return inbox.Decode(data); },
              .WholeData = true};
  if (base::Error err = doRequest(ctx, req).Err) return base::Fail(err);
  return inbox;
}

base::Error withRefusal(const base::Error& err) {
  const Error* e = AsError(err);
  // No client::Error in the chain means the site gave no answer to read, for instance when the
  // connection failed, so there is no refusal to attach.
  if (e == nullptr) return err;
  addon::SiteRefusal r{.Reason = e->Reason()};
  // Field names count on a 400 alone: {"characters":"unknown","outbox":""} yields just
  // "characters", while a 503 naming the outbox yields a reason and no fields, which leaves the
  // outbox free to be sent again.
  if (e->Status == 400)
    for (const auto& [field, message] : e->Fields)
      if (!message.empty()) r.Fields.insert(field);
  return base::Error::Typed(std::move(r), err.Message(), err);
}

base::Result<addon::Inbox> AddonAPI::AddonInbox(const base::Context& ctx) {
  auto inbox = c_->AddonInbox(ctx);
  if (!inbox) return base::Fail(withRefusal(inbox.error()));
  return inbox;
}

base::Result<addon::ExportsResult> AddonAPI::PostAddonExports(
    const base::Context& ctx, const std::vector<addon::Export>& exports,
    const addon::Outbox* outbox) {
  auto result = c_->PostAddonExports(ctx, exports, outbox);
  if (!result) return base::Fail(withRefusal(result.error()));
  return result;
}

}  // namespace qv::client
