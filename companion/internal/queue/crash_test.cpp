// The queue under crashes and failing writes. Crashes are real: a child
// process works on the queue and is killed with SIGKILL, at a chosen step
// or at a random moment of a busy loop; the parent then opens the queue
// again and checks that everything acknowledged to the caller is there,
// whole and in order, and that nothing half-written is served.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "base/numbers.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/queue/queue_test_util.h"
#include "testing/fakefs/fakefs.h"

namespace qv::queue {
namespace {

using namespace testutil;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// What the child tells the parent, one record per call that returned.
struct Record {
  int32_t what;  // kEnqueued, kAcked, kFailed
  int64_t i;     // the body's number (kEnqueued)
  int64_t seq;
};
constexpr int32_t kEnqueued = 1, kAcked = 2, kFailed = 3;

void tell(int fd, Record r) {
  if (write(fd, &r, sizeof r) != sizeof r) _exit(3);
}

std::vector<Record> readAll(int fd) {
  std::vector<Record> out;
  Record r;
  while (read(fd, &r, sizeof r) == sizeof r) out.push_back(r);
  return out;
}

// Runs `child` in a forked process whose records go to the returned list;
// `kill`, when set, is how long the parent waits before killing it.
struct ChildResult {
  std::vector<Record> records;
  int status = 0;
};
ChildResult runChild(const std::function<void(int fd)>& child, int killAfterMicros = -1) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  if (killAfterMicros >= 0) {
    usleep(static_cast<useconds_t>(killAfterMicros));
    kill(pid, SIGKILL);
  }
  ChildResult out;
  out.records = readAll(fds[0]);
  close(fds[0]);
  waitpid(pid, &out.status, 0);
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
  void SetUp() override { dir_ = tempDir("queue-crash"); }
  void TearDown() override { removeAll(dir_); }
  std::string dir_;
};

TEST_F(CrashTest, KilledAtEachStep) {
  // The child enqueues item 3, fails item 1 once, acknowledges it and
  // enqueues item 4; it dies right after the step named by an operation
  // and its file.
  struct Row {
    const char* step;  // what the child has just done
    fakefs::Op op;
    const char* file;  // empty: the child is never killed
    const char* want;  // what the reopened queue serves
  };
  const Row rows[] = {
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    removeAll(dir_);
    {
      auto q = Queue::Open(dir_);
      ASSERT_TRUE(q);
      ASSERT_EQ(*(*q)->Enqueue("one", {.Kind = Kind::kRaw}), 1);
      ASSERT_EQ(*(*q)->Enqueue("two", {.Kind = Kind::kRaw}), 2);
    }
    std::string step = row.step;
    std::string killAt = dir_ + "/" + row.file;
    ChildResult child = runChild([&](int fd) {
      fakefs::Observed fs(platform::SystemFileSystem(),
                          [&](fakefs::Op op, const std::string& path) {
                            if (op == row.op && path == killAt) raise(SIGKILL);
                          });
      auto q = Queue::Open(dir_, {.FS = &fs});
      if (!q) _exit(2);
      if (auto seq = (*q)->Enqueue("three", {.Kind = Kind::kRaw})) tell(fd, {kEnqueued, 3, *seq});
      auto lease = (*q)->Head();
      if (!lease || lease->Fail(base::Error::New("boom"))) _exit(2);
      tell(fd, {kFailed, 0, 1});
      lease = (*q)->Head();
      if (!lease || lease->Ack()) _exit(2);
      tell(fd, {kAcked, 0, 1});
      if (auto seq = (*q)->Enqueue("four", {.Kind = Kind::kRaw})) tell(fd, {kEnqueued, 4, *seq});
    });
    if (step.empty()) {
      ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
          << "status " << child.status;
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

TEST_F(CrashTest, KilledDuringALoopOfOperations) {
  std::mt19937 rng(12345);
  int leftoverRounds = 0;
  for (int round = 0; round < 16; round++) {
    SCOPED_TRACE(round);
    removeAll(dir_);
    ChildResult child = runChild(
        [&](int fd) {
          auto q = Queue::Open(dir_);
          if (!q) _exit(2);
          for (int64_t i = 1;; i++) {
            auto seq =
                (*q)->Enqueue(bodyFor(i), {.Kind = Kind::kRaw, .ReportKey = std::to_string(i)});
            if (!seq) _exit(2);
            tell(fd, {kEnqueued, i, *seq});
            if (i % 3 != 0) continue;
            auto lease = (*q)->Head();
            if (!lease) _exit(2);
            int64_t s = lease->Item.Seq;
            if (s % 2 == 0) {
              if (lease->Ack()) _exit(2);
              tell(fd, {kAcked, 0, s});
            } else {
              if (lease->Fail(base::Error::New("offline"))) _exit(2);
              tell(fd, {kFailed, 0, s});
            }
          }
        },
        static_cast<int>(2000 + rng() % 60000));
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "the child ended early: " << child.status;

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

TEST_F(CrashTest, AFileWhereAFolderShouldBe) {
  spit(dir_ + "/plain", "x");
  auto under = Queue::Open(dir_ + "/plain/queue");
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().Message(),
            "create the queue directory: mkdir " + dir_ + "/plain: Not a directory");

  // The queue folder replaced by a file while the queue is open.
  auto q = Queue::Open(dir_ + "/q");
  ASSERT_TRUE(q);
  ASSERT_EQ(*(*q)->Enqueue("one", {.Kind = Kind::kRaw}), 1);
  ASSERT_EQ(std::rename((dir_ + "/q").c_str(), (dir_ + "/q-away").c_str()), 0);
  spit(dir_ + "/q", "not a folder");
  auto seq = (*q)->Enqueue("two", {.Kind = Kind::kRaw});
  ASSERT_FALSE(seq);
  EXPECT_THAT(seq.error().Message(),
              MatchesRegex("open " + dir_ + "/q/\\.q-[0-9]+: Not a directory"));
  auto head = (*q)->Head();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().Message(),
            "read the queue directory: open " + dir_ + "/q: Not a directory");
  EXPECT_EQ((*q)->Len().error().Message(), head.error().Message());

  // Put back: nothing was lost and numbering goes on.
  ASSERT_EQ(unlink((dir_ + "/q").c_str()), 0);
  ASSERT_EQ(std::rename((dir_ + "/q-away").c_str(), (dir_ + "/q").c_str()), 0);
  EXPECT_EQ(*(*q)->Enqueue("two", {.Kind = Kind::kRaw}), 2);
  EXPECT_EQ(drain(**q), "1:one:0 2:two:0");
}

}  // namespace
}  // namespace qv::queue
