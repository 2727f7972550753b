/*
 * Checks the stateless readers of a log: byte ranges returned whole or in pieces, and the backward
 * search for the last header line before an offset. The tables fold success and failure into one
 * expected string, so exact bytes and exact error texts are both pinned. The search is tested
 * first on bare buffers, then across 1 MiB windows of a fake file, and last on a real temporary
 * file larger than its 256 MiB reach.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/format.h"
#include "companion/internal/watch/header_search.h"
#include "companion/internal/watch/watch.h"
#include "companion/platform/fileid/ops.h"
#include "testing/fakefs/fakefs.h"

namespace qv::watch {
namespace {

// Has no newline of its own, so a test can append a digit to tell two headers apart and then end
// the line itself.
const std::string kHeader =
    "7/28/2024 14:36:49.528  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,"
    "BUILD_VERSION,11.0.2,PROJECT_ID,1";
const std::string kOther = "7/28/2024 14:36:50.001  SPELL_CAST_START,Player-1,\"A\"";

TEST(ReadRangeTest, Ranges) {
  fakefs::FakeFileSystem fs;
  fs.Write("/l.txt", "0123456789", {});
  struct Row {
    int64_t from, to;
    std::string want;  // the bytes, or "error: ..."
  };
  // Ranges are half-open: 2..5 gives the three bytes 234, and 4..4 is a valid empty read. The last
  // row is exactly 1 GiB long (1073741833 - 9 = 1073741824), so it passes the length limit and
  // fails only at the end of the ten-byte file.
  const Row rows[] = {
      {2, 5, "234"},
      {0, 10, "0123456789"},
      {4, 4, ""},
      {5, 4, "error: read /l.txt: range 5..4 runs backwards"},
      {8, 12, "error: read /l.txt at 8..12: EOF"},
      {20, 30, "error: read /l.txt at 20..30: EOF"},
      {-3, 2, "error: read /l.txt: range -3..2 starts before the file"},
      // A damaged saved state asking for a huge range allocates nothing.
      {0, int64_t{1} << 40, "error: read /l.txt: range 0..1099511627776 is longer than 1 GiB"},
      {9, (int64_t{1} << 30) + 9, "error: read /l.txt at 9..1073741833: EOF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    auto got = ReadRange("/l.txt", row.from, row.to, fs);
    EXPECT_EQ(got ? *got : "error: " + got.error().Message(), row.want);
  }
  auto missing = ReadRange("/none.txt", 0, 1, fs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /none.txt: No such file or directory");
}

TEST(ReadRangeTest, Pieces) {
  fakefs::FakeFileSystem fs;
  fs.Write("/l.txt", "0123456789", {});
  struct Row {
    int64_t from, to;
    size_t piece;
    std::string want;  // the pieces handed, "|" between, then " error: ..." if any
  };
  // A piece that cannot be read whole is not handed over: 6..12 by 3 delivers 678, then fails on
  // 9..12 although byte 9 exists, and the error names that piece, not the whole range. Range
  // errors come before any piece.
  const Row rows[] = {
      {0, 10, 4, "0123|4567|89"},
      {2, 5, 0, "234"},
      {3, 9, 3, "345|678"},
      {4, 4, 2, ""},
      {6, 12, 3, "678 error: read /l.txt at 9..12: EOF"},
      {5, 4, 3, " error: read /l.txt: range 5..4 runs backwards"},
      {-3, 2, 3, " error: read /l.txt: range -3..2 starts before the file"},
      {0, int64_t{1} << 40, 3, " error: read /l.txt: range 0..1099511627776 is longer than 1 GiB"},
  };
  // The room is the caller's, kept from call to call whatever it held.
  std::string room = "stale bytes of an earlier, longer read";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    std::string got;
    base::Error err = ReadRangePieces(
        "/l.txt", row.from, row.to, row.piece, &room,
        [&](std::string_view p) { got += (got.empty() ? "" : "|") + std::string(p); }, fs);
    if (err) got += " error: " + err.Message();
    EXPECT_EQ(got, row.want);
  }
  base::Error missing = ReadRangePieces(
      "/none.txt", 0, 1, 1, &room, [](std::string_view) {}, fs);
  EXPECT_EQ(missing.Message(), "open /none.txt: No such file or directory");
}

TEST(LastHeaderLineTest, Buffers) {
  struct Row {
    const char* name;
    std::string buf;
    bool mayStartInside;
    std::string want;  // "" for not found
  };
  // When the buffer may start inside a line, its first line cannot be trusted to be whole, so the
  // same text gives a header with false and nothing with true. A header that follows a newline
  // within the buffer counts either way, but one without its closing newline never does.
  const Row rows[] = {
      {"last of two", kHeader + "1\n" + kOther + "\n" + kHeader + "2\n" + kOther + "\n", true,
       kHeader + "2"},
      {"unfinished last line skipped", kHeader + "1\n" + kOther + "\n" + kHeader, false,
       kHeader + "1"},
      {"at the file's start", kHeader + "\n" + kOther + "\n", false, kHeader},
      {"cut at the window's start", kHeader + "\n" + kOther + "\n", true, ""},
      {"no marker", kOther + "\n", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string_view line;
    bool found = internal::lastHeaderLine(row.buf, row.mayStartInside, &line);
    EXPECT_EQ(found ? std::string(line) : "", row.want);
  }
}

// A file of `size` filler lines with `header` placed so that it begins at
// `at`.
std::string logWithHeaderAt(int64_t size, int64_t at, const std::string& header) {
  std::string s;
  while (static_cast<int64_t>(s.size()) < at) s += kOther + "\n";
  // Cuts the filler at exactly `at`, usually in the middle of a line; the last byte then becomes a
  // newline so that the header still starts a line. With `at` 0 there is no byte to replace.
  s.resize(static_cast<size_t>(at));
  if (at > 0) s.back() = '\n';
  s += header + "\n";
  while (static_cast<int64_t>(s.size()) < size) s += kOther + "\n";
  return s;
}

TEST(LastHeaderBeforeTest, Searches) {
  constexpr int64_t MiB = 1 << 20;
  struct Row {
    const char* name;
    std::string file;
    int64_t before;
    std::string want;  // "" for not found
  };
  const std::string lateHeader = kHeader + "9";
  const std::string early = logWithHeaderAt(MiB, 0, kHeader);
  // The offset just after the late header's newline. That newline sits at lateEnd - 1, so a search
  // before lateEnd - 1 must fall back to the early header.
  const int64_t lateEnd = static_cast<int64_t>(early.size() + lateHeader.size()) + 1;
  // Stepping back from 3 MiB, the first window begins at 2 MiB. A header starting 40 bytes earlier
  // has its 24-byte time and COMBAT_LOG_VERSI in one window and the rest in the next, so neither
  // window alone holds the marker.
  const Row rows[] = {
      {"at offset 0", logWithHeaderAt(3 * MiB, 0, kHeader), 3 * MiB, kHeader},
      {"across a window boundary", logWithHeaderAt(3 * MiB, 2 * MiB - 40, kHeader), 3 * MiB,
       kHeader},
      {"the last one wins", early + lateHeader + "\n", lateEnd, lateHeader},
      {"its newline at `before` is not before it", early + lateHeader + "\n", lateEnd - 1, kHeader},
      {"before is 0", logWithHeaderAt(MiB, 0, kHeader), 0, ""},
      {"none", std::string(3 * MiB, 'x') + "\n", 3 * MiB, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fakefs::FakeFileSystem fs;
    fs.Write("/l.txt", row.file, {});
    auto got = LastHeaderBefore("/l.txt", row.before, fs);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Found, !row.want.empty());
    EXPECT_EQ(got->Line, row.want);
  }
}

TEST(LastHeaderBeforeTest, AFileWithoutLineBreaksIsNotRescanned) {
  // A header at the start, then 12 MiB without a newline: every window is
  // searched with at most a short carried fragment, and the header is still
  // found.
  fakefs::FakeFileSystem fs;
  fs.Write("/l.txt", kHeader + "\n" + std::string(12 << 20, 'z'), {});
  int64_t largest = 0;
  // The offset lies 3 bytes short of the file's end, since the header and its newline take 103
  // bytes. A carried fragment that grew with every window would approach 12 MiB here, far above
  // the limit checked below.
  auto got = internal::lastHeaderBefore("/l.txt", (12 << 20) + 100, fs, &largest);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->Found);
  EXPECT_EQ(got->Line, kHeader);
  EXPECT_LE(largest, kHeaderWindow + kMaxHeaderLine + 1);
  EXPECT_EQ(fs.bytesRead(), (12 << 20) + 100);  // each byte read once
}

TEST(LastHeaderBeforeTest, LooksBackAtMost256MiB) {
  // A sparse file: a header at its start, then zeros.
  auto made =
      platform::CreateTemp(std::filesystem::temp_directory_path().string(), "header-", "", 0600);
  ASSERT_TRUE(made) << made.error().Message();
  const std::string tmpl = made->Path;
  std::string line = kHeader + "\n";
  ASSERT_FALSE(made->File->Write(line));
  ASSERT_FALSE(made->File->Close());
  // With 4096 bytes beyond the reach, a search from the end starts at offset 4096 and misses the
  // header. From kHeaderReach it starts at 0 and sees the whole line; one byte further it starts
  // at 1.
  const int64_t size = kHeaderReach + 4096;
  std::filesystem::resize_file(tmpl, static_cast<uintmax_t>(size));
  struct Row {
    int64_t before;
    bool found;
  };
  // The header's line ends at line.size(); the reach counts back from `before`.
  const Row rows[] = {
      {kHeaderReach, true},
      {kHeaderReach + 1, false},  // its first byte lies beyond reach
      {size, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    auto got = LastHeaderBefore(tmpl, row.before);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Found, row.found);
  }
  // An offset past the end is an error, not a missing header: the first window, the 1 MiB ending
  // at size + 10, comes up ten bytes short.
  auto past = LastHeaderBefore(tmpl, size + 10);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Message(),
            base::Sprintf("read %s at %d..%d: EOF", tmpl, size + 10 - kHeaderWindow, size + 10));
  std::filesystem::remove(tmpl);
}

}  // namespace
}  // namespace qv::watch
