// The headers read, all numbers little-endian:
//
//   PE   0x00 "MZ" ... 0x3C u32 e_lfanew
//        e_lfanew: "PE\0\0", +4 u16 machine, +22 u16 characteristics
//        (0x0002 executable image, 0x2000 DLL)
//   ELF  0x00 "\x7f" "ELF", 0x04 class (2: 64 bits), 0x05 data (1: little-
//        endian), 0x10 u16 type (2 executable, 3 shared object, which a
//        position-independent executable is), 0x12 u16 machine
#include "companion/internal/updater/executable.h"

#include <cstdint>
#include <string>

#include "base/format.h"

namespace qv::updater {
namespace {

struct Machine {
  std::string_view Arch;
  uint16_t PE;
  uint16_t ELF;
};
constexpr Machine kMachines[] = {{"amd64", 0x8664, 62}, {"arm64", 0xAA64, 183}, {"386", 0x14C, 3}};

uint32_t le(std::string_view b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; i++) {
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  }
  return v;
}

std::string archOf(uint32_t machine, bool pe) {
  for (const Machine& m : kMachines) {
    if (machine == (pe ? m.PE : m.ELF)) return std::string(m.Arch);
  }
  return base::Sprintf("machine 0x%X", machine);
}

// What the file is: "a Windows program for amd64", "a Linux library", ...
std::string describe(std::string_view b) {
  if (b.size() >= 0x40 && b.substr(0, 2) == "MZ") {
    uint32_t at = le(b, 0x3C, 4);
    if (at <= b.size() && b.size() - at >= 24 && b.substr(at, 4) == std::string_view("PE\0\0", 4)) {
      uint32_t flags = le(b, at + 22, 2);
      if ((flags & 0x2000) != 0) return "a Windows library";
      if ((flags & 0x0002) == 0) return "a Windows object file";
      return "a Windows program for " + archOf(le(b, at + 4, 2), true);
    }
    return "a DOS program";
  }
  if (b.size() >= 64 && b.substr(0, 4) ==
                            "\x7f"
                            "ELF") {
    if (b[4] != 2 || b[5] != 1) return "a Linux program of another word size or byte order";
    uint32_t type = le(b, 16, 2);
    if (type != 2 && type != 3) return "a Linux file that is no program";
    return "a Linux program for " + archOf(le(b, 18, 2), false);
  }
  if (b.size() >= 4 &&
      (b.substr(0, 4) == "\xcf\xfa\xed\xfe" || b.substr(0, 4) == "\xca\xfe\xba\xbe"))
    return "a macOS program";
  return "no program";
}

std::string_view systemName(std::string_view os) {
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  return os;
}

}  // namespace

std::string_view HostOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string_view HostArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

base::Error CheckExecutable(std::string_view bytes, std::string_view os, std::string_view arch) {
  if (os != "windows" && os != "linux") return {};
  std::string want = base::Sprintf("a %s program for %s", systemName(os), arch);
  std::string is = describe(bytes);
  if (is == want) return {};
  return base::Errorf("%s, not %s", is, want);
}

}  // namespace qv::updater
