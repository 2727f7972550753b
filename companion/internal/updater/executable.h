// Whether a release file is a program that starts where this companion
// runs: the self-updater stages, and the start-up apply swaps in, only an
// executable of the running platform, so the running program is never
// replaced by one that cannot start.
//
//   if (base::Error err = updater::CheckExecutable(bytes, updater::HostOS(), updater::HostArch()))
//     return base::Errorf("the staged update is %w", err);   // "a Windows program for amd64,
//                                                            //  not a Linux program for amd64"
//
// Read from the file's headers alone:
//   "windows"  a PE image: "MZ", the "PE\0\0" signature at the offset the
//              DOS header gives, the machine, and the executable-image flag
//              without the DLL flag;
//   "linux"    an ELF file of 64 bits, little-endian, of type executable or
//              position-independent executable, for the machine.
// Machines: "amd64" (PE 0x8664, ELF 62), "arm64" (PE 0xAA64, ELF 183),
// "386" (PE 0x14C, ELF 3). Another system ("darwin" takes a zipped bundle,
// tested elsewhere) is not checked here.
//
// May use: base, platform/fileid, platform/filetree, platform/process, platform/registry,
// platform/shortcut, platform/syserr, client, fileio, logging.
#pragma once

#include <string_view>

#include "base/error.h"

namespace qv::updater {

// The system and the architecture this build runs on, as asset names
// spell them ("windows", "linux", "darwin"; "amd64", "arm64", "386").
std::string_view HostOS();
std::string_view HostArch();

// No error when `bytes` is a program for `os` and `arch`. Otherwise the
// error says what the file is and what it should be: "a Windows program
// for amd64, not a Linux program for amd64", "no program, not a Windows
// program for amd64", "a Windows library, not ...".
base::Error CheckExecutable(std::string_view bytes, std::string_view os, std::string_view arch);

}  // namespace qv::updater
