// Typed errors of the operating system, so callers can tell kinds apart
// through any wrapping.
//
//   base::Error err = platform::PathError("open", path, errno);
//   if (platform::IsNotExist(err)) ...          // the file is not there
//   base::Error w = platform::WindowsPathError("open", path, 32);
//   if (platform::HeldOpenByAnotherProcess(w)) ...  // codes 5, 32, 33
//
// POSIX errors carry the errno value (`Errno`); Windows errors carry the
// system error code (`WindowsCode`) as the Windows call returned it, never
// derived from errno.
//
// May use: base.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace qv::platform {

struct Errno {
  int Code = 0;
};

struct WindowsCode {
  uint32_t Code = 0;
};

// "<op> <path>: <strerror text>", carrying Errno{code}.
base::Error PathError(std::string_view op, std::string_view path, int code);

// "<op> <path>: <description>", carrying WindowsCode{code}.
base::Error WindowsPathError(std::string_view op, std::string_view path, uint32_t code);

// The fixed value for "file does not exist", which IsNotExist also accepts.
extern const base::Error ErrNotExist;

// Whether the error says the file or folder does not exist (ENOENT, the
// Windows codes 2 and 3, or ErrNotExist), through wrapping.
bool IsNotExist(const base::Error& err);

// Whether the error says something already stands at the path (EEXIST, or
// the Windows codes 80 and 183), through wrapping.
bool IsExist(const base::Error& err);

// Whether the error says the disk is full (ENOSPC, EDQUOT, or the Windows
// codes 39 and 112), through wrapping.
bool IsNoSpace(const base::Error& err);

// Whether the error is a Windows access-denied (5), sharing-violation (32)
// or lock-violation (33) code: the file is held open by another process.
bool HeldOpenByAnotherProcess(const base::Error& err);

}  // namespace qv::platform
