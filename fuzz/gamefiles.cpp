// The game's own files over any bytes: `.flavor.info` (the product code)
// and `WTF/Config.wtf` (advanced combat logging). Properties: a product
// code is lower case and one line; a Config.wtf whose first line sets
// advanced logging on reads as on whatever follows; a long line is an
// error, never a crash.
//
// Input: a byte choosing the file, then its bytes.
#include <cstdint>
#include <filesystem>
#include <string>

#include "companion/internal/wow/wow.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const uint8_t which = in.Byte();
  const std::string rest(in.Rest());
  const fs::path root = qv::fuzz::ScratchDir() / "_forever_";
  fs::create_directories(root / "WTF");
  fs::create_directories(root / "Logs");
  switch (which % 3) {
    case 0: {
      qv::fuzz::WriteScratch("_forever_/.flavor.info", rest);
      qv::wow::Install install = qv::wow::InstallAt(root.string());
      // One line, trimmed (a lone carriage return inside a line ends none).
      qv::fuzz::Check(install.Product.find('\n') == std::string::npos &&
                          !install.Product.ends_with('\r') && !install.Product.starts_with(' '),
                      "a product code is one line");
      for (char c : install.Product)
        qv::fuzz::Check(!(c >= 'A' && c <= 'Z'), "a product code is lower case");
      (void)install.Forever();
      break;
    }
    case 1:
    case 2: {
      const std::string text = which % 3 == 2 ? "SET advancedCombatLogging \"1\"\n" + rest : rest;
      qv::fuzz::WriteScratch("_forever_/WTF/Config.wtf", text);
      qv::wow::Install install = qv::wow::InstallAt(root.string());
      auto on = install.AdvancedLogging();
      if (which % 3 == 2) qv::fuzz::Check(on.has_value() && *on, "the first setting line decides");
      break;
    }
  }
  return 0;
}
