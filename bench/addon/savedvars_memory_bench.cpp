// The memory that reading a SavedVariables file holds: the scan the
// companion runs on every poll (Cache::Saved: read, parse, collect), for
// the shapes that hold the most per byte of text. Files of empty tables
// (the most values a byte can make) of 4 MiB and 16 MiB (the largest
// read), and of 17 MiB, which is refused before it is read; then 16 MiB
// of each dense shape (in QuorvaneDB, at the top level, and in the
// outbox, which is also written as JSON), 16 MiB of huge number keys, which is refused as
// their plain forms outgrow the file, and 16 MiB of character exports:
// the same one over and over, and one of its own for every character.
// Last, the edit that takes answered raid answers out of a 16 MiB file of
// deep tables (ClearRaidAnswers: read, find the list, rewrite it, and
// check what the edited text reads against what the old one read).
//
//   savedvars_memory_bench [MiB...]     default: 4 16 17 (the empty tables)
//
// Each file is read in a process of its own, so that no figure depends on
// what the heap kept from the one before. For each it prints the peak
// resident memory above the start of the scan (VmHWM after a reset) and
// that peak over the file's size. Goal: under 300 MB (286 MiB) for every
// shape of 16 MiB.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "companion/internal/addon/raidanswers.h"
#include "companion/internal/addon/savedvars.h"
#include "testing/benchmem/benchmem.h"

