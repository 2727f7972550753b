// JSON reading: base::jsonread's parse and field readers over any text,
// the validity check against the parser's own answer, and the JSON writer
// over the texts and numbers read.
#include "base/json.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/jsonread.h"
#include "fuzz/fuzz.h"

namespace jr = qv::base::jsonread;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const std::string_view key = in.Text();
  const std::string_view text = in.Rest();
  qv::fuzz::Check(jr::Valid(text) == nlohmann::json::accept(text),
                  "the validity check answers as the parser does");
  auto doc = jr::Parse(text);
  if (!doc) return 0;
  (void)jr::Object(*doc);
  if (!doc->is_object()) return 0;
  std::string s;
  int64_t i = 0;
  bool b = false;
  qv::base::Time t;
  std::vector<std::string> list;
  qv::base::JsonWriter w;
  w.BeginObject();
  if (!jr::String(*doc, key, &s)) w.Key("s").String(s);
  if (!jr::Int(*doc, key, &i)) w.Key("i").Int(i);
  if (!jr::Bool(*doc, key, &b)) w.Key("b").Bool(b);
  if (!jr::Time(*doc, key, &t)) w.Key("t").Time(t);
  if (!jr::Bytes(*doc, key, &s)) w.Key("bytes").Bytes(s);
  if (!jr::Strings(*doc, key, &list)) w.Key("list").Strings(list);
  if (const nlohmann::json* v = jr::Find(*doc, key); v != nullptr && v->is_number_float())
    w.Key("f").Double(v->get<double>());
  w.EndObject();
  auto back = jr::Parse(w.str());
  qv::fuzz::Check(back.has_value(), "what the writer writes reads back");
  return 0;
}
