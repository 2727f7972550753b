// The report calls, each with the device token, under /v1/reports:
//   POST  /v1/reports                     {title?, visibility, zone?, logging_character?}
//   PATCH /<id>                           {logging_character?}
//   PUT   /<id>/fights/<index>            multipart fight bundle
//   PUT   /<id>/fights/<index>/live       {summary, elapsed_ms, updated_at}
//   POST  /<id>/heartbeat                 (no body, one try)
//   PUT   /<id>/raw?offset=<n>            zstd chunk, X-Raw-SHA256
//   POST  /<id>/complete                  {final_offset, engine_version, health}
// Ids are escaped as one path segment; indexes and offsets are decimal.
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/client/client.h"
#include "companion/internal/client/internal/request.h"

namespace qv::client {

namespace {

using nlohmann::json;

// The id goes through PathEscape, so a slash or space inside it can't open a new segment: "a/b c"
// gives /v1/reports/a%2Fb%20c.
std::string reportPath(std::string_view id) { return "/v1/reports/" + PathEscape(id); }

std::string fightPath(std::string_view id, int64_t index) {
  return reportPath(id) + base::Sprintf("/fights/%d", index);
}

// Writes nothing at all when there is no character, so the key is left out rather than sent as
// null. It adds a key and its value, so it must be called between BeginObject and EndObject.
void writeCharacter(base::JsonWriter* w, const std::optional<Character>& c) {
  if (!c) return;
  w->Key("logging_character");
  character::Write(*w, *c);
}

// The request owns its JSON text in Body, so callers can hand over a temporary such as w.Take().
// The upload calls set BodyView instead.
Request jsonRequest(std::string method, std::string path, std::string body, bool stores) {
  return Request{.Method = std::move(method),
                 .Path = std::move(path),
                 .Body = std::move(body),
                 .ContentType = "application/json",
                 .Stores = stores};
}

// The answer to a PUT: whether the site already held the body (status
// 200); any other success means stored now.
base::Result<bool> alreadyHeld(const Outcome& o) {
  // The error is checked first because status 200 alone does not prove success: an answer of 200
  // whose envelope says ok false, or whose body broke off, has an error too.
  if (o.Err) return base::Fail(o.Err);
  return o.Status == 200;
}

}  // namespace

base::Result<Report> Client::CreateReport(const base::Context& ctx, std::string_view title,
                                          std::string_view visibility, std::string_view zone,
                                          const std::optional<Character>& loggingCharacter) const {
  base::JsonWriter w;
  w.BeginObject();
  // An empty title or zone means "not given" and its key is left out; visibility is written even
  // when empty.
  if (!title.empty()) w.Key("title").String(title);
  w.Key("visibility").String(visibility);
  if (!zone.empty()) w.Key("zone").String(zone);
  writeCharacter(&w, loggingCharacter);
  w.EndObject();
  Report r;
  Request req = jsonRequest("POST", "/v1/reports", w.Take(), /*stores=*/false);
  // The decoder fills the local r by reference, which works because it runs inside doRequest,
  // before r is returned.
  req.Out = [&r](const json& data) -> base::Error {
    // Null data is let through here and leaves the id empty, to be caught after the call. An error
    // returned from this function would be reported as a decode failure, which counts as
    // retryable.
    if (data.is_null()) return {};
    if (base::Error e = base::jsonread::String(data, "id", &r.ID)) return e;
    return base::jsonread::Time(data, "created_at", &r.CreatedAt);
  };
  if (base::Error err = doRequest(ctx, req).Err) return base::Fail(err);
  // A success need not have run the decoder: a 204 or a 200 that is not JSON succeeds without
  // data. Without this check the caller would get an empty id, and later calls would go to
  // "/v1/reports/" plus their suffix.
  if (r.ID.empty()) {
    return base::Fail(base::Error::New("POST /v1/reports: the response carried no report id"));
  }
  return r;
}

// Without a character the body is "{}". No decoder is set, so only success or failure comes back.
base::Error Client::UpdateReport(const base::Context& ctx, std::string_view reportId,
                                 const client::UpdateReport& update) const {
  base::JsonWriter w;
  w.BeginObject();
  writeCharacter(&w, update.LoggingCharacter);
  w.EndObject();
  return doRequest(ctx, jsonRequest("PATCH", reportPath(reportId), w.Take(), /*stores=*/true)).Err;
}

// The caller supplies the content type because a multipart type has to name the boundary used in
// its body. The body is passed as a view, so its bytes must stay alive until the call returns.
// True means the site already held this fight.
base::Result<bool> Client::PutFight(const base::Context& ctx, std::string_view reportId,
                                    int64_t fightIndex, std::string_view contentType,
                                    std::string_view body) const {
  Request req{.Method = "PUT",
              .Path = fightPath(reportId, fightIndex),
              .BodyView = body,
              .ContentType = std::string(contentType),
              .Stores = true};
  return alreadyHeld(doRequest(ctx, req));
}

// Shares the fight's path with PutFight and adds "/live". Unlike there, the caller isn't told
// whether the site already held the body.
base::Error Client::PutLive(const base::Context& ctx, std::string_view reportId, int64_t fightIndex,
                            const Live& live) const {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("summary");
  summary::WriteJSON(w, live.Summary);
  w.Key("elapsed_ms").Int(live.ElapsedMS);
  w.Key("updated_at").Time(live.UpdatedAt);
  w.EndObject();
  return doRequest(ctx, jsonRequest("PUT", fightPath(reportId, fightIndex) + "/live", w.Take(),
                                    /*stores=*/true))
      .Err;
}

// Calls attempt directly instead of doRequest, so a failure returns at once, without back-off
// waits.
base::Error Client::Heartbeat(const base::Context& ctx, std::string_view reportId) const {
  return attempt(ctx, {.Method = "POST", .Path = reportPath(reportId) + "/heartbeat"}).Err;
}

// The offset travels in the query, so 4096 gives "?offset=4096". The checksum is sent as the
// caller passed it, not computed or compared here, and the compressed bytes must outlive the call.
base::Result<bool> Client::PutRaw(const base::Context& ctx, std::string_view reportId,
                                  int64_t offset, std::string_view sha256,
                                  std::string_view zstdBody) const {
  Request req{.Method = "PUT",
              .Path = reportPath(reportId) + "/raw",
              .Query = {{"offset", {base::Sprintf("%d", offset)}}},
              .BodyView = zstdBody,
              .ContentType = "application/zstd",
              .Header = {{"X-Raw-SHA256", std::string(sha256)}},
              .Stores = true};
  return alreadyHeld(doRequest(ctx, req));
}

base::Error Client::Complete(const base::Context& ctx, std::string_view reportId,
                             const client::Complete& completion) const {
  // The health text is checked alone because it is placed raw into the object. Text such as
  // 1,"final_offset":0 is not JSON by itself, yet inside the object it would read as a second
  // final_offset and pass the check of the whole body.
  if (!base::jsonread::Valid(completion.HealthJSON)) {
    return base::Error::New("completion: the health record is not JSON");
  }
  base::JsonWriter w;
  w.BeginObject();
  w.Key("final_offset").Int(completion.FinalOffset);
  w.Key("engine_version").String(completion.EngineVersion);
  w.Key("health").Raw(completion.HealthJSON);
  w.EndObject();
  return Complete(ctx, reportId, w.str());
}

// Takes a body that is already written and sends that text unchanged; the other overload ends here
// too. The check covers JSON syntax only, not whether the expected keys are there, and a bad body
// fails before any request is made.
base::Error Client::Complete(const base::Context& ctx, std::string_view reportId,
                             std::string_view body) const {
  if (!base::jsonread::Valid(body)) return base::Error::New("completion: the body is not JSON");
  return doRequest(ctx, jsonRequest("POST", reportPath(reportId) + "/complete", std::string(body),
                                    /*stores=*/true))
      .Err;
}

}  // namespace qv::client
