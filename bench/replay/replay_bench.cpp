// Whole-replay benchmark: qv-replay's run (replay::Run, output files on)
// over a generated raid night and over the real logs repeated, each read
// from a file as the tool reads it. Prints the wall MB/s beside the time
// `wc -l` and `grep -c SPELL_DAMAGE` (scans of the same file, their
// output through a pipe) take, with the run's wall as a multiple of
// grep's, and the peak resident memory of the run beside the largest
// fight's raw bytes and the goal of twice that plus 16 MB. Asserts
// nothing.
//
//   replay_bench [MB] [long]
//   replay_bench small [RUNS]
//   replay_bench program [MB] [RUNS]
//
// "small" runs the last part alone (RUNS times, default 30). "program"
// gives the newest real log repeated to MB (default 300) to the qv-replay
// program itself, RUNS times (default 5), each run beside a `grep -c
// SPELL_DAMAGE` of the same file in the same minute, and with
// QV_REPLAY_BEFORE (below) that program too, run for run in turn: the
// whole process's wall, CPU and MB/s, and its wall as a multiple of
// grep's, each run's own grep.
// MB (default 300) is the size of the generated night, of the newest
// real log repeated on its own and, roughly, of the real logs repeated
// together (each log a third of it when there are three);
// "long" adds a night of 1000 MB, whose peak memory should be no higher
// than the MB night's. Every log is written to a temporary file first and
// the output goes to a temporary folder, deleted after each run (TMPDIR
// chooses where: on a tmpfs such as /dev/shm, the disk's cost of making
// the thousands of small files of the real logs is left out). Each run is
// made in a child process whose peak (VmHWM, reset through
// /proc/self/clear_refs as it starts) counts the run alone. The real logs
// are QV_SHARED_DIR's testdata/real-logs (default: the shared folder
// beside the source tree); each is repeated on its own, so that every copy
// opens with the same header.
//
// Last, a small log: the first 250 KB of the newest real log (to a line
// end), given to the qv-replay program itself as a player's short session
// would be, many times over; it prints the CPU time (user and system), the
// wall time and the page faults of the whole process, beside those of
// `qv-replay --help` (the process's start and end alone); QV_REPLAY_BEFORE
// names an earlier build's qv-replay to run in turn with it.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/benchmem/benchmem.h"
#include "testing/logwriter/logwriter.h"
#include "testing/reallogs/reallogs.h"
#include "tools/replay/replay.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The wall time of `command` on `path` (its output thrown away through a
// pipe: grep stops at the first match when its output is /dev/null).
double scanSeconds(const std::string& command, const fs::path& path) {
  const std::string cmd = command + " '" + path.string() + "' | cat > /dev/null";
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "%s %s failed\n", command.c_str(), path.c_str());
  }
  return seconds(start);
}

struct Figures {
  int64_t Bytes = 0;
  double Seconds = 0;
  double CPUSeconds = 0;  // user and system time of the run's threads
  double WcSeconds = 0;
  double GrepSeconds = 0;
  long PeakKB = 0;
  long BeforeKB = 0;
  int64_t LargestFight = 0;
  int64_t Fights = 0;
};

