// A fight bundle as multipart/form-data (RFC 2046, RFC 7578) with the fixed
// boundary "quorvane-fight-bundle":
//   --B CRLF  Content-Disposition: form-data; name="summary" CRLF CRLF  <json> LF
//   CRLF --B CRLF  Content-Disposition: form-data; name="events"; filename="events.parquet" CRLF
//                  Content-Type: application/octet-stream CRLF CRLF  <parquet bytes>
//   CRLF --B CRLF  Content-Disposition: form-data; name="metrics" CRLF CRLF  <json array> LF
//   CRLF --B CRLF  Content-Disposition: form-data; name="raw_range" CRLF CRLF  <json> LF
//   CRLF --B-- CRLF
// plus the hash that raw chunks go with (their compression is in compress.cpp).

#include "base/encoding.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/client/records.h"
#include "companion/platform/crypto/crypto.h"

namespace qv::client {

namespace {

void field(std::string* out, std::string_view name, std::string_view value, bool first) {
  if (!first) out->append("\r\n");
  out->append("--").append(kBundleBoundary).append("\r\n");
  out->append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  out->append(value);
}

}  // namespace

std::string MetricsJSON(const std::vector<MetricsRow>& rows) {
  base::JsonWriter w;
  w.BeginArray();
  for (const MetricsRow& r : rows) {
    w.BeginObject();
    w.Key("player_guid").String(r.PlayerGUID);
    w.Key("name").String(r.Name);
    w.Key("class").String(r.Class);
    w.Key("spec").String(r.Spec);
    w.Key("role").String(r.Role);
    w.Key("ilvl").Int(r.ItemLevel);
    w.Key("metric_dps").Double(r.MetricDPS);
    w.Key("metric_hps").Double(r.MetricHPS);
    w.Key("damage_taken").Int(r.DamageTaken);
    w.Key("active_ms").Int(r.ActiveMS);
    w.Key("deaths").Int(r.Deaths);
    w.Key("encounter_id").Int(r.EncounterID);
    w.Key("difficulty").Int(r.Difficulty);
    w.Key("size").Int(r.Size);
    w.Key("duration_ms").Int(r.DurationMS);
    w.Key("kill").Bool(r.Kill);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

std::string RawRangeJSON(const RawRange& range) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("start_offset").Int(range.StartOffset);
  w.Key("end_offset").Int(range.EndOffset);
  w.Key("sha256").String(range.SHA256);
  w.EndObject();
  return w.Take();
}

base::Result<FightBundle::Encoded> FightBundle::Encode() const {
  if (!base::jsonread::Valid(Summary)) {
    return base::Fail(base::Error::New("fight bundle: the summary is not JSON"));
  }
  Encoded e;
  e.ContentType = "multipart/form-data; boundary=" + std::string(kBundleBoundary);
  std::string metrics = MetricsJSON(Metrics);
  std::string range = RawRangeJSON(Range);
  e.Body.reserve(Summary.size() + Events.size() + metrics.size() + range.size() + 512);
  field(&e.Body, "summary", Summary, true);
  e.Body.append("\n\r\n--").append(kBundleBoundary).append("\r\n");
  e.Body.append(
      "Content-Disposition: form-data; name=\"events\"; filename=\"events.parquet\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n");
  e.Body.append(Events);
  field(&e.Body, "metrics", metrics, false);
  e.Body.append("\n");
  field(&e.Body, "raw_range", range, false);
  e.Body.append("\n\r\n--").append(kBundleBoundary).append("--\r\n");
  return e;
}

std::string SHA256(std::string_view bytes) { return platform::SHA256Hex(bytes); }

}  // namespace qv::client
