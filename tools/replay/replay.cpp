// The replay run: read 1 MiB, feed it, write the fights it closed; at the
// end take the saved state, close the session, write the last fights, the
// health record and the state. Files are written whole through a ".tmp"
// sibling and renamed into place.
#include "tools/replay/replay.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/parquet/parquet.h"
#include "logs/engine/summary/summary.h"
#include "logs/engine/units/specs.h"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

base::Error writeFile(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return base::Errorf("write %s: cannot write the file", tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return base::Errorf("write %s: %s", path.string(), ec.message());
  return base::Error();
}

base::Time modificationTime(const fs::path& path, base::Error* err) {
  std::error_code ec;
  fs::file_time_type mt = fs::last_write_time(path, ec);
  if (ec) {
    *err = base::Errorf("read %s: %s", path.string(), ec.message());
    return base::Time();
  }
  auto sys = std::chrono::file_clock::to_sys(mt);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return base::Time::FromUnixNano(ns).In(base::NowLocal().OffsetMinutes());
}

class Writer {
 public:
  Writer(fs::path dir, std::ostream& notes) : dir_(std::move(dir)), notes_(notes) {}

  base::Error Fights(const session::Output& out, Stats* st) {
    for (const session::Closed& c : out.Closed) {
      if (c.Fight.Index <= 0) continue;  // discarded fights have no files
      st->Fights++;
      const std::string stem = base::Sprintf("fight-%d", c.Fight.Index);
      if (base::Error e = put(stem + ".json", summary::ToJSON(c.Summary))) return e;
      if (base::Error e = put(stem + ".record.json", fight::ToJSON(c.Fight))) return e;
      base::JsonWriter m;
      m.BeginArray();
      for (const summary::MetricRow& row : c.Metrics) summary::WriteJSON(m, row);
      m.EndArray();
      if (base::Error e = put(stem + ".metrics.json", m.str())) return e;
      base::Result<std::string> pq = parquet::Marshal(c.Events);
      if (!pq) {
        notes_ << stem << ": no events file: " << pq.error().Message() << "\n";
        continue;
      }
      if (base::Error e = put(stem + ".parquet", *pq)) return e;
    }
    return base::Error();
  }

  base::Error put(const std::string& name, std::string_view bytes) {
    return writeFile(dir_ / name, bytes);
  }

 private:
  fs::path dir_;
  std::ostream& notes_;
};

}  // namespace

std::string_view Usage() { return "usage: qv-replay [--base RFC3339] LOG OUTDIR"; }

base::Result<Args> ParseArgs(std::span<const std::string_view> argv) {
  Args a;
  std::vector<std::string_view> plain;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string_view v = argv[i];
    std::string_view text;
    if (v == "--base" || v == "-base") {
      if (i + 1 >= argv.size()) return base::Fail(base::Error::New(std::string(Usage())));
      text = argv[++i];
    } else if (v.starts_with("--base=")) {
      text = v.substr(7);
    } else {
      plain.push_back(v);
      continue;
    }
    base::Result<base::Time> t = base::Time::ParseRFC3339(text);
    if (!t) return base::Fail(base::Errorf("--base: %w", t.error()));
    a.Base = *t;
  }
  if (plain.size() != 2) return base::Fail(base::Error::New(std::string(Usage())));
  a.Log = plain[0];
  a.OutDir = plain[1];
  return a;
}

std::string Stats::Line() const {
  double mbs = Seconds > 0 ? static_cast<double>(Bytes) / 1e6 / Seconds : 0;
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.1f", mbs);
  return base::Sprintf("%d bytes, %d lines, %d events, %d fights, %s MB/s", Bytes, Lines, Events,
                       Fights, rate);
}

session::Options PipelineOptions(base::Time base) {
  session::Options o;
  o.ReportID = "replay";
  o.Infer = true;
  o.Base = base;
  o.KeepEvents = true;
  o.Units.ClassBySpec = &units::SpecClass();
  o.Fight = fight::DefaultOptions();
  o.Summary = summary::DefaultOptions();
  o.Summary.SpecNames = &units::SpecName();
  return o;
}

base::Result<Stats> Run(const Args& args, std::ostream& notes) {
  const fs::path log(args.Log);
  std::ifstream in(log, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("read %s: cannot open the file", args.Log));
  base::Error err;
  base::Time start = args.Base ? *args.Base : modificationTime(log, &err);
  if (err) return base::Fail(std::move(err));

  std::error_code ec;
  fs::create_directories(args.OutDir, ec);
  if (ec) return base::Fail(base::Errorf("create %s: %s", args.OutDir, ec.message()));

  Stats st;
  Writer w(args.OutDir, notes);
  session::Session s = session::New(PipelineOptions(start));
  std::string chunk(static_cast<size_t>(kChunk), '\0');
  std::chrono::steady_clock::duration busy{};
  for (;;) {
    in.read(chunk.data(), kChunk);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    auto t0 = std::chrono::steady_clock::now();
    base::Result<session::Output> out =
        s.Feed(std::string_view(chunk.data(), static_cast<size_t>(got)), st.Bytes);
    busy += std::chrono::steady_clock::now() - t0;
    if (!out) return base::Fail(base::Errorf("feed %s: %w", args.Log, out.error()));
    st.Bytes += got;
    st.Events += static_cast<int64_t>(out->Events.size());
    if (base::Error e = w.Fights(*out, &st)) return base::Fail(std::move(e));
    if (in.eof()) break;
  }
  if (in.bad()) return base::Fail(base::Errorf("read %s: the read failed", args.Log));

  base::Result<std::string> state = s.State();
  auto t0 = std::chrono::steady_clock::now();
  base::Result<session::Output> last = s.Close();
  busy += std::chrono::steady_clock::now() - t0;
  if (!last) return base::Fail(base::Errorf("close %s: %w", args.Log, last.error()));
  st.Events += static_cast<int64_t>(last->Events.size());
  if (base::Error e = w.Fights(*last, &st)) return base::Fail(std::move(e));

  const session::Health h = s.Health();
  st.Lines = h.Lines;
  base::JsonWriter hj(2);
  session::WriteJSON(hj, h);
  if (base::Error e = w.put("health.json", hj.str() + "\n")) return base::Fail(std::move(e));
  if (state) {
    if (base::Error e = w.put("state.json", *state)) return base::Fail(std::move(e));
  } else {
    notes << "no state.json: " << state.error().Message() << "\n";
  }
  st.Seconds = std::chrono::duration<double>(busy).count();
  return st;
}

}  // namespace qv::replay
