// The random digits of a temporary name (<prefix><digits><suffix>), shared
// by the file system's implementations.
#pragma once
#include <random>
#include <string>
#include <string_view>

namespace qv::platform::internal {

inline std::string TempDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

// <dir><separator><prefix><digits><suffix>, with the system's separator
// unless `dir` ends with one.
inline std::string TempPath(const std::string& dir, std::string_view prefix,
                            std::string_view suffix = {}) {
#ifdef _WIN32
  constexpr char kSep = '\\';
  bool ends = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
#else
  constexpr char kSep = '/';
  bool ends = !dir.empty() && dir.back() == '/';
#endif
  std::string path = dir;
  if (!ends) path.push_back(kSep);
  path.append(prefix);
  path.append(TempDigits());
  path.append(suffix);
  return path;
}

}  // namespace qv::platform::internal
