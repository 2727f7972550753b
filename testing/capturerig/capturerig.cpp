/*
 * Builds a temporary home on disk and runs the real watcher, queue, client and pipeline over it. A
 * test appends bytes to a log under a Home, and a Rig's CatchUp ticks the pipeline until its open
 * report stops moving. Items then reads the queue folder straight from disk, and Unzstd opens a
 * compressed body. The Home must outlive the Rig, which keeps a reference to it and works in its
 * folders.
 */
#include "testing/capturerig/capturerig.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "companion/platform/fileid/ops.h"
#include "testing/logwriter/logwriter.h"
#include "testing/testkit/testkit.h"

namespace qv::capturerig {
namespace fs = std::filesystem;

// A given root is used as it stands and created if missing; it too is deleted by the destructor
// unless `keep` is set.
Home::Home(std::string root) {
  if (root.empty()) {
    base::Result<std::string> made = testing::MakeTestDir("qv-capture-");
    if (!made) std::abort();
    root = *made;
  }
  // Set before the folders are made, since State(), Queue() and Logs() all derive their paths from
  // it.
  root_ = std::move(root);
  fs::create_directories(State());
  fs::create_directories(Queue());
  fs::create_directories(Logs());
  fs::create_directories(root_ + "/logs");
}

Home::~Home() {
  if (keep) return;
  testing::RemoveTestDir(root_);
}

std::string Home::LogPath(std::string_view name) const { return platform::JoinPath(Logs(), name); }

// The inner block closes the stream before the time is set; bytes flushed afterwards would move
// the modification time to the present again.
void Home::Append(std::string_view name, std::string_view bytes, base::Time mod) {
  {
    std::ofstream f(LogPath(name), std::ios::binary | std::ios::app);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!mod.IsZero()) SetModTime(name, mod);
}

void Home::SetModTime(std::string_view name, base::Time mod) {
  // Whole seconds, as the tests' times are.
  if (platform::SetModTime(LogPath(name), base::Time::FromUnix(mod.Unix(), 0))) std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string RaidLines(int64_t size, uint64_t seed) {
  std::string log = logwriter::RaidNight({.Seed = seed, .Bytes = size, .OwnFirst = true});
  // Searches back from index size - 1, so the result never exceeds a positive `size`: with size
  // 100 and the last line end at index 95, 96 bytes stay. Without a line end, npos + 1 wraps to 0
  // and the result is empty.
  log.resize(log.rfind('\n', static_cast<size_t>(size) - 1) + 1);
  return log;
}

std::vector<Queued> Items(const std::string& queueDir) {
  std::vector<std::string> metas;
  for (const auto& e : fs::directory_iterator(queueDir)) {
    std::string name = e.path().filename().string();
    // 20 characters of stem plus the 5 of ".json"; the body shares the stem, with ".bin" in its
    // place.
    if (name.size() == 25 && name.ends_with(".json")) metas.push_back(name);
  }
  std::sort(metas.begin(), metas.end());
  std::vector<Queued> out;
  for (const std::string& m : metas) {
    base::Result<queue::Item> item = queue::ParseItem(ReadFile(queueDir + "/" + m));
    // An item that does not parse is left out, so the result can be shorter than the folder's
    // list.
    if (!item) continue;
    std::string body = ReadFile(queueDir + "/" + m.substr(0, 20) + ".bin");
    out.push_back({std::move(*item), std::move(body)});
  }
  return out;
}

std::string Unzstd(std::string_view frame) {
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // A frame that does not record its content size also gives an empty string, because the buffer
  // is sized from that field.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return {};
  std::string out(size, '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

// Each part is built from those before it. The first failure is kept in startErr_ and ends the
// construction, leaving the later members null, so check startErr() before using queue(), client()
// or CatchUp.
Rig::Rig(Home& home, RigOptions o) : home_(home) {
  std::shared_ptr<logging::Sink> sink = o.LogSink;
  if (!sink) {
    mem_ = std::make_shared<logging::MemorySink>();
    sink = mem_;
  }
  logging::Logger log(sink, {.Min = logging::Level::kDebug});
  auto q = queue::Queue::Open(home.Queue(), {.Log = log, .FS = o.FS});
  if (!q) {
    startErr_ = q.error();
    return;
  }
  q_ = std::move(*q);
  std::string token = o.Token;
  client::SleepFunc sleep = o.ClientSleep;
  // Retries follow at once, yet a cancelled context still ends them through its error.
  if (!sleep) sleep = [](const base::Context& ctx, base::Duration) { return ctx.Err(); };
  std::shared_ptr<client::Transport> http;
  if (o.RequestTimeout > base::Duration::zero()) http = client::NewCurlTransport(o.RequestTimeout);
  auto c = client::Client::New(o.SiteURL, {.HTTP = http,
                                           .Token = [token] { return token; },
                                           .Retry = o.Retry,
                                           .Log = log,
                                           .Sleep = sleep,
                                           .Frac = [] { return 0.5; },
                                           .UserAgent = client::UserAgent()});
  if (!c) {
    startErr_ = c.error();
    return;
  }
  c_ = std::make_unique<client::Client>(std::move(*c));
  w_ = std::make_shared<watch::Watcher>(watch::Options{.Dir = home.Logs(),
                                                       .NewReportIdle = std::chrono::minutes(30),
                                                       .CompleteIdle = std::chrono::minutes(15),
                                                       .ReadChunk = o.ReadChunk});
  // The pipeline gets plain pointers to the client and queue; both members are declared before p_,
  // so they are destroyed after it.
  auto p = pipeline::Pipeline::New({.StateDir = home.State(),
                                    .Client = c_.get(),
                                    .Queue = q_.get(),
                                    .Watch = w_,
                                    .Config = {.ReportVisibility = "public"},
                                    .Log = log,
                                    .Records = o.Records,
                                    .RawChunk = o.RawChunk,
                                    .HeartbeatEvery = o.HeartbeatEvery,
                                    .Now = o.Now,
                                    .Elapsed = o.Elapsed,
                                    .Sleep = o.Sleep,
                                    .StateFS = o.FS,
                                    .Go = o.Go,
                                    .Context = o.Context});
  if (!p) {
    startErr_ = p.error();
    return;
  }
  p_ = std::move(*p);
}

Rig::~Rig() {
  if (p_) p_->Close();
}

std::vector<std::string> Rig::LogLines(std::string_view text) const {
  std::vector<std::string> out;
  if (!mem_) return out;
  for (const std::string& l : mem_->Lines()) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

// Progress is judged by the open report's key and offset. A tick that fails is followed by another
// even when nothing moved, so a lasting error uses up all `most` ticks, while a passing one is
// still returned after the rest is read.
base::Error Rig::CatchUp(base::Time now, int most) {
  base::Error first;
  for (int i = 0; i < most; i++) {
    std::optional<state::Report> before = p_->OpenReport();
    base::Error err = p_->Tick(now);
    if (err && !first) first = err;
    std::optional<state::Report> after = p_->OpenReport();
    // The key is compared as well as the offset, since one report may give way to another at the
    // same offset.
    bool moved =
        (before.has_value() != after.has_value()) ||
        (before && after && (before->Key != after->Key || before->Offset != after->Offset));
    if (!moved && !err) break;
  }
  return first;
}

}  // namespace qv::capturerig