namespace {

// Where a shape's entries go.
enum class Place {
  kDB,        // QuorvaneDB = {...}
  kTopLevel,  // the file's top level
  kOutbox,    // a table of the outbox, which goes up as JSON
};

struct Shape {
  const char* name;
  std::string (*entry)(int64_t);
  Place place = Place::kDB;
};

// "QuorvaneDB = {<entry(1)><entry(2)>...}" of exactly `bytes` bytes (or
// the entries at their place): as many entries as fit before the closing
// braces, blanks padding the tail.
std::string filled(int64_t bytes, const Shape& shape) {
  std::string s, close;
  switch (shape.place) {
    case Place::kDB:
      s = "QuorvaneDB = {", close = "}";
      break;
    case Place::kTopLevel:
      break;
    case Place::kOutbox:
      s = "QuorvaneDB = {outbox = {format = 1, export = {code = \"QV1:x\"}, more = {";
      close = "}}}";
      break;
  }
  const size_t n = static_cast<size_t>(bytes);
  s.reserve(n);
  for (int64_t i = 1;; ++i) {
    const std::string e = shape.entry(i);
    if (s.size() + e.size() + close.size() > n) break;
    s += e;
  }
  s += close;
  s.resize(n, ' ');
  return s;
}

// "{},{},...": nothing but empty tables.
std::string emptyTable(int64_t) { return "{},"; }
// "{1},{1},...": a table and its value for every four bytes.
std::string oneValueTable(int64_t) { return "{1},"; }
// "{1}{1}...": the same without separators, which are optional: for every
// three bytes a value, a table and its value.
std::string oneValueTableBare(int64_t) { return "{1}"; }
// "{{{...}}}," 120 deep: a table and the value that holds it for every two
// bytes.
std::string deepTables(int64_t) { return std::string(120, '{') + std::string(120, '}') + ","; }
// "{a={a={...}}}," 40 deep: a table and a keyed entry for every four bytes.
std::string deepNamedTables(int64_t) {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "a={";
  return "{" + s + std::string(41, '}') + ",";
}
// "b=1a=1b=1...": one table of keyed entries written out of order, which
// are sorted (the last of each key kept).
std::string alternatingKeys(int64_t i) { return i % 2 == 1 ? "b=1" : "a=1"; }
// "aaaa=1baaa=1...": top-level names, each its own (the first character
// never e or E, which would go on the number before it).
std::string topLevelName(int64_t i) {
  static const char kFirst[] = "abcdfghijklmnopqrstuvwxyzABCDFGHIJKLMNOPQRSTUVWXYZ_";
  static const char kRest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string n(1, kFirst[i % 51]);
  i /= 51;
  for (int k = 1; k < 4; ++k, i /= 63) n += kRest[i % 63];
  return n + "=1";
}
// "[1e300]=1,[2e300]=1,...": keys whose text (the number's plain decimal
// form, 301 digits) is many times their source.
std::string hugeNumberKey(int64_t i) { return "[" + std::to_string(i) + "e300]=1,"; }
// Character exports: the same one over and over, and one per character.
std::string sameExport(int64_t) { return "{export=\"a\"},"; }
std::string ownExport(int64_t i) {
  const std::string n = std::to_string(i);
  return "{name=\"C" + n + "\",realm=\"R\",region=\"eu\",export=\"QV1:" + n + "\"},";
}

// QuorvaneDB with an outbox of two raid answers, then deep tables to
// `bytes`.
std::string answersAndDeepTables(int64_t bytes) {
  std::string s =
      "QuorvaneDB = {outbox = {format = 1, raid_answer = {"
      "{character = \"A-B\", raid_id = 7, answered_at = 100},"
      "{character = \"A-B\", raid_id = 8, answered_at = 100}}}, filler = {";
  const std::string e = deepTables(0);
  const size_t n = static_cast<size_t>(bytes);
  while (s.size() + e.size() + 2 <= n) s += e;
  s += "}}";
  s.resize(n, ' ');
  return s;
}

// Writes the file, frees the text and resets the peak, so that what is
// measured next is the reading alone; returns the resident KiB then.
long writeAndSettle(const std::string& path, std::string text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  text = std::string();
  malloc_trim(0);
  qv::benchmem::ResetPeak();
  return qv::benchmem::StatusKB("VmRSS");
}

// Takes one of the two answers out of such a file, in this process;
// prints its line.
void measureEdit(const std::string& path, int64_t size) {
  const long before = writeAndSettle(path, answersAndDeepTables(size));
  const auto t = std::chrono::steady_clock::now();
  auto removed = qv::addon::ClearRaidAnswers(path, {{"A-B", 7, 100}});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  const long peak = qv::benchmem::StatusKB("VmHWM") - before;
  std::printf(
      "%10lld bytes of %-20s: %-8s peak %8.1f MiB above the start (%5.2fx the file), "
      "%6.2f s%s%s\n",
      static_cast<long long>(size), "answers, deep tables", removed ? "edited" : "failed",
      peak / 1024.0, peak * 1024.0 / static_cast<double>(size), secs, removed ? "" : ": ",
      removed ? "" : removed.error().Message().c_str());
  std::fflush(stdout);
}

// Writes the file and scans it, in this process; prints its line.
void measure(const std::string& path, const Shape& shape, int64_t size) {
  const long before = writeAndSettle(path, filled(size, shape));
  const auto t = std::chrono::steady_clock::now();
  qv::addon::Cache cache;
  auto saved = cache.Saved(path);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  const long peak = qv::benchmem::StatusKB("VmHWM") - before;
  std::printf(
      "%10lld bytes of %-20s: %-8s peak %8.1f MiB above the start (%5.2fx the file), "
      "%6.2f s%s%s\n",
      static_cast<long long>(size), shape.name, saved ? "read" : "refused", peak / 1024.0,
      peak * 1024.0 / static_cast<double>(size), secs, saved ? "" : ": ",
      saved ? "" : saved.error().Message().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]) << 20);
  if (sizes.empty()) sizes = {int64_t{4} << 20, int64_t{16} << 20, int64_t{17} << 20};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-savedvars-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const int64_t kLargest = int64_t{16} << 20;
  std::vector<std::pair<Shape, int64_t>> runs;
  for (int64_t size : sizes) runs.push_back({{"empty tables", emptyTable}, size});
  runs.push_back({{"one-value tables", oneValueTable}, kLargest});
  runs.push_back({{"one-value, bare", oneValueTableBare}, kLargest});
  runs.push_back({{"deep tables", deepTables}, kLargest});
  runs.push_back({{"deep named tables", deepNamedTables}, kLargest});
  runs.push_back({{"alternating keys", alternatingKeys}, kLargest});
  runs.push_back({{"top-level names", topLevelName, Place::kTopLevel}, kLargest});
  runs.push_back({{"outbox: names", topLevelName, Place::kOutbox}, kLargest});
  runs.push_back({{"outbox: bare tables", oneValueTableBare, Place::kOutbox}, kLargest});
  runs.push_back({{"huge number keys", hugeNumberKey}, kLargest});
  runs.push_back({{"the same export", sameExport}, kLargest});
  runs.push_back({{"an export each", ownExport}, kLargest});
  const std::string path = (dir / "Quorvane.lua").string();
  int failed = 0;
  // Runs `measure` in a child process.
  auto apart = [&](const char* name, int64_t size, auto measure) {
    const pid_t child = fork();
    if (child == 0) {
      measure();
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::printf("%10lld bytes of %-20s: the run failed\n", static_cast<long long>(size), name);
      ++failed;
    }
  };
  for (const auto& [shape, size] : runs) {
    apart(shape.name, size, [&] { measure(path, shape, size); });
  }
  apart("answers, deep tables", kLargest, [&] { measureEdit(path, kLargest); });
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
