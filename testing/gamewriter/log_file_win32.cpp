// The log opened as the game opens it on Windows: appending, sharing it
// with readers and writers but not with a delete or a rename.
#include <windows.h>

#include "testing/gamewriter/log_file.h"

namespace qv::gamewriter {
namespace {

class Win32LogFile : public LogFile {
 public:
  explicit Win32LogFile(HANDLE h) : h_(h) {}
  ~Win32LogFile() override { CloseHandle(h_); }
  bool Append(std::string_view bytes) override {
    DWORD done = 0;
    return WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
           done == bytes.size();
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32LogFile>(h);
}

void Pause(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace qv::gamewriter
