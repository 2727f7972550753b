// The watcher and the header search on combat logs written by the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "companion/internal/watch/watch.h"
#include "companion/platform/fileid/ops.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;

TEST(RealLogTest, EveryByteArrivesOnceInOrder) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  std::mt19937 rng(7);
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    SCOPED_TRACE(path.filename().string());
    auto made =
        platform::MakeTempDir(std::filesystem::temp_directory_path().string(), "watch-real-", 0700);
    ASSERT_TRUE(made) << made.error().Message();
    std::string logs = *made;
    std::string log = reallogs::Read(path);
    std::string target = logs + "/WoWCombatLog-" + path.filename().string();
    std::ofstream(target, std::ios::binary | std::ios::trunc).flush();
    // A poll every second; the game appends pieces of any size between
    // polls, some larger than a chunk.
    Watcher w({.Dir = logs, .NewReportIdle = 30min, .CompleteIdle = 15min, .ReadChunk = 256 << 10});
    base::Time now = base::Time::FromUnix(1'700'000'000);
    // The new file has the latest time of the folder, so it is followed.
    const base::Time latest = base::Time::FromUnix(now.Unix() + 1000);
    ASSERT_FALSE(platform::SetModTime(target, latest));
    ASSERT_TRUE(w.Poll(now).Events.empty());
    std::string got;
    size_t written = 0;
    int opens = 0;
    for (int i = 0; got.size() < log.size() && i < 10000; i++) {
      if (written < log.size()) {
        size_t n = std::min<size_t>(log.size() - written, rng() % (400 << 10));
        std::ofstream(target, std::ios::binary | std::ios::app).write(log.data() + written, n);
        written += n;
        ASSERT_FALSE(platform::SetModTime(target, latest));
      }
      now = now.Add(1s);
      Polled p = w.Poll(now);
      ASSERT_FALSE(p.Err) << p.Err.Message();
      for (const Event& e : p.Events) {
        if (e.Kind == KindOpen) opens++;
        if (e.Kind == KindClose) ADD_FAILURE() << "closed at " << e.Offset;
        if (e.Kind == KindData) {
          ASSERT_EQ(e.Offset, static_cast<int64_t>(got.size()));
          got += e.Data;
        }
      }
    }
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(got == log) << got.size() << " of " << log.size() << " bytes";
    std::filesystem::remove_all(logs);
  }
}

TEST(RealLogTest, TheLastHeaderBeforeAnOffset) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    SCOPED_TRACE(path.filename().string());
    std::string log = reallogs::Read(path);
    // The header lines and where each ends, found line by line.
    struct Header {
      std::string line;
      int64_t end;  // offset just after its newline
    };
    std::vector<Header> headers;
    for (size_t at = 0; at < log.size();) {
      size_t nl = log.find('\n', at);
      if (nl == std::string::npos) break;
      std::string line = log.substr(at, nl - at);
      if (line.find("  COMBAT_LOG_VERSION,") != std::string::npos) {
        headers.push_back({line, static_cast<int64_t>(nl + 1)});
      }
      at = nl + 1;
    }
    ASSERT_FALSE(headers.empty());
    for (size_t k = 0; k < headers.size(); k++) {
      const Header& h = headers[k];
      // From just after its line to just short of the next header's end.
      int64_t last =
          k + 1 < headers.size() ? headers[k + 1].end - 1 : static_cast<int64_t>(log.size());
      for (int64_t before : {h.end, (h.end + last) / 2, last}) {
        auto got = LastHeaderBefore(path.string(), before);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_TRUE(got->Found);
        EXPECT_EQ(got->Line, h.line);
      }
    }
    auto got = LastHeaderBefore(path.string(), static_cast<int64_t>(log.size()));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Line, headers.back().line);
    // Just short of the first header's newline: none.
    auto none = LastHeaderBefore(path.string(), headers.front().end - 1);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Found);
  }
}

}  // namespace
}  // namespace qv::watch
