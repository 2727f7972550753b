// A private scratch folder for the targets that read files by path, and
// the few file steps the targets share: a fresh folder of their own in it,
// the names a folder holds, and a file's bytes written and read.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "companion/platform/fileid/ops.h"

namespace qv::fuzz {

// The folder, made once per process under a name no other process has
// (another user's run beside this one, or a folder an earlier run with the
// same process id left), and removed when the process ends; emptied of
// nothing in between: targets write the same few names over and over.
inline const std::filesystem::path& ScratchDir() {
  static const struct Scratch {
    std::filesystem::path dir;
    Scratch() {
      auto made =
          platform::MakeTempDir(std::filesystem::temp_directory_path().string(), "qv-fuzz-", 0700);
      if (!made) {
        std::fprintf(stderr, "qv-fuzz: %s\n", made.error().Message().c_str());
        std::abort();
      }
      dir = *made;
      std::filesystem::create_directories(dir / "addon");
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } scratch;
  return scratch.dir;
}

// The folder `name` of the scratch folder, made empty: what a run before
// left in it is gone.
inline std::filesystem::path FreshDir(const std::string& name) {
  const std::filesystem::path dir = ScratchDir() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The names of the entries of `dir`, in order.
inline std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes the file `p` hold exactly `bytes`.
inline void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of the file `p` ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string WriteScratch(const std::string& name, std::string_view bytes) {
  const std::filesystem::path p = ScratchDir() / name;
  WriteFile(p, bytes);
  return p.string();
}

}  // namespace qv::fuzz
