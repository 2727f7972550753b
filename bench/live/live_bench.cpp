// The live companion at a raid's rate: the program itself
// (quorvane-companion -headless), paired with a fake site in this process
// (which keeps idle connections open 75 s, as web servers commonly do),
// follows a combat log that grows as the game writes it during a raid. It
// prints, for the program's process as the system counts it: the share of
// one core it takes and the times a second its threads wake (voluntary and
// forced context switches, every thread) and the page faults a second it
// takes (minor ones: pages the system maps as they are first touched) while
// idle before the log, while the log grows, and in the minute after it
// stops; and its resident memory while idle, at its highest, and a minute
// after the log stopped growing.
// Asserts nothing.
//
//   live_bench [-exe PROGRAM] [-wrap 'COMMAND ARGS'] [-threads]
//              [SECONDS [MB/s [QUIET-SECONDS]]]
//
// -exe runs another build of the program (the build before, to pair the
// two in the same minutes); -wrap starts it under a command that execs it
// in the same process (a profiler: 'valgrind --tool=callgrind'); -threads
// adds, for each phase, each thread's CPU and wake-ups.
//
// Defaults: 180 s of log at 0.35 MB/s (a generated raid night, retail-v22
// with advanced logging, appended every 100 ms at line ends, up to the end
// of the last encounter that fits), then 60 quiet seconds; 20 idle seconds
// come first. The program runs in a temporary
// folder of its own (data folder, game install) and is stopped by an
// interrupt at the end. Linux only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakesite/fakesite.h"
#include "testing/logwriter/logwriter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// What the system counts of one thread: its name, CPU seconds and context
// switches.
struct ThreadSample {
  std::string name;
  double cpu = 0;
  long switches = 0;
  long forced = 0;  // of them, the nonvoluntary ones (the thread was preempted)
};

// What the system counts of a process: CPU seconds, context switches of
// its threads (and each thread's own figures), resident memory.
struct Sample {
  double cpu = 0;
  long switches = 0;
  long faults = 0;  // minor page faults, every thread
  long rssKB = 0;
  std::map<long, ThreadSample> threads;  // by thread id
};

// utime + stime of a /proc stat file, in seconds; `faults` gets its minor
// page faults when given.
double statCPU(const std::string& stat, long* faults = nullptr) {
  // The fields after the command name (in parentheses, which may hold spaces).
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 10 && faults != nullptr) *faults = std::atol(field.c_str());
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

Sample sample(pid_t pid) {
  Sample s;
  const std::string proc = "/proc/" + std::to_string(pid);
  s.cpu = statCPU(readFile(proc + "/stat"), &s.faults);
  std::error_code ec;
  for (const fs::directory_entry& t : fs::directory_iterator(proc + "/task", ec)) {
    ThreadSample ts;
    std::istringstream status(readFile(t.path() / "status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        const long n = std::atol(line.substr(line.find(':') + 1).c_str());
        ts.switches += n;
        if (line.starts_with("non")) ts.forced += n;
      }
      if (line.starts_with("Name:")) ts.name = line.substr(line.find_first_not_of(" \t", 5));
    }
    ts.cpu = statCPU(readFile(t.path() / "stat"));
    s.switches += ts.switches;
    s.threads[std::atol(t.path().filename().c_str())] = ts;
  }
  std::istringstream status(readFile(proc + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) s.rssKB = std::atol(line.substr(6).c_str());
  }
  return s;
}

struct Phase {
  const char* name;
  double seconds = 0;
  Sample from, to;
  long peakKB = 0;
};

bool perThread = false;

void print(const Phase& p) {
  const double cpu = p.to.cpu - p.from.cpu;
  std::printf(
      "%-24s %6.1f s  cpu %.3f s = %5.2f%% of a core  %6.1f wake-ups/s  %7.1f faults/s  "
      "rss %5.1f MiB (peak %5.1f MiB)\n",
      p.name, p.seconds, cpu, 100 * cpu / p.seconds,
      double(p.to.switches - p.from.switches) / p.seconds,
      double(p.to.faults - p.from.faults) / p.seconds, double(p.to.rssKB) / 1024,
      double(p.peakKB) / 1024);
  if (perThread) {
    // Threads that ended during the phase count no more than they had at
    // its start; threads that began count from zero.
    for (const auto& [tid, t] : p.to.threads) {
      auto was = p.from.threads.find(tid);
      const ThreadSample before = was == p.from.threads.end() ? ThreadSample{} : was->second;
      const double c = t.cpu - before.cpu;
      const long w = t.switches - before.switches;
      if (c <= 0 && w == 0) continue;
      std::printf("  thread %-7ld %-16s cpu %.3f s = %5.2f%%  %6.1f wake-ups/s (%.1f forced)\n",
                  tid, t.name.c_str(), c, 100 * c / p.seconds, double(w) / p.seconds,
                  double(t.forced - before.forced) / p.seconds);
    }
  }
  std::fflush(stdout);
}

