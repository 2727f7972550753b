// Helpers shared by the queue's tests: a temporary folder and file access.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/ops.h"
#include "testing/testkit/testkit.h"

namespace qv::queue::testutil {

// A new temporary folder "<tag>-<digits>"; empty when it cannot be made.
inline std::string tempDir(const char* tag) {
  auto made = testing::MakeTestDir(std::string(tag) + "-");
  return made ? *made : "";
}

// The names in `dir`, sorted.
inline std::vector<std::string> names(const std::string& dir) {
  auto listed = platform::SystemFileSystem().ListDir(dir);
  std::vector<std::string> out = listed ? *listed : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string metaName(int64_t seq) {
  std::string n = std::to_string(seq);
  return std::string(20 - n.size(), '0') + n + ".json";
}
inline std::string bodyName(int64_t seq) {
  std::string n = std::to_string(seq);
  return std::string(20 - n.size(), '0') + n + ".bin";
}

}  // namespace qv::queue::testutil