// One replay of the file at `path`, output into a temporary folder, run
// in a child process so that its peak memory is its own (and not what
// the generation or an earlier run left on the heap).
bool replayOnce(const fs::path& path, Figures* f) {
  const fs::path out = fs::path(path).replace_extension(".out");
  fs::remove_all(out);
  f->WcSeconds = scanSeconds("wc -l", path);
  f->GrepSeconds = scanSeconds("grep -c SPELL_DAMAGE", path);
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  malloc_trim(0);  // what the generation left on the heap stays out of the child's figures
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fds[0]);
    qv::benchmem::ResetPeak();
    Figures g;
    g.BeforeKB = qv::benchmem::StatusKB("VmRSS");
    std::ostringstream report, notes;
    qv::replay::Args args{path.string(), out.string(),
                          qv::base::Time::FromCivil(2025, 3, 4, 19, 0, 0, 0, -300)};
    const auto start = Clock::now();
    qv::base::Result<qv::replay::Stats> st = qv::replay::Run(args, report, notes);
    g.Seconds = seconds(start);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    g.CPUSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    g.PeakKB = qv::benchmem::StatusKB("VmHWM");
    if (!st) {
      std::fprintf(stderr, "replay %s: %s\n", path.c_str(), st.error().Message().c_str());
      _exit(1);
    }
    g.Bytes = st->Bytes;
    g.LargestFight = st->LargestFight;
    g.Fights = st->Fights;
    const bool sent = write(fds[1], &g, sizeof g) == sizeof g;
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Figures g;
  const bool got = read(fds[0], &g, sizeof g) == sizeof g;
  close(fds[0]);
  g.WcSeconds = f->WcSeconds;
  g.GrepSeconds = f->GrepSeconds;
  *f = g;
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove_all(out);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print(const std::string& name, const Figures& f) {
  const double mb = double(f.Bytes) / 1e6;
  const double largest = double(f.LargestFight) / 1e6;
  const double goal = 2 * largest + 16.0 * 1024 * 1024 / 1e6;
  const double peak = double(f.PeakKB) * 1024 / 1e6;
  std::printf(
      "%-50s %7.1f MB  %6.1f MB/s wall (%.2f s, cpu %.2f s)  wc -l %.2f s (%.0f MB/s)  grep -c "
      "SPELL_DAMAGE %.2f s (%.0f MB/s; wall %.1fx grep's)  %lld fights\n"
      "%-50s peak %.1f MB (%.1f MB before), largest fight %.1f MB raw, goal 2x+16 MB = %.1f MB "
      "(peak/goal %.2f)\n",
      name.c_str(), mb, mb / f.Seconds, f.Seconds, f.CPUSeconds, f.WcSeconds, mb / f.WcSeconds,
      f.GrepSeconds, mb / f.GrepSeconds, f.Seconds / f.GrepSeconds, (long long)f.Fights, "", peak,
      double(f.BeforeKB) * 1024 / 1e6, largest, goal, goal > 0 ? peak / goal : 0.0);
  std::fflush(stdout);
}

bool writeFile(const fs::path& path, const std::string& bytes, int copies) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < copies; ++i) out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// A generated night of `mb` MB, replayed.
bool night(int64_t mb, Figures* f) {
  const fs::path path =
      fs::temp_directory_path() / ("qv-replay-bench-night-" + std::to_string(mb) + ".txt");
  {
    const std::string log = qv::logwriter::RaidNight({.Seed = 1, .Bytes = mb * 1000 * 1000});
    if (!writeFile(path, log, 1)) return false;
  }
  const bool ok = replayOnce(path, f);
  fs::remove(path);
  if (ok) print("generated raid night " + std::to_string(mb) + " MB", *f);
  return ok;
}

// The real log at `log` repeated to about `mb` MB, replayed and printed.
bool repeated(const fs::path& log, int64_t mb, const std::string& tag, Figures* f) {
  const fs::path path =
      fs::temp_directory_path() / ("qv-replay-bench-" + tag + log.stem().string() + ".txt");
  int copies = 0;
  {
    const std::string bytes = qv::reallogs::Read(log);
    if (bytes.empty()) return false;
    copies = int(std::max<int64_t>(1, mb * 1000 * 1000 / int64_t(bytes.size())));
    if (!writeFile(path, bytes, copies)) return false;
  }
  const bool ok = replayOnce(path, f);
  fs::remove(path);
  if (ok) print(log.stem().string() + " x" + std::to_string(copies), *f);
  return ok;
}

struct ProcessTimes {
  double CPU = 0;  // user and system
  double Wall = 0;
  double Faults = 0;  // minor page faults (the first touch of a page)
};

