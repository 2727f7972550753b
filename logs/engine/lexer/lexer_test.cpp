/*
 * Feeds hand-made, random and real log streams to the lexer and compares the lines it hands on
 * with expected values or with the lines of one whole feed. Lines arrive through a callback, where
 * they are turned into plain owned values before the lexer goes on. Most cases follow the same
 * order: feed chunks at increasing or overlapping offsets, flush once for the unterminated tail,
 * then compare. Others stop midway to look at the saved state, the dropped count or the stream
 * end, which show what the lexer still holds.
 */
#include "logs/engine/lexer/lexer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::lexer {
namespace {

// A lexed line as plain values, for comparisons.
struct Got {
  int64_t offset, number;
  // Owned strings, because the views of a `Line` end with the callback while these values are
  // compared after the feed.
  std::string stamp;
  std::vector<std::string> params;
  std::string raw;
  friend bool operator==(const Got&, const Got&) = default;
};

// Lets a failed comparison print the line readably; of the params only their count is shown.
std::ostream& operator<<(std::ostream& os, const Got& g) {
  os << "{" << g.offset << " #" << g.number << " stamp=\"" << g.stamp << "\" raw=\"" << g.raw
     << "\" params=" << g.params.size() << "}";
  return os;
}

Got toGot(const Line& l) {
  return {l.Offset,
          l.Number,
          std::string(l.Stamp),
          {l.Params.begin(), l.Params.end()},
          std::string(l.Raw)};
}

// Collects every line handed on.
struct Collector {
  std::vector<Got> lines;
  // `LineFunc` keeps a pointer to the collector, not a copy, so one collector gathers lines across
  // several feeds and even from several lexers.
  base::Error operator()(const Line& l) {
    lines.push_back(toGot(l));
    return base::Error();
  }
};

// Gives the reference result that the chunked feeds are measured against. It uses EXPECT because
// the ASSERT macros return without a value and so do not compile in a function that returns one.
std::vector<Got> lexWhole(std::string_view stream) {
  Collector c;
  Lexer lx;
  EXPECT_FALSE(lx.Feed(stream, 0, c));
  EXPECT_FALSE(lx.Flush(c));
  return c.lines;
}

TEST(LexerTest, CarriageReturnAndPending) {
  Collector c;
  Lexer lx = New();
  ASSERT_FALSE(lx.Feed("A\r\nB", 0, c));
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0], (Got{0, 1, "", {"A"}, "A"}));
  // The end counts the pending "B" as well as the three consumed bytes, so the flush below must
  // leave it at 4.
  EXPECT_EQ(lx.NextOffset(), 4);
  ASSERT_FALSE(lx.Flush(c));
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[1], (Got{3, 2, "", {"B"}, "B"}));
  EXPECT_EQ(lx.NextOffset(), 4);
}

