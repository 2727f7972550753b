// The queue under crashes and failing writes. Crashes are real: a child
// process works on the queue and dies with no clean-up, right after a
// chosen step (it kills itself) or at a random moment of a busy loop (the
// parent kills it); the parent then opens the queue again and checks that
// everything acknowledged to the caller is there, whole and in order, and
// that nothing half-written is served. On Linux the child is forked and
// killed with SIGKILL; on Windows the test program runs itself again as the
// child, which finds its job in QV_QUEUE_CRASH_CHILD, and is ended with
// TerminateProcess.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "base/numbers.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/queue/queue_test_util.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/process/process.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/fakefs/fakefs.h"

namespace qv::queue {
namespace {

using namespace testutil;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// What the child tells the parent, one record per call that returned.
struct Record {
  int32_t what = 0;  // kStarted, kEnqueued, kAcked, kFailed
  int64_t i = 0;     // the body's number (kEnqueued); the child's process id (kStarted)
  int64_t seq = 0;
};
constexpr int32_t kStarted = 0, kEnqueued = 1, kAcked = 2, kFailed = 3;

// The child's side of the records: a file written through record by
// record, so that what was told outlives the kill.
class Teller {
 public:
  explicit Teller(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  void operator()(Record r) {
    out_.write(reinterpret_cast<const char*>(&r), sizeof r);
    out_.flush();
    if (!out_) std::_Exit(3);
  }

 private:
  std::ofstream out_;
};

std::vector<Record> readRecords(const std::string& path) {
  std::vector<Record> out;
  std::ifstream in(path, std::ios::binary);
  Record r;
  while (in.read(reinterpret_cast<char*>(&r), sizeof r)) out.push_back(r);
  return out;
}

// Ends this process at once, the way a crash does: no destructor runs and
// nothing is flushed.
[[noreturn]] void crash() {
  (void)platform::KillProcess(platform::SelfPid());
  std::_Exit(4);  // not reached
}

// The child of KilledAtEachStep enqueues item 3, fails item 1 once,
// acknowledges it and enqueues item 4; it dies right after the step named
// by an operation and its file.
struct Step {
  const char* step;  // what the child has just done
  fakefs::Op op;
  const char* file;  // empty: the child is never killed
  const char* want;  // what the reopened queue serves
};
const Step kSteps[] = {
    // The body of item 3 is on disk, its metadata is not: no item 3.
    {"enqueue: body written", fakefs::Op::kWrite, "00000000000000000003.bin", "1:one:0 2:two:0"},
    // Item 3 is whole although Enqueue never returned.
    {"enqueue: metadata written", fakefs::Op::kWrite, "00000000000000000003.json",
     "1:one:0 2:two:0 3:three:0"},
    {"fail: metadata written", fakefs::Op::kWrite, "00000000000000000001.json",
     "1:one:1 2:two:0 3:three:0"},
    // Item 1's metadata is gone: its body alone is never served.
    {"ack: metadata deleted", fakefs::Op::kRemove, "00000000000000000001.json",
     "2:two:0 3:three:0"},
    {"ack: body deleted", fakefs::Op::kRemove, "00000000000000000001.bin", "2:two:0 3:three:0"},
    {"", fakefs::Op::kWrite, "", "2:two:0 3:three:0 4:four:0"},
};

void doSteps(const std::string& dir, const Step& row, Teller& tell) {
  const std::string killAt = platform::JoinPath(dir, row.file);
  fakefs::Observed fs(platform::SystemFileSystem(), [&](fakefs::Op op, const std::string& path) {
    if (op == row.op && path == killAt) crash();
  });
  auto q = Queue::Open(dir, {.FS = &fs});
  if (!q) std::_Exit(2);
  if (auto seq = (*q)->Enqueue("three", {.Kind = Kind::kRaw})) tell({kEnqueued, 3, *seq});
  auto lease = (*q)->Head();
  if (!lease || lease->Fail(base::Error::New("boom"))) std::_Exit(2);
  tell({kFailed, 0, 1});
  lease = (*q)->Head();
  if (!lease || lease->Ack()) std::_Exit(2);
  tell({kAcked, 0, 1});
  if (auto seq = (*q)->Enqueue("four", {.Kind = Kind::kRaw})) tell({kEnqueued, 4, *seq});
}

// The body of the child's i-th item: its number, then a pattern, of a
// length that varies up to 1 MiB so that kills land inside writes.
std::string bodyFor(int64_t i) {
  size_t n = 16 + static_cast<size_t>((i * 7919) % (1 << 20));
  std::string b(n, '\0');
  for (size_t k = 0; k < n; k++)
    b[k] = static_cast<char>((i * 31 + static_cast<int64_t>(k)) & 0xff);
  std::string tag = std::to_string(i) + ";";
  b.replace(0, tag.size(), tag);
  return b;
}

// The child of KilledDuringALoopOfOperations enqueues item after item and
// after every third takes the head: acknowledges it when its number is
// even, fails it when odd; until it is killed.
void doLoop(const std::string& dir, Teller& tell) {
  auto q = Queue::Open(dir);
  if (!q) std::_Exit(2);
  for (int64_t i = 1;; i++) {
    auto seq = (*q)->Enqueue(bodyFor(i), {.Kind = Kind::kRaw, .ReportKey = std::to_string(i)});
    if (!seq) std::_Exit(2);
    tell({kEnqueued, i, *seq});
    if (i % 3 != 0) continue;
    auto lease = (*q)->Head();
    if (!lease) std::_Exit(2);
    int64_t s = lease->Item.Seq;
    if (s % 2 == 0) {
      if (lease->Ack()) std::_Exit(2);
      tell({kAcked, 0, s});
    } else {
      if (lease->Fail(base::Error::New("offline"))) std::_Exit(2);
      tell({kFailed, 0, s});
    }
  }
}

// A child's job: a row of kSteps, or the busy loop, on the queue in `Dir`,
// its records told into the file `Records`.
struct Job {
  int Step = -1;  // -1: the busy loop
  std::string Dir;
  std::string Records;
};

[[noreturn]] void runJob(const Job& job) {
  Teller tell(job.Records);
  tell({kStarted, platform::SelfPid(), 0});
  if (job.Step < 0) {
    doLoop(job.Dir, tell);
  } else {
    doSteps(job.Dir, kSteps[job.Step], tell);
  }
  std::_Exit(0);
}

#ifdef _WIN32
constexpr const char* kJobVariable = "QV_QUEUE_CRASH_CHILD";

// A job as "<step>|<dir>|<records>" ('|' is in no Windows path), and back.
std::string encode(const Job& job) {
  return std::to_string(job.Step) + "|" + job.Dir + "|" + job.Records;
}
Job decode(const std::string& text) {
  size_t a = text.find('|'), b = text.find('|', a + 1);
  return {.Step = std::stoi(text.substr(0, a)),
          .Dir = text.substr(a + 1, b - a - 1),
          .Records = text.substr(b + 1)};
}

// The child's side on Windows: runChild runs this program again with only
// this case and the job in its environment. Not a test of its own.
TEST(CrashChild, DISABLED_Run) {
  const char* job = std::getenv(kJobVariable);
  if (job == nullptr || *job == '\0') GTEST_SKIP() << "run only as the crash tests' child";
  runJob(decode(job));
}
#endif

// How a child ended and what it told.
struct ChildResult {
  std::vector<Record> records;
  bool killed = false;  // it was killed, by itself or by the parent
  bool exited = false;  // it ran its job to the end
  std::string status;   // how it ended, for messages
};

// Runs `job` in a child process and waits for its end; with `killAfter`,
// the parent kills it that long after it has started.
ChildResult runChild(const Job& job, std::optional<std::chrono::microseconds> killAfter = {}) {
  std::error_code ec;
  std::filesystem::remove(job.Records, ec);
  ChildResult out;
#ifdef _WIN32
  auto self = platform::SelfExecutable();
  if (!self) {
    out.status = self.error().Message();
    return out;
  }
  _putenv_s(kJobVariable, encode(job).c_str());
  auto ran = std::async(std::launch::async, [&] {
    return platform::RunHidden(
        *self, {"--gtest_also_run_disabled_tests", "--gtest_filter=CrashChild.DISABLED_Run"});
  });
  auto ended = [&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
#else
  pid_t child = fork();
  if (child == 0) runJob(job);
  int status = 0;
  bool reaped = false;
  auto ended = [&] {
    reaped = waitpid(child, &status, WNOHANG) == child;
    return reaped;
  };
#endif
  if (killAfter) {
    // Timed from the child's first record: starting a process can take a
    // while, under Wine above all.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended() && std::chrono::steady_clock::now() < until) {
      std::vector<Record> told = readRecords(job.Records);
      if (!told.empty()) {
        std::this_thread::sleep_for(*killAfter);
        EXPECT_FALSE(platform::KillProcess(static_cast<uint32_t>(told[0].i)));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
#ifdef _WIN32
  auto code = ran.get();
  _putenv_s(kJobVariable, "");
  if (!code) {
    out.status = code.error().Message();
  } else {
    out.killed = *code == 1;  // TerminateProcess's exit code, as KillProcess ends a process
    out.exited = *code == 0;
    out.status = "exit code " + std::to_string(*code);
  }
#else
  if (!reaped) waitpid(child, &status, 0);
  out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.status = "status " + std::to_string(status);
#endif
  out.records = readRecords(job.Records);
  return out;
}

// The items a reopened queue serves, as "seq:body:attempts" words, drained.
std::string drain(Queue& q) {
  std::string out;
  for (;;) {
    auto lease = q.Head();
    if (!lease) {
      if (!lease.error().Is(ErrEmpty)) out += " error: " + lease.error().Message();
      return out;
    }
    if (!out.empty()) out += " ";
    out += std::to_string(lease->Item.Seq) + ":" + lease->Body + ":" +
           std::to_string(lease->Item.Attempts);
    if (base::Error err = lease->Ack()) return out + " ack error: " + err.Message();
  }
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tempDir("queue-crash");
    records_ = dir_ + "-records";
  }
  void TearDown() override {
    testing::RemoveTestDir(dir_);
    testing::RemoveTestDir(records_);
  }
  std::string dir_;
  std::string records_;  // the child's records, beside its queue
};

TEST_F(CrashTest, KilledAtEachStep) {
  for (int step = 0; step < static_cast<int>(std::size(kSteps)); step++) {
    const Step& row = kSteps[step];
    SCOPED_TRACE(row.step);
    testing::RemoveTestDir(dir_);
    {
      auto q = Queue::Open(dir_);
      ASSERT_TRUE(q);
      ASSERT_EQ(*(*q)->Enqueue("one", {.Kind = Kind::kRaw}), 1);
      ASSERT_EQ(*(*q)->Enqueue("two", {.Kind = Kind::kRaw}), 2);
    }
    ChildResult child = runChild({.Step = step, .Dir = dir_, .Records = records_});
    if (*row.file == '\0') {
      ASSERT_TRUE(child.exited) << child.status;
    } else {
      ASSERT_TRUE(child.killed) << child.status;
    }
    auto q = Queue::Open(dir_);
    ASSERT_TRUE(q);
    // Numbering goes on after the highest whole item; a body left without
    // its metadata is simply overwritten.
    auto next = (*q)->Enqueue("new", {.Kind = Kind::kRaw});
    ASSERT_TRUE(next);
    std::string want = std::string(row.want) + " " + std::to_string(*next) + ":new:0";
    EXPECT_EQ(drain(**q), want);
  }
}

TEST_F(CrashTest, KilledDuringALoopOfOperations) {
  std::mt19937 rng(12345);
  int leftoverRounds = 0;
  for (int round = 0; round < 16; round++) {
    SCOPED_TRACE(round);
    testing::RemoveTestDir(dir_);
    ChildResult child = runChild({.Dir = dir_, .Records = records_},
                                 std::chrono::microseconds(2000 + rng() % 60000));
    ASSERT_TRUE(child.killed) << "the child ended early: " << child.status;

    // What the caller was told.
    struct Told {
      int64_t i = 0;
      bool acked = false;
      int fails = 0;
    };
    std::map<int64_t, Told> told;
    int64_t lastSeq = 0;
    for (const Record& r : child.records) {
      if (r.what == kEnqueued) told[r.seq].i = r.i, lastSeq = r.seq;
      if (r.what == kAcked) told[r.seq].acked = true;
      if (r.what == kFailed) told[r.seq].fails++;
    }
    for (const std::string& name : names(dir_)) leftoverRounds += name.starts_with(".q-");

    auto reopened = Queue::Open(dir_);
    ASSERT_TRUE(reopened) << reopened.error().Message();
    Queue& q = **reopened;
    for (const std::string& name : names(dir_)) EXPECT_FALSE(name.starts_with(".q-")) << name;

    std::map<int64_t, bool> served;
    int64_t prev = 0;
    for (;;) {
      auto lease = q.Head();
      if (!lease) {
        ASSERT_TRUE(lease.error().Is(ErrEmpty)) << lease.error().Message();
        break;
      }
      int64_t seq = lease->Item.Seq;
      EXPECT_GT(seq, prev);
      prev = seq;
      served[seq] = true;
      int64_t i = 0;
      ASSERT_EQ(base::TryParseInt(lease->Item.ReportKey, &i), base::NumberStatus::kOk);
      EXPECT_TRUE(lease->Body == bodyFor(i)) << "item " << seq << " is not whole";
      auto it = told.find(seq);
      if (it == told.end()) {
        // Written but not yet acknowledged when the child died: only the
        // one Enqueue that was under way.
        EXPECT_EQ(seq, lastSeq + 1);
        EXPECT_EQ(lease->Item.Attempts, 0);
      } else {
        EXPECT_FALSE(it->second.acked) << "acknowledged item " << seq << " came back";
        EXPECT_EQ(it->second.i, i);
        EXPECT_GE(lease->Item.Attempts, it->second.fails);
        EXPECT_LE(lease->Item.Attempts, it->second.fails + 1);
      }
      ASSERT_FALSE(lease->Ack());
    }
    for (const auto& [seq, t] : told) {
      // An unacknowledged item is lost only if its ack was under way.
      if (!t.acked && !served.count(seq)) {
        EXPECT_EQ(seq % 2, 0) << "item " << seq << " was lost";
      }
    }
  }
  RecordProperty("rounds_with_leftover_temporary_files", leftoverRounds);
}

#ifndef _WIN32
// Writes that fail for want of space (a file-size limit in a child process,
// with SIGXFSZ ignored so that write returns EFBIG) leave the queue as it
// was.
TEST_F(CrashTest, AWriteThatFailsLeavesTheQueueAsItWas) {
  {
    auto q = Queue::Open(dir_);
    ASSERT_TRUE(q);
    ASSERT_EQ(*(*q)->Enqueue("one", {.Kind = Kind::kRaw}), 1);
  }
  const std::string before = slurp(dir_ + "/" + metaName(1));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string problems;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) problems += what + "\n";
    };
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64 << 10, 64 << 10};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto q = Queue::Open(dir_);
    check(bool(q), "open");
    if (q) {
      auto files = [&] { return names(dir_); };
      const auto start = files();
      // The body does not fit.
      auto big = (*q)->Enqueue(std::string(100 << 10, 'x'), {.Kind = Kind::kRaw});
      check(!big, "big body accepted");
      if (!big) {
        check(big.error().Message().starts_with("write " + dir_ + "/.q-"), big.error().Message());
        check(big.error().Message().ends_with(": File too large"), big.error().Message());
      }
      check(files() == start, "files left after a failed body");
      // The body fits, its metadata does not: the body is taken back.
      auto meta =
          (*q)->Enqueue("small", {.Kind = Kind::kRaw, .ReportKey = std::string(100 << 10, 'k')});
      check(!meta, "big metadata accepted");
      check(files() == start, "files left after failed metadata");
      // No number was used up.
      auto ok = (*q)->Enqueue("two", {.Kind = Kind::kRaw});
      check(ok && *ok == 2, "the next item is not 2");
      // A failed attempt whose metadata cannot be rewritten keeps the file.
      auto lease = (*q)->Head();
      check(lease && lease->Item.Seq == 1, "head");
      if (lease) {
        base::Error err = lease->Fail(base::Error::New(std::string(100 << 10, 'e')));
        check(bool(err) && err.Message().ends_with(": File too large"), "fail: " + err.Message());
      }
      check(slurp(dir_ + "/" + metaName(1)) == before, "metadata changed by a failed Fail");
      auto again = (*q)->Head();  // the lease is over all the same
      check(again && again->Item.Seq == 1 && again->Item.Attempts == 0, "head after fail");
      auto len = (*q)->Len();
      check(len && *len == 2, "len");
    }
    if (write(fds[1], problems.data(), problems.size()) < 0) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  std::string problems;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    problems.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(problems, "");
}

#endif  // !_WIN32

TEST_F(CrashTest, AFileWhereAFolderShouldBe) {
  spit(dir_ + "/plain", "x");
  auto under = Queue::Open(dir_ + "/plain/queue");
  ASSERT_FALSE(under);
#ifdef _WIN32
  EXPECT_EQ(under.error().Message(),
            "create the queue directory: mkdir " + dir_ + "/plain: The directory name is invalid.");
#else
  EXPECT_EQ(under.error().Message(),
            "create the queue directory: mkdir " + dir_ + "/plain: Not a directory");
#endif

  // The queue folder replaced by a file while the queue is open.
  auto q = Queue::Open(dir_ + "/q");
  ASSERT_TRUE(q);
  ASSERT_EQ(*(*q)->Enqueue("one", {.Kind = Kind::kRaw}), 1);
  ASSERT_EQ(std::rename((dir_ + "/q").c_str(), (dir_ + "/q-away").c_str()), 0);
  spit(dir_ + "/q", "not a folder");
  auto seq = (*q)->Enqueue("two", {.Kind = Kind::kRaw});
  ASSERT_FALSE(seq);
  auto head = (*q)->Head();
  ASSERT_FALSE(head);
#ifdef _WIN32
  // The temporary file's path through the file (a Windows folder path
  // would not make a regular expression).
  EXPECT_THAT(seq.error().Message(),
              AllOf(StartsWith("open " + dir_ + "/q\\.q-"),
                    EndsWith(": The system cannot find the path specified.")));
  EXPECT_THAT(head.error().Message(),
              StartsWith("read the queue directory: open " + dir_ + "/q: "));
  EXPECT_NE(head.error().As<platform::WindowsCode>(), nullptr) << head.error().Message();
#else
  EXPECT_THAT(seq.error().Message(),
              MatchesRegex("open " + dir_ + "/q/\\.q-[0-9]+: Not a directory"));
  EXPECT_EQ(head.error().Message(),
            "read the queue directory: open " + dir_ + "/q: Not a directory");
#endif
  EXPECT_EQ((*q)->Len().error().Message(), head.error().Message());

  // Put back: nothing was lost and numbering goes on.
  ASSERT_EQ(std::remove((dir_ + "/q").c_str()), 0);
  ASSERT_EQ(std::rename((dir_ + "/q-away").c_str(), (dir_ + "/q").c_str()), 0);
  EXPECT_EQ(*(*q)->Enqueue("two", {.Kind = Kind::kRaw}), 2);
  EXPECT_EQ(drain(**q), "1:one:0 2:two:0");
}

}  // namespace
}  // namespace qv::queue
