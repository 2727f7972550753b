// The random digits of a temporary name (<prefix><digits><suffix>), shared
// by the file system's implementations.
#pragma once
#include <random>
#include <string>

namespace qv::platform::internal {

inline std::string TempDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

}  // namespace qv::platform::internal