// The qv-replay program `exe` run with `args` (its output thrown away), as
// the system counts it.
bool runTool(const char* exe, const std::vector<std::string>& args, ProcessTimes* t) {
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    execv(exe, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(child, &status, 0, &ru) != child) return false;
  t->Wall = seconds(start);
  t->CPU = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  t->Faults = double(ru.ru_minflt);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The least and the middle of `v`.
std::pair<double, double> minMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// The figures of `runs` runs of one qv-replay program.
struct SmallRuns {
  std::vector<double> cpu, wall, helpCPU, helpWall, faults, helpFaults;
};

void printSmall(const char* exe, const SmallRuns& r) {
  const auto [cpuMin, cpuMid] = minMedian(r.cpu);
  const auto [wallMin, wallMid] = minMedian(r.wall);
  const auto [helpMin, helpMid] = minMedian(r.helpCPU);
  const auto [helpWallMin, helpWallMid] = minMedian(r.helpWall);
  std::printf(
      "  %s: cpu %.1f ms (min %.1f; goal 8), wall %.1f ms (min %.1f), %.0f page faults; --help: "
      "cpu %.1f ms (min %.1f), wall %.1f ms (min %.1f), %.0f page faults\n",
      exe, cpuMid * 1e3, cpuMin * 1e3, wallMid * 1e3, wallMin * 1e3, minMedian(r.faults).second,
      helpMid * 1e3, helpMin * 1e3, helpWallMid * 1e3, helpWallMin * 1e3,
      minMedian(r.helpFaults).second);
}

// The first 250 KB of the real log at `log` through the qv-replay
// program, `runs` times, beside its start alone; with QV_REPLAY_BEFORE
// naming another qv-replay program (an earlier build), that one too, run
// for run in turn, and the ratio of the two.
bool smallLog(const fs::path& log, int runs) {
  std::string bytes = qv::reallogs::Read(log);
  const size_t cut = bytes.rfind('\n', std::min(bytes.size(), size_t{250} * 1000));
  if (cut == std::string::npos) return false;
  bytes.resize(cut + 1);
  const fs::path path = fs::temp_directory_path() / "qv-replay-bench-small.txt";
  const fs::path out = fs::temp_directory_path() / "qv-replay-bench-small.out";
  if (!writeFile(path, bytes, 1)) return false;
  std::vector<const char*> exes{QV_REPLAY_EXE};
  if (const char* before = std::getenv("QV_REPLAY_BEFORE"); before != nullptr && *before != 0) {
    exes.push_back(before);
  }
  std::vector<SmallRuns> got(exes.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < exes.size(); ++k) {
      ProcessTimes t, h;
      fs::remove_all(out);
      if (!runTool(exes[k], {path.string(), out.string()}, &t) ||
          !runTool(exes[k], {"--help"}, &h)) {
        std::fprintf(stderr, "%s on %s failed\n", exes[k], path.c_str());
        return false;
      }
      got[k].cpu.push_back(t.CPU), got[k].wall.push_back(t.Wall);
      got[k].helpCPU.push_back(h.CPU), got[k].helpWall.push_back(h.Wall);
      got[k].faults.push_back(t.Faults), got[k].helpFaults.push_back(h.Faults);
    }
  }
  fs::remove_all(out);
  fs::remove(path);
  std::printf("small log: qv-replay on the first %.0f KB of %s, %d runs:\n",
              double(bytes.size()) / 1e3, log.stem().c_str(), runs);
  for (size_t k = 0; k < exes.size(); ++k) printSmall(exes[k], got[k]);
  if (exes.size() == 2) {
    std::printf("  cpu against the build before: %.2fx (median), %.2fx (min); --help %.2fx\n",
                minMedian(got[0].cpu).second / minMedian(got[1].cpu).second,
                minMedian(got[0].cpu).first / minMedian(got[1].cpu).first,
                minMedian(got[0].helpCPU).second / minMedian(got[1].helpCPU).second);
  }
  std::fflush(stdout);
  return true;
}

// The real log at `log` repeated to about `mb` MB through the qv-replay
// program (and QV_REPLAY_BEFORE's), `runs` times in turn, each beside a
// grep of the same file.
bool programRuns(const fs::path& log, int64_t mb, int runs) {
  const fs::path path = fs::temp_directory_path() / "qv-replay-bench-program.txt";
  const fs::path out = fs::temp_directory_path() / "qv-replay-bench-program.out";
  int copies = 0;
  {
    const std::string bytes = qv::reallogs::Read(log);
    if (bytes.empty()) return false;
    copies = int(std::max<int64_t>(1, mb * 1000 * 1000 / int64_t(bytes.size())));
    if (!writeFile(path, bytes, copies)) return false;
  }
  const double size = double(fs::file_size(path)) / 1e6;
  std::vector<const char*> exes{QV_REPLAY_EXE};
  if (const char* before = std::getenv("QV_REPLAY_BEFORE"); before != nullptr && *before != 0) {
    exes.push_back(before);
  }
  struct Runs {
    std::vector<double> wall, cpu, vsGrep;
  };
  std::vector<Runs> got(exes.size());
  std::vector<double> grep;
  const std::vector<std::string> args{"--base", "2025-03-04T19:00:00-05:00", path.string(),
                                      out.string()};
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < exes.size(); ++k) {
      const double g = scanSeconds("grep -c SPELL_DAMAGE", path);
      grep.push_back(g);
      ProcessTimes t;
      fs::remove_all(out);
      if (!runTool(exes[k], args, &t)) {
        std::fprintf(stderr, "%s on %s failed\n", exes[k], path.c_str());
        return false;
      }
      got[k].wall.push_back(t.Wall), got[k].cpu.push_back(t.CPU);
      got[k].vsGrep.push_back(t.Wall / g);
    }
  }
  fs::remove_all(out);
  fs::remove(path);
  std::printf(
      "program: qv-replay on %s x%d (%.1f MB), %d runs each, grep -c SPELL_DAMAGE %.2f s "
      "(median):\n",
      log.stem().c_str(), copies, size, runs, minMedian(grep).second);
  for (size_t k = 0; k < exes.size(); ++k) {
    const auto [wallMin, wallMid] = minMedian(got[k].wall);
    const auto [cpuMin, cpuMid] = minMedian(got[k].cpu);
    const auto [vsMin, vsMid] = minMedian(got[k].vsGrep);
    std::printf(
        "  %s: wall %.2f s (min %.2f), %.1f MB/s (best %.1f; goal 200), cpu %.2f s (min %.2f), "
        "%.1fx grep's wall (min %.1fx; goal 9x)\n",
        exes[k], wallMid, wallMin, size / wallMid, size / wallMin, cpuMid, cpuMin, vsMid, vsMin);
  }
  if (exes.size() == 2) {
    std::printf("  against the build before: wall %.2fx, cpu %.2fx (medians)\n",
                minMedian(got[0].wall).second / minMedian(got[1].wall).second,
                minMedian(got[0].cpu).second / minMedian(got[1].cpu).second);
  }
  std::fflush(stdout);
  return true;
}

