// The head as the gate reads it: whole or not yet, within the limit, well
// formed, and what it asks.
#include "companion/internal/localhttp/internal/head.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::localhttp::internal {
namespace {

using namespace std::string_literals;

TEST(ScanHead, ReadsAWholeHead) {
  const std::string head =
      "\r\nPOST /t0k/api/p%61ir?x=%00 HTTP/1.1\r\nHost: 127.0.0.1:8\r\n"
      "Content-Length:  5 \r\nX-Empty:\r\n\r\n";
  Scan s = ScanHead(head + "hello", 8192);
  ASSERT_EQ(s.Status, 0);
  ASSERT_TRUE(s.Whole);
  EXPECT_EQ(s.Size, head.size());  // the leading blank line counted, the body not
  EXPECT_EQ(s.Req.Method, "POST");
  EXPECT_EQ(s.Req.Path, "/t0k/api/pair");  // decoded; the query is not the path
  ASSERT_EQ(s.Req.Headers.size(), 3u);
  EXPECT_EQ(s.Req.Header("content-length"), "5");
  EXPECT_EQ(s.Req.Header("X-Empty"), "");
  EXPECT_TRUE(s.Req.Body.empty());
  EXPECT_EQ(s.BodyLength, 5u);
  EXPECT_FALSE(s.Coded);

  Scan coded = ScanHead("POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", 8192);
  EXPECT_TRUE(coded.Coded);
  EXPECT_EQ(coded.BodyLength, 0u);
  EXPECT_EQ(ScanHead("POST / HTTP/1.1\r\nContent-Length: 000123456789012\r\n\r\n", 8192).BodyLength,
            123456789012u);

  Scan lf = ScanHead("GET / HTTP/1.0\nHost: x\n\n", 8192);  // bare line feeds
  EXPECT_TRUE(lf.Whole);
  EXPECT_EQ(lf.Size, 24u);
}

TEST(ScanHead, WaitsForTheRestOfAHead) {
  for (std::string part : {"", "G", "GET / HTTP/1.1", "GET / HTTP/1.1\r\nHost: x\r\n", "\r\n"}) {
    SCOPED_TRACE(part);
    Scan s = ScanHead(part, 8192);
    EXPECT_EQ(s.Status, 0);
    EXPECT_FALSE(s.Whole);
  }
}

// The limit holds the head to the byte, whatever its lines are.
TEST(ScanHead, TheLimitIsWhatItSays) {
  const std::string start = "GET / HTTP/1.1\r\nX: ";
  auto headOf = [&](size_t size) {
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
  };
  EXPECT_TRUE(ScanHead(headOf(8192), 8192).Whole);
  EXPECT_EQ(ScanHead(headOf(8193), 8192).Status, 431);
  // Many short lines: the limit is bytes, not lines.
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 1600; ++i) many += "a:b\r\n";
  auto manyOf = [&](size_t size) {
    return many + "x:" + std::string(size - many.size() - 6, 'a') + "\r\n\r\n";
  };
  EXPECT_TRUE(ScanHead(manyOf(8192), 8192).Whole);
  EXPECT_EQ(ScanHead(manyOf(8193), 8192).Status, 431);
  // A request line that has not ended within the limit, and a head that
  // has not: known once one byte more than the limit has come.
  EXPECT_EQ(ScanHead("GET /" + std::string(8187, 'a'), 8192).Status, 0);
  EXPECT_EQ(ScanHead("GET /" + std::string(8187, 'a'), 8192).Whole, false);
  EXPECT_EQ(ScanHead("GET /" + std::string(8200, 'a'), 8192).Status, 414);
  EXPECT_EQ(ScanHead(start + std::string(8200, 'a'), 8192).Status, 431);
  EXPECT_EQ(ScanHead(std::string(9000, '\n'), 8192).Status, 414);
}

TEST(ScanHead, RefusesAHeadThatIsNotWellFormed) {
  const std::string rows[] = {
      "GET /app.js\0.html HTTP/1.1\r\n\r\n"s,  // a NUL in the line
      "GET /app.js%00.html HTTP/1.1\r\n\r\n",  // one decoded from the path
      "GET / HTTP/1.1\r\nOrigin: a\0b\r\n\r\n"s,
      "GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n",
      "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
      "GET / HTTP/1.1\r\nno colon\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\x01\r\n\r\n",
      "GET /  HTTP/1.1\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET\r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
  };
  for (const std::string& head : rows) {
    SCOPED_TRACE(head);
    Scan s = ScanHead(head + "body", 8192);
    EXPECT_EQ(s.Status, 400);
    EXPECT_EQ(s.Size, head.size());  // what the answer reads before it
  }
}

}  // namespace
}  // namespace qv::localhttp::internal