TEST(LexerTest, LineShapes) {
  struct Row {
    std::string stream;
    std::vector<Got> want;
  };
  // Each stream is fed from offset 0. In the empty-lines row the bytes before "A" are LF, CR LF,
  // LF, LF, five in all, hence offset 5 with number 1.
  const Row rows[] = {
      // Only one carriage return is removed.
      {"x\r\r\n", {{0, 1, "", {"x\r"}, "x\r"}}},
      // Empty lines take no number but advance the offset.
      {"\n\r\n\n\nA\n", {{5, 1, "", {"A"}, "A"}}},
      // Two spaces, a TAB, or neither.
      {"4/1 10:00:00.000  SPELL_HEAL,1\n",
       {{0, 1, "4/1 10:00:00.000", {"SPELL_HEAL", "1"}, "4/1 10:00:00.000  SPELL_HEAL,1"}}},
      {"4/1 10:00:00.000\t \tSPELL_HEAL,1\n",
       {{0, 1, "4/1 10:00:00.000", {"SPELL_HEAL", "1"}, "4/1 10:00:00.000\t \tSPELL_HEAL,1"}}},
      {"4/1 10:00:00.000   UNIT_DIED\n",
       {{0, 1, "4/1 10:00:00.000", {"UNIT_DIED"}, "4/1 10:00:00.000   UNIT_DIED"}}},
      {"UNIT_DIED,a b\n", {{0, 1, "", {"UNIT_DIED", "a b"}, "UNIT_DIED,a b"}}},
      // The first double space counts even inside quotes.
      {"EMOTE,\"a  b\"\n", {{0, 1, "EMOTE,\"a", {"b"}, "EMOTE,\"a  b\""}}},
      // Two spaces win over an earlier TAB.
      {"a\tb  c\n", {{0, 1, "a\tb", {"c"}, "a\tb  c"}}},
      // A stamp followed by nothing gives one empty param.
      {"stamp  \n", {{0, 1, "stamp", {""}, "stamp  "}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stream);
    EXPECT_EQ(lexWhole(row.stream), row.want);
  }
}

TEST(LexerTest, OverlappingAndRepeatedChunks) {
  Collector c;
  Lexer lx;
  ASSERT_FALSE(lx.Feed("one\ntw", 0, c));
  ASSERT_FALSE(lx.Feed("one\ntw", 0, c));      // the same chunk again
  // The stream ends at 6 here, so of this chunk at 2 the first four bytes are old and only
  // "o\nthr" is new, moving the end to 11.
  ASSERT_FALSE(lx.Feed("e\ntwo\nthr", 2, c));  // overlaps the stream end
  // A chunk that starts exactly at the stream end is allowed, even an empty one.
  ASSERT_FALSE(lx.Feed("", 11, c));
  ASSERT_FALSE(lx.Flush(c));
  EXPECT_EQ(c.lines, lexWhole("one\ntwo\nthr"));
}

TEST(LexerTest, ChunkPastTheEnd) {
  Collector c;
  Lexer lx;
  ASSERT_FALSE(lx.Feed("ab", 0, c));
  base::Error err = lx.Feed("x\n", 5, c);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrPastEnd));
  EXPECT_EQ(err.Message(),
            "lexer: chunk starts past the end of the stream: chunk at 5, "
            "stream ends at 2");
  EXPECT_EQ(lx.NextOffset(), 2);
  // The refused chunk must leave no trace: "ab" is still pending at offset 0 and no line has been
  // numbered.
  EXPECT_EQ(lx.State(), (State{"ab", 0, 0, false}));
}

TEST(LexerTest, LineLimit) {
  const std::string atLimit(kLineLimit, 'a');
  const std::string over(kLineLimit + 1, 'b');
  {
    SCOPED_TRACE("a line of exactly the limit is kept");
    Collector c;
    Lexer lx;
    // Exactly the limit is pending with no line feed yet; dropping here would be too early, since
    // the next byte may be the line feed.
    ASSERT_FALSE(lx.Feed(atLimit, 0, c));
    EXPECT_EQ(lx.Dropped(), 0);
    ASSERT_FALSE(lx.Feed("\nnext\n", kLineLimit, c));
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0].raw.size(), kLineLimit);
    EXPECT_EQ(c.lines[1].offset, int64_t(kLineLimit) + 1);
    Collector whole;
    Lexer one;
    ASSERT_FALSE(one.Feed(atLimit + "\nnext\n", 0, whole));
    EXPECT_EQ(whole.lines, c.lines);
  }
  {
    SCOPED_TRACE("one more byte drops it; the offsets count the dropped bytes");
    Collector c;
    Lexer lx;
    ASSERT_FALSE(lx.Feed(atLimit, 0, c));
    // The pending bytes now exceed the limit, so the line is counted as dropped at once, before
    // its line feed is seen.
    ASSERT_FALSE(lx.Feed("b", kLineLimit, c));
    EXPECT_EQ(lx.Dropped(), 1);
    ASSERT_FALSE(lx.Feed("bbb", kLineLimit + 1, c));
    ASSERT_FALSE(lx.Feed("b\nnext\n", kLineLimit + 4, c));
    EXPECT_EQ(lx.Dropped(), 1);  // the line counts once
    ASSERT_EQ(c.lines.size(), 1u);
    // The dropped line is the limit plus five bytes and its line feed one more, so "next" starts
    // at the limit plus 6. It gets number 1 because dropped lines take no number.
    EXPECT_EQ(c.lines[0], (Got{int64_t(kLineLimit) + 6, 1, "", {"next"}, "next"}));
  }
  {
    SCOPED_TRACE("an over-long line arriving whole in one chunk is dropped too");
    Collector c;
    Lexer lx;
    ASSERT_FALSE(lx.Feed("x\n" + over + "\ny\n", 0, c));
    EXPECT_EQ(lx.Dropped(), 1);
    ASSERT_EQ(c.lines.size(), 2u);
    // Two bytes of "x\n", the limit plus one, and a line feed put "y" at the limit plus 4.
    EXPECT_EQ(c.lines[1], (Got{int64_t(kLineLimit) + 4, 2, "", {"y"}, "y"}));
  }
  {
    SCOPED_TRACE("the limit counts a carriage return before the line feed");
    Collector c;
    Lexer lx;
    ASSERT_FALSE(lx.Feed(atLimit + "\r\n", 0, c));
    EXPECT_EQ(lx.Dropped(), 1);
    EXPECT_TRUE(c.lines.empty());
  }
  {
    SCOPED_TRACE("Flush while dropping hands nothing on");
    Collector c;
    Lexer lx;
    ASSERT_FALSE(lx.Feed(over, 0, c));
    ASSERT_FALSE(lx.Flush(c));
    EXPECT_TRUE(c.lines.empty());
    EXPECT_EQ(lx.NextOffset(), int64_t(over.size()));
  }
}

