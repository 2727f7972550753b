// The real combat logs of the shared test data, for tests that read them
// in place ("$QV_SHARED_DIR/testdata/real-logs"; CTest sets QV_SHARED_DIR).
//
//   std::string why;
//   std::string dir = reallogs::Dir(&why);
//   if (dir.empty()) GTEST_SKIP() << why;
//   for (const std::filesystem::path& path : reallogs::Files(dir)) {
//     std::string log = reallogs::Read(path);
//     base::Result<std::vector<lexer::Line>> lines = reallogs::Lines(log);
//     ASSERT_TRUE(lines && !lines->empty());
//     layout::Layout lay = reallogs::LayoutOf(*lines);
//   }
//
// Test support only, never linked into the program; header-only, so a test
// that links the lexer and the layouts needs nothing more to use it.
//
// May use: base, layout, lexer.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::reallogs {

// The folder of the real logs, or empty when QV_SHARED_DIR is not set or
// the folder is missing (a clone away from the shared machine); `why`,
// when given, then says which.
inline std::string Dir(std::string* why = nullptr) {
  std::string reason;
  std::string dir;
  if (const char* shared = std::getenv("QV_SHARED_DIR"); shared == nullptr) {
    reason = "QV_SHARED_DIR is not set";
  } else {
    dir = std::string(shared) + "/testdata/real-logs";
    if (!std::filesystem::is_directory(dir)) {
      reason = dir + " is missing";
      dir.clear();
    }
  }
  if (why != nullptr) *why = reason;
  return dir;
}

// The paths of the logs ("*.txt") in `dir`, sorted; empty when none.
inline std::vector<std::filesystem::path> Files(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".txt") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The whole file at `path`; empty when it cannot be read.
inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a whole log as the lexer cuts them, fed at offset 0 and
// flushed. Errors: the lexer's.
inline base::Result<std::vector<lexer::Line>> Lines(std::string_view log) {
  std::vector<lexer::Line> lines;
  lexer::Lexer lx;
  auto collect = [&](const lexer::Line& line) {
    lines.push_back(line);
    return base::Error();
  };
  if (base::Error err = lx.Feed(log, 0, collect)) return base::Fail(err);
  if (base::Error err = lx.Flush(collect)) return base::Fail(err);
  return lines;
}

// The layout of a log as the session picks it: the built-in one its
// header names, else the one inferred from its first 2000 lines.
// REQUIRES: `lines` is not empty.
inline layout::Layout LayoutOf(const std::vector<lexer::Line>& lines) {
  if (auto h = layout::ParseHeader(lines.front())) {
    if (std::optional<layout::Layout> lay = layout::Lookup(*h)) return *lay;
  }
  size_t n = std::min<size_t>(lines.size(), 2000);
  return layout::Infer(std::span<const lexer::Line>(lines.data(), n));
}

}  // namespace qv::reallogs
