// The log opened for appending on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/gamewriter/log_file.h"

namespace qv::gamewriter {
namespace {

// Owns one descriptor from Open until its destructor closes it, and appends through it with plain
// blocking writes.
class PosixLogFile : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  bool Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      // A write may take only part of the bytes, so the loop sends the rest: 4 of 10 taken leaves
      // 6.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixLogFile>(fd);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace qv::gamewriter