TEST(LexerTest, LineFunctionErrorLeavesTheRestPending) {
  const base::Error stop = base::Error::New("stop");
  std::vector<Got> got;
  auto fn = [&](const Line& l) {
    got.push_back(toGot(l));
    return l.Raw == "b" ? stop : base::Error();
  };
  Lexer lx;
  base::Error err = lx.Feed("a\nb\nc\nd", 0, fn);
  EXPECT_EQ(err, stop);
  ASSERT_EQ(got.size(), 2u);
  // "b" counts as consumed although its call failed, so the state starts after "a\nb\n" at offset
  // 4 with number 2. The flush then delivers "c" and "d" without repeating "b".
  EXPECT_EQ(lx.State(), (State{"c\nd", 4, 2, false}));
  ASSERT_FALSE(lx.Flush(fn));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], (Got{6, 4, "", {"d"}, "d"}));
}

TEST(LexerTest, LineFunctionErrorAfterAPendingTailKeepsTheRest) {
  // The second chunk first completes the buffered "b", then its own lines
  // are read in place: an error at either keeps every later byte pending.
  const base::Error stop = base::Error::New("stop");
  struct Row {
    std::string stopAt;
    State want;
  } rows[] = {
      {"bc", State{"d\ne\nf", 5, 2, false}},
      {"d", State{"e\nf", 7, 3, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stopAt);
    std::vector<std::string> got;
    auto fn = [&](const Line& l) {
      got.emplace_back(l.Raw);
      return l.Raw == row.stopAt ? stop : base::Error();
    };
    Lexer lx;
    ASSERT_FALSE(lx.Feed("a\nb", 0, fn));
    EXPECT_EQ(lx.Feed("c\nd\ne\nf", 3, fn), stop);
    EXPECT_EQ(lx.State(), row.want);
    EXPECT_EQ(lx.NextOffset(), 10);
    // The callback would fail again if the line it stopped at came back, so this also proves that
    // line is not handed on twice.
    ASSERT_FALSE(lx.Flush(fn));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "bc", "d", "e", "f"}));
  }
}

