// The metadata file of a queue item: one compact JSON object and a newline.
//
//   {"seq":7,"kind":"raw","report_key":"20240728-143649-1a2b3c4d",
//    "offset":4194304,"sha256":"…","attempts":1,"last_error":"…",
//    "enqueued_at":"2024-07-28T18:36:50.1234567Z"}\n
//
// Keys in this order; fight_index and offset are left out when 0, sha256,
// content_type and last_error when empty. Reading ignores unknown keys and
// keeps zero values for missing ones. A kind this program does not know is
// kept as read (Kind kUnknown, its text in OtherKind) and written back so.
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/queue/queue.h"

namespace qv::queue {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kRaw:
      return "raw";
    case Kind::kFight:
      return "fight";
    case Kind::kComplete:
      return "complete";
    case Kind::kUnknown:
      break;
  }
  return "";
}

Kind KindNamed(std::string_view text) {
  for (Kind kind : {Kind::kRaw, Kind::kFight, Kind::kComplete}) {
    if (text == KindName(kind)) return kind;
  }
  return Kind::kUnknown;
}

std::string_view KindText(const Item& item) {
  if (item.Kind == Kind::kUnknown) return item.OtherKind;
  return KindName(item.Kind);
}

std::string MarshalItem(const Item& item) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("seq").Int(item.Seq);
  w.Key("kind").String(KindText(item));
  w.Key("report_key").String(item.ReportKey);
  if (item.FightIndex != 0) w.Key("fight_index").Int(item.FightIndex);
  if (item.Offset != 0) w.Key("offset").Int(item.Offset);
  if (!item.SHA256.empty()) w.Key("sha256").String(item.SHA256);
  if (!item.ContentType.empty()) w.Key("content_type").String(item.ContentType);
  w.Key("attempts").Int(item.Attempts);
  if (!item.LastError.empty()) w.Key("last_error").String(item.LastError);
  w.Key("enqueued_at").Time(item.EnqueuedAt);
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

base::Result<Item> ParseItem(std::string_view text) {
  base::Result<nlohmann::json> doc = base::jsonread::Parse(text);
  if (!doc) return base::Fail(doc.error());
  Item item;
  std::string kind;
  for (base::Error err : {
           base::jsonread::Int(*doc, "seq", &item.Seq),
           base::jsonread::String(*doc, "kind", &kind),
           base::jsonread::String(*doc, "report_key", &item.ReportKey),
           base::jsonread::Int(*doc, "fight_index", &item.FightIndex),
           base::jsonread::Int(*doc, "offset", &item.Offset),
           base::jsonread::String(*doc, "sha256", &item.SHA256),
           base::jsonread::String(*doc, "content_type", &item.ContentType),
           base::jsonread::Int(*doc, "attempts", &item.Attempts),
           base::jsonread::String(*doc, "last_error", &item.LastError),
           base::jsonread::Time(*doc, "enqueued_at", &item.EnqueuedAt),
       }) {
    if (err) return base::Fail(err);
  }
  item.Kind = KindNamed(kind);
  if (item.Kind == Kind::kUnknown) item.OtherKind = std::move(kind);
  return item;
}

}  // namespace qv::queue
