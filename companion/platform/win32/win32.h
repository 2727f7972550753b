// Small helpers shared by the Windows implementations of the platform
// facilities: UTF-8 <-> UTF-16 conversion, the calling thread's last error
// as a typed error, and an owning handle.
//
//   std::wstring w = win32::Widen("C:\\Games\\World of Warcraft");
//   HANDLE h = CreateFileW(w.c_str(), ...);
//   if (h == INVALID_HANDLE_VALUE) return win32::LastError("open", path);
//
// Built only for Windows. Texts given to Windows are converted from UTF-8;
// invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
//
// May use: base, platform/syserr.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// platform::WindowsPathError("<op> <path>: ...") for GetLastError().
base::Error LastError(std::string_view op, std::string_view path);
// The same for a code returned by a call (registry and COM calls return it).
base::Error CodeError(std::string_view op, std::string_view path, DWORD code);

// One argument quoted so that CommandLineToArgvW (and the C runtime's
// parser) gives it back unchanged: wrapped in quotes when it is empty or
// holds a space, tab or quote; backslashes doubled only where they come
// before a quote or the closing quote.
std::wstring QuoteArg(std::wstring_view arg);
// The program and its arguments as one command line, each quoted.
std::wstring CommandLine(std::string_view program, const std::vector<std::string>& args);

// The system's own program `name` ("rundll32.exe") by its full path: the
// System32 folder under the folder that SystemRoot names, or under the
// system's Windows folder when SystemRoot is unset. Started by that path,
// a program of the same name in the working folder or on PATH never runs
// in its place.
std::string SystemProgram(std::string_view name);

// Closes its handle when destroyed; INVALID_HANDLE_VALUE and null are empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace qv::platform::win32