TEST(LexerTest, RestoreContinuesTheStream) {
  const std::string over(kLineLimit + 10, 'z');
  const std::string stream = "a,1\nbb,2\n" + over + "\ncc,3\ndd";
  const std::vector<Got> whole = lexWhole(stream);
  // Save after every split point of interest, including inside the
  // over-long line (the restored lexer must still drop it).
  for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(9), size_t(9 + 1000),
                     size_t(9 + kLineLimit + 5), stream.size() - 3, stream.size()}) {
    SCOPED_TRACE(cut);
    Collector c;
    Lexer first;
    ASSERT_FALSE(first.Feed(std::string_view(stream).substr(0, cut), 0, c));
    Lexer second = Restore(first.State());
    // The same collector receives both halves, so a line lost, repeated or misnumbered at the cut
    // shows in the comparison.
    ASSERT_FALSE(second.Feed(std::string_view(stream).substr(cut), int64_t(cut), c));
    ASSERT_FALSE(second.Flush(c));
    EXPECT_EQ(c.lines, whole);
  }
}

// Feeding a stream in random chunks, with overlaps and repeats, gives
// exactly the lines of one whole feed.
TEST(LexerTest, RandomChunkingsMatchOneWholeFeed) {
  // A fixed seed makes every run use the same streams and cuts, so a failure can be repeated.
  std::mt19937 rng(20241019);
  const std::string over(kLineLimit + 3, 'q');
  const std::string pieces[] = {
      "1/2 03:04:05.678  SPELL_DAMAGE,Player-1,\"A, b\",0x511,[1,(2,3)],x\r\n",
      "\n",
      "\r\n",
      "EMOTE,\"q \\\" q\",3\n",
      "tab\tSWING,1\n",
      "no stamp line\n",
      over + "\n",
      "x\r\r\n",
      "a  b  c,\"open\n"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string stream;
    const int count = 5 + rng() % 30;
    for (int i = 0; i < count; ++i) {
      const std::string& p = pieces[rng() % std::size(pieces)];
      // Three in four picks of the over-long piece are skipped to keep the streams small.
      if (p.size() > kLineLimit && rng() % 4 != 0) continue;
      stream += p;
    }
    if (rng() % 2) stream += "tail without end";
    const std::vector<Got> whole = lexWhole(stream);

    Collector c;
    Lexer lx;
    size_t pos = 0;
    while (pos < stream.size()) {
      // Start at or before the stream end; sometimes repeat old bytes.
      size_t start = pos;
      // Steps back up to 63 bytes but not below 0. As `start` never exceeds `pos`, no chunk can be
      // refused as past the end.
      if (rng() % 3 == 0) start -= std::min<size_t>(pos, rng() % 64);
      // One chunk in four may be up to half the limit long, so an over-long line is crossed in few
      // feeds; the others stay below 200 bytes and cut within ordinary lines.
      size_t len = (rng() % 4 == 0) ? rng() % (kLineLimit / 2) : rng() % 200;
      len = std::min(len, stream.size() - start);
      ASSERT_FALSE(lx.Feed(std::string_view(stream).substr(start, len), int64_t(start), c));
      // A repeated chunk can end before `pos`, which must not move back.
      pos = std::max(pos, start + len);
      // Swaps in a restored lexer mid-stream. Its dropped count restarts at 0, so that count
      // cannot be compared at the end.
      if (rng() % 10 == 0) lx = Restore(lx.State());
    }
    ASSERT_FALSE(lx.Flush(c));
    ASSERT_EQ(c.lines.size(), whole.size());
    EXPECT_EQ(c.lines, whole);
    EXPECT_EQ(lx.NextOffset(), int64_t(stream.size()));
  }
}

