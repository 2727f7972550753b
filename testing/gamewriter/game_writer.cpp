// qv-game-writer: a stand-in for the game, a process of its own that holds
// a combat log open as the game does (log_file.h) and appends to it at a
// pace. The Windows tests run it beside the companion; by hand it feeds a
// companion that is being tried out.
//
//   qv-game-writer <path> <count> <pause>
//   qv-game-writer -copy <source> <path> <piece> <pause>
//   qv-game-writer -raid <path> <MB> <piece> <pause>
//
// The first form appends `count` numbered lines `pause` milliseconds apart;
// line i reads "line <i, four digits>\n". The second appends the bytes of
// the file `source` in pieces of `piece` bytes, `pause` milliseconds apart,
// cut wherever a piece ends (in the middle of a line too, as a game's
// buffered writes are). The third does the same with a raid night of at
// least `MB` megabytes that the log writer generates (testing/logwriter:
// retail-v22 with advanced logging, the logging player first), its clock
// starting now. Exits 0 once everything is written, 1 on a failure.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/time.h"
#include "testing/gamewriter/log_file.h"
#include "testing/logwriter/logwriter.h"

namespace qv::gamewriter {
namespace {

int numberedLines(const std::string& path, int count, int pause) {
  auto log = LogFile::Open(path);
  if (!log) return 1;
  for (int i = 0; i < count; i++) {
    char line[32];
    int n = std::snprintf(line, sizeof line, "line %04d\n", i);
    if (!log->Append(std::string_view(line, static_cast<size_t>(n)))) return 1;
    Pause(pause);
  }
  return 0;
}

int inPieces(const std::string& bytes, const std::string& path, size_t piece, int pause) {
  if (piece == 0) return 1;
  auto log = LogFile::Open(path);
  if (!log) return 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (!log->Append(std::string_view(bytes).substr(at, piece))) return 1;
    Pause(pause);
  }
  return 0;
}

bool readWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace
}  // namespace qv::gamewriter

int main(int argc, char** argv) {
  using namespace qv::gamewriter;
  if (argc == 6 && std::string(argv[1]) == "-copy") {
    std::string bytes;
    if (!readWhole(argv[2], &bytes)) return 1;
    return inPieces(bytes, argv[3], std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]));
  }
  if (argc == 6 && std::string(argv[1]) == "-raid") {
    qv::logwriter::RaidOptions o;
    o.Bytes = std::strtoll(argv[3], nullptr, 10) << 20;
    o.OwnFirst = true;
    o.Start = qv::base::NowLocal();
    return inPieces(qv::logwriter::RaidNight(o), argv[2], std::strtoull(argv[4], nullptr, 10),
                    std::atoi(argv[5]));
  }
  if (argc == 4) return numberedLines(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: qv-game-writer <path> <count> <pause>\n"
               "       qv-game-writer -copy <source> <path> <piece> <pause>\n"
               "       qv-game-writer -raid <path> <MB> <piece> <pause>\n");
  return 2;
}
