// Operating-system error values: errno and Windows system error codes.
#include "companion/platform/syserr/syserr.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace qv::platform {
namespace {

// Fixed English texts, so a message reads the same on any system. An unlisted code gives an empty
// text, which WindowsPathError replaces with the number.
std::string_view windowsText(uint32_t code) {
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 3:
      return "The system cannot find the path specified.";
    case 5:
      return "Access is denied.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    case 33:
      return "The process cannot access the file because another process has locked a portion "
             "of the file.";
    case 80:
      return "The file exists.";
    case 112:
      return "There is not enough space on the disk.";
    case 123:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case 145:
      return "The directory is not empty.";
    case 183:
      return "Cannot create a file when that file already exists.";
    case 206:
      return "The filename or extension is too long.";
    case 267:
      return "The directory name is invalid.";
    default:
      return "";
  }
}

}  // namespace

// Made without a code, so IsNotExist has to compare with the value itself.
const base::Error ErrNotExist = base::Error::New("file does not exist");

base::Error PathError(std::string_view op, std::string_view path, int code) {
  return base::Error::Typed(Errno{code}, base::Sprintf("%s %s: %s", op, path, std::strerror(code)));
}

base::Error WindowsPathError(std::string_view op, std::string_view path, uint32_t code) {
  std::string_view text = windowsText(code);
  // For "open" on C:\x, code 5 gives "open C:\x: Access is denied.", while 87 is not listed and
  // gives "open C:\x: Windows error 87".
  std::string message = text.empty() ? base::Sprintf("%s %s: Windows error %d", op, path, code)
                                     : base::Sprintf("%s %s: %s", op, path, text);
  return base::Error::Typed(WindowsCode{code}, std::move(message));
}

bool IsNotExist(const base::Error& err) {
  // An empty error means success and is of no kind.
  if (!err) return false;
  if (err.Is(ErrNotExist)) return true;
  // Each number is compared only within its own type, since the same number can mean different
  // things as an errno and as a Windows code.
  if (const Errno* e = err.As<Errno>()) return e->Code == ENOENT;
  if (const WindowsCode* w = err.As<WindowsCode>()) return w->Code == 2 || w->Code == 3;
  return false;
}

bool IsExist(const base::Error& err) {
  if (!err) return false;
  if (const Errno* e = err.As<Errno>()) return e->Code == EEXIST;
  // Creating a file that must be new reports 80, creating a folder 183.
  if (const WindowsCode* w = err.As<WindowsCode>()) return w->Code == 80 || w->Code == 183;
  return false;
}

bool IsNoSpace(const base::Error& err) {
  if (!err) return false;
  if (const Errno* e = err.As<Errno>()) {
#ifdef EDQUOT
    // A used-up quota stops writes as a full disk does. Not every system defines EDQUOT.
    if (e->Code == EDQUOT) return true;
#endif
    return e->Code == ENOSPC;
  }
  // Code 39 counts here although windowsText has no text for it, so its message shows the number.
  if (const WindowsCode* w = err.As<WindowsCode>()) return w->Code == 39 || w->Code == 112;
  return false;
}

bool HeldOpenByAnotherProcess(const base::Error& err) {
  // An Errno does not match here: EIO is 5 on Linux as well, yet it is no access-denied.
  const WindowsCode* w = err.As<WindowsCode>();
  return w && (w->Code == 5 || w->Code == 32 || w->Code == 33);
}

}  // namespace qv::platform
