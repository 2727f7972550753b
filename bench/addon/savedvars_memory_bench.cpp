// The memory that reading a SavedVariables file holds, for files made of
// nothing but empty tables (the most values a byte can make): the scan
// the companion runs on every poll (Cache::Saved: read, parse, collect),
// on files of 4 MiB and 16 MiB (the largest read), and on 17 MiB, which is
// refused before it is read; then 16 MiB of the shape that holds the most
// per byte, 16 MiB of huge number keys, which is refused as their plain
// forms outgrow the file, and 16 MiB of character exports: the same one
// over and over, and one of its own for every character.
//
//   savedvars_memory_bench [MiB...]     default: 4 16 17
//
// For each file prints the peak resident memory above the start of the
// scan (VmHWM after a reset) and that peak over the file's size.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "companion/internal/addon/savedvars.h"
#include "testing/benchmem/benchmem.h"

namespace {

// "QuorvaneDB = {<entry(1)><entry(2)>...}" of exactly `bytes` bytes: as
// many entries as fit before the closing brace, blanks padding the tail.
std::string filled(int64_t bytes, std::string (*entry)(int64_t)) {
  std::string s = "QuorvaneDB = {";
  const size_t n = static_cast<size_t>(bytes);
  s.reserve(n);
  for (int64_t i = 1;; ++i) {
    const std::string e = entry(i);
    if (s.size() + e.size() + 1 > n) break;
    s += e;
  }
  s += "}";
  s.resize(n, ' ');
  return s;
}

// "{},{},...": nothing but empty tables.
std::string emptyTable(int64_t) { return "{},"; }
// "{1},{1},...": the shape that holds the most per byte (a value, a table
// and its value for every three bytes).
std::string oneValueTable(int64_t) { return "{1},"; }
// "[1e300]=1,[2e300]=1,...": keys whose text (the number's plain decimal
// form, 301 digits) is many times their source.
std::string hugeNumberKey(int64_t i) { return "[" + std::to_string(i) + "e300]=1,"; }
// Character exports: the same one over and over, and one per character.
std::string sameExport(int64_t) { return "{export=\"a\"},"; }
std::string ownExport(int64_t i) {
  const std::string n = std::to_string(i);
  return "{name=\"C" + n + "\",realm=\"R\",region=\"eu\",export=\"QV1:" + n + "\"},";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]) << 20);
  if (sizes.empty()) sizes = {int64_t{4} << 20, int64_t{16} << 20, int64_t{17} << 20};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-savedvars-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Shape {
    const char* name;
    std::string (*entry)(int64_t);
  };
  std::vector<std::pair<Shape, int64_t>> runs;
  for (int64_t size : sizes) runs.push_back({{"empty tables", emptyTable}, size});
  runs.push_back({{"one-value tables", oneValueTable}, int64_t{16} << 20});
  runs.push_back({{"huge number keys", hugeNumberKey}, int64_t{16} << 20});
  runs.push_back({{"the same export", sameExport}, int64_t{16} << 20});
  runs.push_back({{"an export each", ownExport}, int64_t{16} << 20});
  for (const auto& [shape, size] : runs) {
    const std::string path = (dir / "Quorvane.lua").string();
    {
      std::string text = filled(size, shape.entry);
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    malloc_trim(0);
    qv::benchmem::ResetPeak();
    const long before = qv::benchmem::StatusKB("VmRSS");
    const auto t = std::chrono::steady_clock::now();
    qv::addon::Cache cache;
    auto saved = cache.Saved(path);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    const long peak = qv::benchmem::StatusKB("VmHWM") - before;
    std::printf(
        "%10lld bytes of %-16s: %-8s peak %8.1f MiB above the start (%5.2fx the file), "
        "%6.2f s%s%s\n",
        static_cast<long long>(size), shape.name, saved ? "read" : "refused", peak / 1024.0,
        peak * 1024.0 / static_cast<double>(size), secs, saved ? "" : ": ",
        saved ? "" : saved.error().Message().c_str());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