// Waits `seconds`, running `each` (if any) every 100 ms, and samples the
// process every second for its peak memory.
template <class Each>
Phase run(const char* name, pid_t pid, double seconds, Each each) {
  Phase p{name};
  p.from = sample(pid);
  p.peakKB = p.from.rssKB;
  const auto start = Clock::now();
  auto next = start;
  for (int tick = 0;; tick++) {
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    if (at >= seconds) break;
    each();
    if (tick % 10 == 0) p.peakKB = std::max(p.peakKB, sample(pid).rssKB);
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
  p.to = sample(pid);
  p.peakKB = std::max(p.peakKB, p.to.rssKB);
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = QV_COMPANION_EXE;
  std::vector<std::string> wrap;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if ((a == "-exe" || a == "-wrap") && i + 1 < argc) {
      if (a == "-exe") {
        exe = argv[++i];
      } else {
        std::istringstream words(argv[++i]);
        for (std::string w; words >> w;) wrap.push_back(w);
      }
    } else if (a == "-threads") {
      perThread = true;
    } else {
      args.push_back(a);
    }
  }
  const double seconds = args.size() > 0 ? std::atof(args[0].c_str()) : 180;
  const double rate = args.size() > 1 ? std::atof(args[1].c_str()) : 0.35;
  const double quiet = args.size() > 2 ? std::atof(args[2].c_str()) : 60;
  const double idle = 20;

  qv::fakesite::Server site;
  site.RecordBodies(false);
  site.KeepAlive(std::chrono::seconds(75));  // as a web server keeps idle connections
  char pattern[] = "/tmp/qv-live-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path tmp = pattern;
  const fs::path install = tmp / "World of Warcraft" / "_forever_";
  fs::create_directories(install / "Logs");
  fs::create_directories(install / "WTF");
  writeFile(install / ".flavor.info", "Product Flavor!STRING:0\nwowf\n");
  writeFile(install / "WTF" / "Config.wtf", "SET advancedCombatLogging \"1\"\n");
  const fs::path home = tmp / "home";
  fs::create_directories(home);
  writeFile(home / "config.json",
            "{\n  \"api_base_url\": \"" + site.URL() + "\",\n  \"site_base_url\": \"" + site.URL() +
                "\",\n  \"device_token\": \"" + site.token() + "\",\n  \"wow_paths\": [\"" +
                install.string() + "\"],\n  \"report_visibility\": \"public\"\n}\n");

  // The log ends after the last encounter that the time allows, so that no
  // fight is left open when it stops growing.
  std::string log = qv::logwriter::RaidNight(
      {.Seed = 1, .Bytes = static_cast<int64_t>(seconds * rate * 1e6) + 1});
  {
    const size_t budget = std::min(log.size(), static_cast<size_t>(seconds * rate * 1e6));
    const size_t end = log.rfind("ENCOUNTER_END", budget);
    if (end != std::string::npos) log.resize(log.find('\n', end) + 1);
  }

  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    setenv("QV_COMPANION_HOME", home.c_str(), 1);
    const int out = open((tmp / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((tmp / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    std::vector<std::string> words = wrap;
    words.push_back(exe);
    words.push_back("-headless");
    std::vector<char*> cargs;
    for (std::string& w : words) cargs.push_back(w.data());
    cargs.push_back(nullptr);
    execvp(cargs[0], cargs.data());
    _exit(127);
  }
  for (int i = 0; readFile(tmp / "stdout").find("Companion UI:") == std::string::npos; i++) {
    if (i > 600 || waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "the companion did not start:\n%s", readFile(tmp / "stderr").c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // its first steps

  std::printf("live companion (%s): %.0f s of log at %.2f MB/s, %zu bytes\n", exe.c_str(), seconds,
              rate, log.size());
  print(run("idle, before the log", pid, idle, [] {}));

  // The game appends a chunk every 100 ms, at line ends.
  const fs::path path = install / "Logs" / "WoWCombatLog-030425_190000.txt";
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  size_t at = 0;
  const auto began = Clock::now();
  Phase growing = run("the log growing", pid, double(log.size()) / (rate * 1e6), [&] {
    const double due = std::chrono::duration<double>(Clock::now() - began).count() * rate * 1e6;
    if (at >= log.size() || double(at) >= due) return;
    size_t end = std::min(log.size(), static_cast<size_t>(due));
    const size_t nl = log.rfind('\n', end - 1);
    end = nl == std::string::npos || nl < at ? at : nl + 1;
    if (end == at) return;
    file.write(log.data() + at, std::streamsize(end - at));
    file.flush();
    at = end;
  });
  // What the last tick left (the phase ends on the clock).
  file.write(log.data() + at, std::streamsize(log.size() - at));
  file.flush();
  at = log.size();
  print(growing);
  Phase after = run("a minute after it stops", pid, quiet, [] {});
  print(after);

  std::vector<std::string> ids = site.ReportIDs();
  size_t uploaded = 0;
  for (const std::string& id : ids) {
    if (std::optional<qv::fakesite::Report> r = site.GetReport(id)) uploaded += r->Raw.size();
  }
  std::printf("log written %zu bytes, raw bytes at the site %zu, reports %zu\n", at, uploaded,
              ids.size());
  std::printf("memory a minute after the log stopped: %.1f MiB above idle (idle %.1f MiB)\n",
              double(after.to.rssKB - growing.from.rssKB) / 1024,
              double(growing.from.rssKB) / 1024);

  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    // The figures above are not the program's: it ended before the bench did.
    std::printf("the companion ended early (%s %d); its last output:\n%s\n",
                WIFSIGNALED(status) ? "signal" : "exit code",
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                [&] {
                  const std::string err = readFile(tmp / "stderr");
                  return err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
                }()
                    .c_str());
    fs::remove_all(tmp);
    return 1;
  }
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  fs::remove_all(tmp);
  return 0;
}