// The newest retail log of `logs` (the highest game version in its name).
fs::path newest(const std::vector<fs::path>& logs) {
  auto version = [](const fs::path& p) {
    int major = 0, minor = 0, patch = 0;
    std::sscanf(p.stem().c_str(), "retail-%d.%d.%d", &major, &minor, &patch);
    return std::tuple(major, minor, patch);
  };
  return *std::max_element(logs.begin(), logs.end(), [&](const fs::path& a, const fs::path& b) {
    return version(a) < version(b);
  });
}

// The shared folder's real logs into *logs; false, saying why, when the
// machine has none.
bool realLogs(std::vector<fs::path>* logs) {
  setenv("QV_SHARED_DIR", QV_DEFAULT_SHARED_DIR, 0);
  std::string why;
  const std::string dir = qv::reallogs::Dir(&why);
  if (dir.empty()) {
    std::printf("real logs: skipped (%s)\n", why.c_str());
    return false;
  }
  *logs = qv::reallogs::Files(dir);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "program") {
    std::vector<fs::path> logs;
    if (!realLogs(&logs)) return 0;
    const int64_t mb = argc > 2 ? std::max<int64_t>(1, std::atoll(argv[2])) : 300;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    return !logs.empty() && programRuns(newest(logs), mb, runs) ? 0 : 1;
  }
  if (argc > 1 && std::string(argv[1]) == "small") {
    std::vector<fs::path> logs;
    if (!realLogs(&logs)) return 0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    return !logs.empty() && smallLog(newest(logs), runs) ? 0 : 1;
  }
  const int64_t mb = argc > 1 ? std::atoll(argv[1]) : 300;
  const bool longNight = argc > 2 && std::string(argv[2]) == "long";

  Figures generated;
  if (!night(mb, &generated)) return 1;

  std::vector<fs::path> logs;
  if (realLogs(&logs)) {
    Figures one;
    if (logs.empty() || !repeated(newest(logs), mb, "one-", &one)) return 1;
    Figures all;
    for (const fs::path& log : logs) {
      Figures f;
      if (!repeated(log, mb / int64_t(logs.size()), "", &f)) return 1;
      all.Bytes += f.Bytes;
      all.Seconds += f.Seconds;
      all.CPUSeconds += f.CPUSeconds;
      all.WcSeconds += f.WcSeconds;
      all.GrepSeconds += f.GrepSeconds;
      all.Fights += f.Fights;
      all.PeakKB = std::max(all.PeakKB, f.PeakKB);
      all.BeforeKB = std::max(all.BeforeKB, f.BeforeKB);
      all.LargestFight = std::max(all.LargestFight, f.LargestFight);
    }
    print("real logs, all", all);
    if (!smallLog(newest(logs), 30)) return 1;
  }

  if (longNight) {
    Figures big;
    if (!night(1000, &big)) return 1;
    std::printf("peak memory, 1000 MB night against %lld MB: %.1f MB against %.1f MB (x%.2f)\n",
                (long long)mb, double(big.PeakKB) * 1024 / 1e6,
                double(generated.PeakKB) * 1024 / 1e6,
                double(big.PeakKB) / double(generated.PeakKB));
  }
  return 0;
}
