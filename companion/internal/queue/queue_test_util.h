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

namespace qv::queue::testutil {

inline std::string tempDir(const char* tag) {
  auto made = platform::MakeTempDir(std::filesystem::temp_directory_path().string(),
                                    std::string(tag) + "-", 0700);
  return made ? *made : "";
}

inline void removeAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The names in `dir`, sorted.
inline std::vector<std::string> names(const std::string& dir) {
  auto listed = platform::SystemFileSystem().ListDir(dir);
  std::vector<std::string> out = listed ? *listed : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

// The permission bits of `path` as the platform reports them.
inline unsigned modeOf(const std::string& path) {
  auto st = platform::SystemFileSystem().Stat(path);
  return st ? st->Mode : ~0u;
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