// A line handed on views the bytes being lexed: the chunk for a line read
// in place, the lexer's buffer for one that spanned chunks. A copy keeps
// its text after both are gone or reused.
TEST(LexerTest, CopiedLinesOwnTheirText) {
  std::vector<Line> kept;
  Lexer lx;
  auto keep = [&](const Line& l) {
    kept.push_back(l);
    return base::Error();
  };
  // "x" can be a slice of the raw text, but the escaped quote and the quotes inside p"q"r force
  // those params into the scratch buffer, so both kinds of view are copied. The first line takes
  // 22 bytes with its line feed, which is where "B" starts.
  std::string chunk = "s  A,\"x\",\"y\\\"z\",p\"q\"r\nB,sh";
  ASSERT_FALSE(lx.Feed(chunk, 0, keep));
  const int64_t second = static_cast<int64_t>(chunk.size());
  // Overwrites the fed bytes, so a kept line that still viewed them would show '#'.
  chunk.assign(chunk.size(), '#');
  std::string next = "ort,\"q\"\nC\n";
  ASSERT_FALSE(lx.Feed(next, second, keep));
  const int64_t third = second + static_cast<int64_t>(next.size());
  next.assign(next.size(), '#');
  ASSERT_FALSE(lx.Feed(std::string(40, 'D') + "\nE", third, keep));
  ASSERT_FALSE(lx.Flush(keep));
  ASSERT_EQ(kept.size(), 5u);

  std::vector<Line> moved = std::move(kept);  // move the vector, then grow it
  // Growing the vector moves each line to a new address. Short strings commonly store their bytes
  // inside the object, so the move must re-point the views.
  moved.reserve(100);
  Line copy = moved[0];
  Line spanned = moved[1];
  // Destroys the sources, leaving the two copies to stand on their own storage.
  moved.clear();
  EXPECT_EQ(toGot(copy),
            (Got{0, 1, "s", {"A", "x", "y\"z", "pqr"}, "s  A,\"x\",\"y\\\"z\",p\"q\"r"}));
  EXPECT_EQ(toGot(spanned), (Got{22, 2, "", {"B", "short", "q"}, "B,short,\"q\""}));
  Line line = Line::FromText("B,\"c\"\r");
  Line other = std::move(line);
  EXPECT_EQ(toGot(other), (Got{0, 1, "", {"B", "c"}, "B,\"c\""}));
  Line again = other;
  // Replacing the source after the copy must not alter `again`.
  other = Line::FromText("F");
  EXPECT_EQ(toGot(again), (Got{0, 1, "", {"B", "c"}, "B,\"c\""}));
}

TEST(LexerTest, HostileRestoredState) {
  Collector c;
  // Four pending bytes from two below the maximum would overflow the offset, so the stream end
  // stays at the maximum and the next feed may start there.
  Lexer lx = Restore(State{"tail", INT64_MAX - 2, INT64_MAX, false});
  EXPECT_EQ(lx.NextOffset(), INT64_MAX);
  ASSERT_FALSE(lx.Feed("\nmore\n", INT64_MAX, c));
  // The offsets and the number saturate rather than overflow.
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0], (Got{INT64_MAX - 2, INT64_MAX, "", {"tail"}, "tail"}));
  EXPECT_EQ(c.lines[1].offset, INT64_MAX);
  EXPECT_EQ(c.lines[1].number, INT64_MAX);
}

// The real logs give the same lines fed whole and fed in 1 MiB chunks.
TEST(LexerTest, RealLogsInChunks) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  int files = 0;
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    ++files;
    SCOPED_TRACE(path.filename().string());
    const std::string log = reallogs::Read(path);
    const std::vector<Got> whole = lexWhole(log);
    // Guards against a nearly empty log, for which the comparison would prove little.
    EXPECT_GT(whole.size(), 1000u);
    Collector c;
    Lexer lx;
    const size_t chunk = 1 << 20;
    for (size_t pos = 0; pos < log.size(); pos += chunk) {
      ASSERT_FALSE(lx.Feed(std::string_view(log).substr(pos, chunk), int64_t(pos), c));
    }
    ASSERT_FALSE(lx.Flush(c));
    EXPECT_EQ(lx.Dropped(), 0);
    ASSERT_EQ(c.lines.size(), whole.size());
    EXPECT_EQ(c.lines, whole);
    for (const Got& g : whole) {
      // Beyond matching, each line must have a stamp and an event name; reading `params[0]` relies
      // on a line having at least one param.
      ASSERT_FALSE(g.stamp.empty()) << g;
      ASSERT_FALSE(g.params[0].empty()) << g;
    }
  }
  // Fails if the loop saw no files or an unexpected number of them.
  EXPECT_EQ(files, 3);
}

}  // namespace
}  // namespace qv::lexer
