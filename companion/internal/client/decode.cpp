// The answer envelope:
//   {"ok": bool, "data": any, "error": {"message": text, "fields": {name: text}} | null,
//    "request_id": text}
// A body that does not parse as such an object (a key of the wrong type
// included), or that says ok false without an error, is no envelope.
#include "companion/internal/client/decode.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/format.h"
#include "base/jsonread.h"
#include "base/numbers.h"

namespace qv::client {

const base::Error ErrNotTheAPI = base::Error::New("the answer is not the API's");

namespace {

using nlohmann::json;

// The payload that marks a "decode data" failure.
struct UndecodableData {};

struct Envelope {
  bool ok = false;
  const json* data = nullptr;
  bool hasError = false;
  std::string message;
  std::map<std::string, std::string> fields;
  std::string requestId;
};

bool stringOrNull(const json& v, std::string* out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

// Reads the text under `key` of `obj` into `out`; absent and null keep it.
bool optionalText(const json& obj, std::string_view key, std::string* out) {
  const json* v = base::jsonread::Find(obj, key);
  return v == nullptr || stringOrNull(*v, out);
}

// Reads `doc` as an envelope; false when it is none.
bool readEnvelope(const json& doc, Envelope* env) {
  if (!doc.is_object()) return false;
  if (const json* ok = base::jsonread::Find(doc, "ok")) {
    if (!ok->is_boolean()) return false;
    env->ok = ok->get<bool>();
  }
  if (auto it = doc.find("data"); it != doc.end()) env->data = &*it;
  if (!optionalText(doc, "request_id", &env->requestId)) return false;
  if (const json* e = base::jsonread::Find(doc, "error")) {
    if (!e->is_object()) return false;
    env->hasError = true;
    if (!optionalText(*e, "message", &env->message)) return false;
    if (const json* f = base::jsonread::Find(*e, "fields")) {
      if (!f->is_object()) return false;
      for (const auto& [k, v] : f->items()) {
        std::string text;
        if (!stringOrNull(v, &text)) return false;
        env->fields[k] = text;
      }
    }
  }
  return env->ok || env->hasError;
}

}  // namespace

std::string Snippet(std::string_view body) {
  body = base::TrimASCII(body);
  if (body.empty()) return "empty response";
  if (body.size() <= kSnippet) return std::string(body);
  return std::string(body.substr(0, kSnippet)) + "\u2026";
}

base::Duration RetryAfterOf(std::string_view value) {
  int64_t secs = 0;
  if (value.empty() || base::TryParseInt(value, &secs) != base::NumberStatus::kOk || secs < 0) {
    return base::Duration(0);
  }
  return base::Duration(base::SatMul(secs, 1'000'000'000));
}

std::string scrubToken(std::string text, std::string_view token) {
  if (token.empty()) return text;
  constexpr std::string_view kMark = "[device token]";
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + kMark.size())) {
    text.replace(at, token.size(), kMark);
  }
  return text;
}

bool undecodableData(const base::Error& err) { return err.As<UndecodableData>() != nullptr; }

base::Error decodeAnswer(const Request& req, const HttpResponse& res, std::string_view token) {
  if (res.Status == 204) return {};
  if (res.BodyErr) return base::Errorf("%s %s: read body: %w", req.Method, req.Path, res.BodyErr);

  json doc;
  if (req.WholeData) {
    // A number too large for a double spoils only the record that holds it.
    auto parsed = base::jsonread::ParseKeepingHugeNumbers(res.Body);
    doc = parsed ? std::move(*parsed) : json(json::value_t::discarded);
  } else {
    doc = json::parse(res.Body, nullptr, /*allow_exceptions=*/false);
  }
  Envelope env;
  bool success = res.Status >= 200 && res.Status <= 299;
  if (doc.is_discarded() || !readEnvelope(doc, &env)) {
    // The token is cut out before the snippet is cut to length, so that no
    // part of it survives at the cut.
    std::string body = scrubToken(res.Body, token);
    if (success) {
      // A call that stores data is done only when the site says so: an
      // empty or blank success (a proxy's, a portal's) is no delivery.
      // Where the data is wanted whole, an answer that is not the envelope
      // must not pass for one without data either; an empty one is none.
      bool blank = base::TrimASCII(body).empty();
      if (!req.Stores && (!req.WholeData || blank)) return {};
      return base::Error::Wrap(base::Sprintf("%s %s: %s: %s", req.Method, req.Path,
                                             ErrNotTheAPI.Message(), Snippet(body)),
                               ErrNotTheAPI);
    }
    // A page of a proxy or a portal refuses nothing: retryable, whatever
    // its status.
    return Error{.Status = res.Status,
                 .Message = Snippet(body),
                 .RetryAfter = RetryAfterOf(res.Header("Retry-After")),
                 .NotTheAPI = true}
        .ToError();
  }
  if (!env.ok) {
    std::map<std::string, std::string> fields;
    for (auto& [k, v] : env.fields) fields[scrubToken(k, token)] = scrubToken(v, token);
    return Error{.Status = res.Status,
                 .Message = scrubToken(env.message, token),
                 .Fields = std::move(fields),
                 .RequestID = scrubToken(env.requestId, token),
                 .RetryAfter = RetryAfterOf(res.Header("Retry-After"))}
        .ToError();
  }
  if (req.Out && env.data != nullptr) {
    if (base::Error err = req.Out(*env.data)) {
      return base::Error::Typed(UndecodableData{},
                                base::Sprintf("%s %s: decode data: %s", req.Method, req.Path,
                                              scrubToken(err.Message(), token)),
                                err);
    }
  }
  return {};
}

}  // namespace qv::client
