// A stand-in for the game in the Windows tests: a second process that opens
// a combat log as the game does (appending, sharing it with readers and
// writers but not with a delete or a rename) and appends `count` numbered
// lines `pause` milliseconds apart, holding the file open all along.
//
//   qv-game-writer <path> <count> <pause>
//
// Line i reads "line <i, four digits>\n". Exits 0 once every line is
// written, 1 on a failure.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv-game-writer <path> <count> <pause>\n");
    return 2;
  }
  HANDLE h = CreateFileA(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  int count = std::atoi(argv[2]);
  DWORD pause = static_cast<DWORD>(std::atoi(argv[3]));
  for (int i = 0; i < count; i++) {
    char line[32];
    int n = std::snprintf(line, sizeof line, "line %04d\n", i);
    DWORD put = 0;
    if (!WriteFile(h, line, static_cast<DWORD>(n), &put, nullptr) || put != DWORD(n)) return 1;
    Sleep(pause);
  }
  CloseHandle(h);
  return 0;
}
