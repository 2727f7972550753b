// A stand-in for the game in the Windows tests: a second process that opens
// a combat log as the game does (appending, sharing it with readers and
// writers but not with a delete or a rename) and appends to it, holding the
// file open all along.
//
//   qv-game-writer <path> <count> <pause>
//   qv-game-writer -copy <source> <path> <piece> <pause>
//
// The first form appends `count` numbered lines `pause` milliseconds apart;
// line i reads "line <i, four digits>\n". The second appends the bytes of
// the file `source` in pieces of `piece` bytes, `pause` milliseconds apart,
// cut wherever a piece ends (in the middle of a line too, as a game's
// buffered writes are). Exits 0 once everything is written, 1 on a failure.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HANDLE openLog(const char* path) {
  return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool put(HANDLE h, const char* data, DWORD n) {
  DWORD done = 0;
  return WriteFile(h, data, n, &done, nullptr) && done == n;
}

bool readWhole(const char* path, std::string* out) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (1LL << 31);
  if (ok) {
    out->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(h, out->data(), static_cast<DWORD>(out->size()), &got, nullptr) &&
         got == out->size();
  }
  CloseHandle(h);
  return ok;
}

int numberedLines(const char* path, int count, DWORD pause) {
  HANDLE h = openLog(path);
  if (h == INVALID_HANDLE_VALUE) return 1;
  for (int i = 0; i < count; i++) {
    char line[32];
    int n = std::snprintf(line, sizeof line, "line %04d\n", i);
    if (!put(h, line, static_cast<DWORD>(n))) return 1;
    Sleep(pause);
  }
  CloseHandle(h);
  return 0;
}

int copyInPieces(const char* source, const char* path, size_t piece, DWORD pause) {
  std::string bytes;
  if (piece == 0 || !readWhole(source, &bytes)) return 1;
  HANDLE h = openLog(path);
  if (h == INVALID_HANDLE_VALUE) return 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    if (!put(h, bytes.data() + at, static_cast<DWORD>(n))) return 1;
    Sleep(pause);
  }
  CloseHandle(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "-copy") {
    return copyInPieces(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                        static_cast<DWORD>(std::atoi(argv[5])));
  }
  if (argc == 4) {
    return numberedLines(argv[1], std::atoi(argv[2]), static_cast<DWORD>(std::atoi(argv[3])));
  }
  std::fprintf(stderr,
               "usage: qv-game-writer <path> <count> <pause>\n"
               "       qv-game-writer -copy <source> <path> <piece> <pause>\n");
  return 2;
}
