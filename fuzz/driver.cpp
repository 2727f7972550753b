// The driver of a fuzz target in the ordinary build (g++, no libFuzzer):
// the same entry point `LLVMFuzzerTestOneInput`, run over saved inputs or
// over inputs of our own making.
//
//   fuzz-url corpus/url                  replays every file once (CTest)
//   fuzz-url --mutate 60 corpus/url      mutates them for 60 s
//
// A replayed input that crashes fails the run under the sanitizers. While
// mutating, the input being run is written to "fuzz-current-input" in the
// working folder first, so a crash leaves it behind; the driver prints its
// executions at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

void run(const std::string& input) {
  // A copy of exactly the input's size, so that reads past it are caught.
  std::vector<uint8_t> buf(input.begin(), input.end());
  LLVMFuzzerTestOneInput(buf.data(), buf.size());
}

// The inputs of each argument: a file, or the files of a folder in name
// order. An argument that names neither ends the run with exit status 1,
// so that a corpus folder that cannot be found fails its replay instead of
// replaying one empty input.
std::vector<fs::path> inputsOf(const std::vector<std::string>& args) {
  std::vector<fs::path> out;
  for (const std::string& a : args) {
    if (fs::is_directory(a)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& e : fs::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      out.insert(out.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(a)) {
      out.push_back(a);
    } else {
      std::fprintf(stderr, "fuzz: %s is neither an input file nor a folder of inputs\n", a.c_str());
      std::exit(1);
    }
  }
  return out;
}

// Byte sequences that parsers treat specially.
const std::vector<std::string> kTokens = {",",
                                          "\n",
                                          "\r\n",
                                          "\"",
                                          "\\",
                                          "nil",
                                          "-1",
                                          "0",
                                          "9223372036854775807",
                                          "-9223372036854775808",
                                          "18446744073709551616",
                                          "1e300",
                                          "-1e300",
                                          "NaN",
                                          "[",
                                          "]",
                                          "{",
                                          "}",
                                          ":",
                                          "0x",
                                          "%",
                                          "@",
                                          "//",
                                          "  ",
                                          "COMBAT_LOG_VERSION,22,",
                                          "ENCOUNTER_START,",
                                          "ENCOUNTER_END,",
                                          "SPELL_DAMAGE,",
                                          "UNIT_DIED,",
                                          "12/31 23:59:59.999  ",
                                          "1/1/2024 00:00:00.000-5  "};

std::string mutate(std::string s, const std::vector<std::string>& pool, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  const int ops = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < ops; i++) {
    switch (rng() % 7) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 2:
        s.insert(pick(s.size() + 1), 1 + pick(4), static_cast<char>(rng()));
        break;
      case 3:
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<size_t>(64, s.size() - at)));
        }
        break;
      case 4:
        if (!s.empty()) {  // repeat a piece
          size_t at = pick(s.size());
          std::string piece = s.substr(at, 1 + pick(256));
          s.insert(pick(s.size() + 1), piece);
        }
        break;
      case 5:
        s.insert(pick(s.size() + 1), kTokens[pick(kTokens.size())]);
        break;
      case 6:
        if (!pool.empty()) {  // splice with another input
          const std::string& o = pool[pick(pool.size())];
          if (!o.empty()) {
            size_t at = pick(o.size());
            s.insert(pick(s.size() + 1), o.substr(at, 1 + pick(512)));
          }
        }
        break;
    }
  }
  if (s.size() > (64u << 10)) s.resize(64u << 10);
  return s;
}

int mutateFor(double seconds, uint64_t seed, const std::vector<fs::path>& inputs) {
  std::vector<std::string> pool;
  for (const fs::path& p : inputs) pool.push_back(qv::fuzz::ReadFile(p));
  if (pool.empty()) pool.push_back("");
  std::mt19937_64 rng(seed);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  int64_t execs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string input = mutate(pool[rng() % pool.size()], pool, rng);
    std::ofstream("fuzz-current-input", std::ios::binary | std::ios::trunc) << input;
    run(input);
    ++execs;
    // Keep some of the mutants as seeds of further mutation.
    if (rng() % 64 == 0 && pool.size() < 4096) pool.push_back(std::move(input));
  }
  fs::remove("fuzz-current-input");
  std::printf("executions %lld, findings 0\n", static_cast<long long>(execs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--mutate") {
    const double seconds = std::atof(args[1].c_str());
    uint64_t seed = 1;
    size_t first = 2;
    if (args.size() >= 4 && args[2] == "--seed") {
      seed = std::strtoull(args[3].c_str(), nullptr, 10);
      first = 4;
    }
    return mutateFor(seconds, seed,
                     inputsOf(std::vector<std::string>(args.begin() + first, args.end())));
  }
  std::vector<fs::path> inputs = inputsOf(args);
  for (const fs::path& p : inputs) {
    std::fprintf(stderr, "replaying %s\n", p.string().c_str());
    run(qv::fuzz::ReadFile(p));
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
