// Writes the files and their events into a temporary folder:
//
//   <dir>/<name>.parquet      the file under test
//   <dir>/manifest.json       [{"name", "path", "min_time_pages",
//                               "events": [event...]}]   (events files)
//                             [{"name", "path", "table": {"columns",
//                               "rows"}}]                 (any schema)
//
// then runs node on check.mjs with the manifest and returns its report.
// Node runs on the host (under Wine too), so every path it reads is the
// host's name of the file.
#include "testing/parquetcheck/parquetcheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/json.h"
#include "companion/platform/crypto/crypto.h"
#include "testing/hostrun/hostrun.h"
#include "testing/testkit/testkit.h"

namespace qv::parquetcheck {
namespace {

// Flags and Raid go as JSON numbers, unlike the integers of a spell or an optional, which go as
// decimal texts.
void unit(base::JsonWriter& w, const char* key, const event::Unit& u) {
  w.Key(key).BeginObject();
  w.Key("GUID").String(u.GUID);
  w.Key("Name").String(u.Name);
  w.Key("Flags").Uint(u.Flags);
  w.Key("Raid").Uint(u.Raid);
  w.EndObject();
}

// The ID and the school are formatted as texts: an ID of 133 becomes "133" in quotes.
void spell(base::JsonWriter& w, const char* key, const event::Spell& s) {
  w.Key(key).BeginObject();
  w.Key("ID").String(base::Sprintf("%d", s.ID));
  w.Key("Name").String(s.Name);
  w.Key("School").String(base::Sprintf("%d", s.School));
  w.EndObject();
}

// V is written even when OK is false, so the dump shows the value held beside the flag: an unset
// zero gives {"V":"0","OK":false}. The int64_t conversion hands the formatter one fixed integer
// type.
void optInt(base::JsonWriter& w, const char* key, const event::OptInt& v) {
  w.Key(key).BeginObject();
  w.Key("V").String(base::Sprintf("%d", int64_t{v.V}));
  w.Key("OK").Bool(v.OK);
  w.EndObject();
}

// Both members are JSON booleans, so "set to false" (V false, OK true) stays distinct from "not
// set" (OK false).
void optBool(base::JsonWriter& w, const char* key, const event::OptBool& v) {
  w.Key(key).BeginObject();
  w.Key("V").Bool(v.V);
  w.Key("OK").Bool(v.OK);
  w.EndObject();
}

// JSON has no NaN or infinities: those go as the texts JavaScript's
// Number() reads back.
void f64(base::JsonWriter& w, const char* key, double v) {
  if (std::isnan(v)) {
    w.Key(key).String("NaN");
  } else if (std::isinf(v)) {
    // An infinity compares with zero by its sign, so one test picks the text.
    w.Key(key).String(v > 0 ? "Infinity" : "-Infinity");
  } else {
    w.Key(key).Double(v);
  }
}

// A JavaScript number holds integers exactly only up to 2^53: 9007199254740993 would come back as
// 9007199254740992. As a text the value keeps its last digit.
void i64(base::JsonWriter& w, const char* key, int64_t v) {
  w.Key(key).String(base::Sprintf("%d", v));
}

}  // namespace

// Writes set and unset fields alike, so each dump has the same keys. PowerType and MaxPower occur
// twice: as plain decimal texts inside "Adv", and as V/OK objects at the top level. A field added
// here needs its counterpart in the script that reads the dump.
std::string EventJson(const event::Event& ev) {
  base::JsonWriter w;
  w.BeginObject();
  // The time is moved to UTC before it is formatted, so the text doesn't depend on the zone the
  // event's time carries.
  w.Key("Time").String(ev.Time.UTC().RFC3339());
  i64(w, "Offset", ev.Offset);
  i64(w, "Line", ev.Line);
  w.Key("Name").String(ev.Name);
  // The kind goes as the enum's number, so renumbering the enum changes the dump.
  w.Key("Kind").Int(static_cast<int>(ev.Kind));
  unit(w, "Source", ev.Source);
  unit(w, "Dest", ev.Dest);
  spell(w, "Spell", ev.Spell);
  unit(w, "ExtraUnit", ev.ExtraUnit);
  spell(w, "ExtraSpell", ev.ExtraSpell);
  // REQUIRES: Adv can be dereferenced; nothing tests it first. Its OK flag is written along with
  // the values, whatever it says.
  const event::Advanced& a = *ev.Adv;
  w.Key("Adv").BeginObject();
  w.Key("OK").Bool(a.OK);
  w.Key("InfoGUID").String(a.InfoGUID);
  w.Key("OwnerGUID").String(a.OwnerGUID);
  i64(w, "CurrentHP", a.CurrentHP);
  i64(w, "MaxHP", a.MaxHP);
  i64(w, "AttackPower", a.AttackPower);
  i64(w, "SpellPower", a.SpellPower);
  i64(w, "Armor", a.Armor);
  i64(w, "Versatility", a.Versatility);
  i64(w, "Unknown8", a.Unknown8);
  i64(w, "Absorb", a.Absorb);
  i64(w, "PowerType", a.PowerType);
  i64(w, "CurrentPower", a.CurrentPower);
  i64(w, "MaxPower", a.MaxPower);
  i64(w, "PowerCost", a.PowerCost);
  f64(w, "PositionX", a.PositionX);
  f64(w, "PositionY", a.PositionY);
  i64(w, "UIMapID", a.UIMapID);
  f64(w, "Facing", a.Facing);
  i64(w, "Level", a.Level);
  w.EndObject();
  optInt(w, "Amount", ev.Amount);
  optInt(w, "BaseAmount", ev.BaseAmount);
  optInt(w, "Overkill", ev.Overkill);
  optInt(w, "School", ev.School);
  optInt(w, "Resisted", ev.Resisted);
  optInt(w, "Blocked", ev.Blocked);
  optInt(w, "Absorbed", ev.Absorbed);
  optInt(w, "Overheal", ev.Overheal);
  optInt(w, "Total", ev.Total);
  optInt(w, "Stacks", ev.Stacks);
  optInt(w, "PowerType", ev.PowerType);
  optInt(w, "MaxPower", ev.MaxPower);
  optInt(w, "OverEnergize", ev.OverEnergize);
  optInt(w, "ItemID", ev.ItemID);
  optBool(w, "Critical", ev.Critical);
  optBool(w, "Glancing", ev.Glancing);
  optBool(w, "Crushing", ev.Crushing);
  optBool(w, "OffHand", ev.OffHand);
  w.Key("MissType").String(ev.MissType);
  w.Key("AuraType").String(ev.AuraType);
  w.Key("FailedType").String(ev.FailedType);
  w.Key("EnvType").String(ev.EnvType);
  w.Key("ItemName").String(ev.ItemName);
  w.Key("Scope").String(ev.Scope);
  w.Key("Supporter").String(ev.Supporter);
  w.Key("Raw").String(ev.Raw);
  w.Key("Error").String(ev.Error);
  w.EndObject();
  return w.Take();
}

std::string SHA256Hex(std::string_view bytes) { return platform::SHA256Hex(bytes); }

namespace {

// The %w in the wrapped error keeps the cause beneath the added context.
base::Result<std::filesystem::path> tempDir() {
  auto made = testing::MakeTestDir("parquetcheck-");
  if (!made) {
    return base::Fail(
        base::Errorf("parquetcheck: cannot make a temporary folder: %w", made.error()));
  }
  return std::filesystem::path(*made);
}

// Binary mode matters on Windows, where a text stream would turn each 0x0A byte into two and shift
// all offsets in the file. The stream is a temporary, so the file is closed when the statement
// ends, before node opens it.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the script on the manifest in `dir`; removes `dir` when it passes.
base::Error run(const std::filesystem::path& dir, const std::string& manifestJson) {
  // An empty variable counts as unset; otherwise the script would be looked for at
  // "/testing/parquetcheck/check.mjs".
  const char* source = std::getenv("QV_SOURCE_DIR");
  if (source == nullptr || *source == '\0') {
    return base::Error::New("parquetcheck: QV_SOURCE_DIR is not set (run the test through ctest)");
  }
  const std::filesystem::path manifest = dir / "manifest.json";
  // This temporary stream too is flushed and closed at the end of the statement, so the script
  // finds a complete manifest.
  std::ofstream(manifest) << manifestJson;
  const std::string script =
      hostrun::HostPath(std::string(source) + "/testing/parquetcheck/check.mjs");
  const std::string node = QV_NODE_PROGRAM;  // the node the build found
  auto ran = hostrun::Run({node, script, hostrun::HostPath(manifest.string())});
  // Two failures are told apart: no result means that node could not be run, while a non-zero exit
  // code means that it ran and the script's output says what went wrong.
  if (!ran) return base::Errorf("parquetcheck: cannot run %s: %w", node, ran.error());
  if (ran->ExitCode == 0) {
    testing::RemoveTestDir(dir.string());
    return {};
  }
  return base::Errorf("parquetcheck: %s exited with %d (files kept in %s):\n%s", script,
                      ran->ExitCode, dir.string(), ran->Output);
}

}  // namespace

// All tables go into one manifest and one run of node. Names must differ within a call, since each
// is the file's stem and a second file of the same name would replace the first.
base::Error CheckTables(std::span<const Table> tables) {
  base::Result<std::filesystem::path> dir = tempDir();
  if (!dir) return dir.error();
  base::JsonWriter m;
  m.BeginArray();
  for (const Table& t : tables) {
    const std::filesystem::path path = *dir / (t.name + ".parquet");
    writeFile(path, t.bytes);
    m.BeginObject();
    m.Key("name").String(t.name);
    m.Key("path").String(hostrun::HostPath(path.string()));
    m.Key("table").BeginObject();
    // Both texts are spliced in as they stand, so each must be valid JSON by itself or the whole
    // manifest is unreadable.
    m.Key("columns").Raw(t.columnsJson);
    m.Key("rows").Raw(t.rowsJson);
    m.EndObject();
    m.EndObject();
  }
  m.EndArray();
  return run(*dir, m.str());
}

// Goes the same way as CheckTables, but an entry here carries "events" and "min_time_pages" in
// place of "table". The same rule of distinct names holds.
base::Error Check(std::span<const File> files) {
  base::Result<std::filesystem::path> made = tempDir();
  if (!made) return made.error();
  const std::filesystem::path dir = *made;
  base::JsonWriter m;
  m.BeginArray();
  for (const File& f : files) {
    const std::filesystem::path path = dir / (f.name + ".parquet");
    writeFile(path, f.bytes);
    m.BeginObject();
    m.Key("name").String(f.name);
    m.Key("path").String(hostrun::HostPath(path.string()));
    m.Key("min_time_pages").Int(f.minTimePages);
    m.Key("events").BeginArray();
    // EventJson finishes each object in a writer of its own; Raw then places that text as one
    // element of the array.
    for (const event::Event& ev : f.events) m.Raw(EventJson(ev));
    m.EndArray();
    m.EndObject();
  }
  m.EndArray();
  return run(dir, m.str());
}

}  // namespace qv::parquetcheck
