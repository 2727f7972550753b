// Helpers shared by the queue's tests: a temporary folder and file access.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::queue::testutil {

inline std::string tempDir(const char* tag) {
  std::string tmpl = std::string("/tmp/") + tag + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

inline void removeAll(const std::string& dir) { std::system(("rm -rf " + dir).c_str()); }

// The names in `dir`, sorted.
inline std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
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
