// UTF-8 <-> UTF-16 through the system's converters, and typed errors.
#include "companion/platform/win32/win32.h"

#include <climits>

#include "companion/platform/syserr/syserr.h"

namespace qv::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  // The converters take an int length and fail on a length of 0, hence both early returns.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  int len = static_cast<int>(utf8.size());
  // The first call only measures, the second fills. With an explicit length no terminator is
  // counted, and embedded zeros are kept.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  int len = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring QuoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote stand for themselves only when doubled.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

std::wstring CommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::wstring line = QuoteArg(Widen(program));
  for (const std::string& a : args) {
    line.push_back(L' ');
    line += QuoteArg(Widen(a));
  }
  return line;
}

std::string SystemProgram(std::string_view name) {
  std::wstring root;
  // The measuring call counts the terminator, the reading call does not: C:\Windows gives 11, then
  // 10, so the second resize drops the terminator. A count of 1 is an empty value and is treated
  // as unset.
  if (DWORD n = GetEnvironmentVariableW(L"SystemRoot", nullptr, 0); n > 1) {
    root.resize(n);
    root.resize(GetEnvironmentVariableW(L"SystemRoot", root.data(), n));
  }
  if (root.empty()) {
    wchar_t windows[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // A result of 0 is a failure and one of MAX_PATH or more means the buffer was too small; both
    // leave root empty for the fallback below.
    root.assign(windows, n > 0 && n < MAX_PATH ? n : 0);
  }
  if (root.empty()) root = L"C:\\Windows";
  while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  // Trailing separators are gone by now, so exactly one backslash precedes System32.
  return Narrow(root) + "\\System32\\" + std::string(name);
}

// Call it straight after the failing call, as another system call in between may replace the
// thread's error code.
base::Error LastError(std::string_view op, std::string_view path) {
  return CodeError(op, path, GetLastError());
}

base::Error CodeError(std::string_view op, std::string_view path, DWORD code) {
  return WindowsPathError(op, path, code);
}

}  // namespace qv::platform::win32
