#include "companion/internal/queue/queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include <cstdio>
#include <set>
#include <thread>

#include "companion/internal/queue/queue_test_util.h"
#include "companion/platform/fileid/pathname.h"
#include "testing/fakefs/fakefs.h"

namespace qv::queue {
namespace {

using namespace testutil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const base::Time kNow = base::Time::FromCivil(2024, 7, 28, 14, 36, 49, 528000000, -240);

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tempDir("queue");
    dir_ = root_ + "/a/queue";
  }
  void TearDown() override { testing::RemoveTestDir(root_); }

  std::unique_ptr<Queue> open() {
    Options o;
    o.Now = [] { return kNow; };
    o.Log = logging::Logger(sink_);
    auto q = Queue::Open(dir_, std::move(o));
    EXPECT_TRUE(q) << q.error().Message();
    return q ? std::move(*q) : nullptr;
  }
  int64_t enqueue(Queue& q, std::string body, Kind kind = Kind::kRaw) {
    auto seq = q.Enqueue(body, {.Kind = kind, .ReportKey = "r1"});
    EXPECT_TRUE(seq) << seq.error().Message();
    return seq ? *seq : -1;
  }
  std::string path(const std::string& name) { return platform::JoinPath(dir_, name); }

  std::string root_, dir_;
  std::shared_ptr<logging::MemorySink> sink_ = std::make_shared<logging::MemorySink>();
};

TEST_F(QueueTest, AnItemIsTwoFilesNamedByItsNumber) {
  auto q = open();
  EXPECT_EQ(testing::ModeOf(dir_), testing::kOwnerOnlyDir);

  Item in{.Kind = Kind::kRaw,
          .ReportKey = "20240728-183649-1a2b3c4d",
          .Offset = 4194304,
          .SHA256 = "ab12"};
  ASSERT_EQ(*q->Enqueue(std::string("\0body\xff", 6), in), 1);
  EXPECT_THAT(names(dir_), ElementsAre(bodyName(1), metaName(1)));
  EXPECT_EQ(bodyName(1), "00000000000000000001.bin");
  EXPECT_EQ(slurp(path(metaName(1))),
            "{\"seq\":1,\"kind\":\"raw\",\"report_key\":\"20240728-183649-1a2b3c4d\","
            "\"offset\":4194304,\"sha256\":\"ab12\",\"attempts\":0,"
            "\"enqueued_at\":\"2024-07-28T18:36:49.528Z\"}\n");
  EXPECT_EQ(slurp(path(bodyName(1))), std::string("\0body\xff", 6));
  for (const std::string& name : names(dir_)) {
    EXPECT_EQ(testing::ModeOf(path(name)), testing::kOwnerOnlyFile) << name;
  }

  auto lease = q->Head();
  ASSERT_TRUE(lease);
  Item want = in;
  want.Seq = 1;
  want.EnqueuedAt = kNow.UTC();
  EXPECT_EQ(lease->Item, want);  // FightIndex 0 was left out and reads back 0
  EXPECT_EQ(lease->Body, std::string("\0body\xff", 6));
}

TEST_F(QueueTest, ItemRoundTripsEveryField) {
  Item full{.Seq = 7,
            .Kind = Kind::kFight,
            .ReportKey = "k",
            .FightIndex = 3,
            .Offset = 9,
            .SHA256 = "ff",
            .ContentType = "multipart/form-data; boundary=x",
            .Attempts = 2,
            .LastError = "api: 503 \"down\"\n",
            .EnqueuedAt = base::Time::FromUnix(1722191809, 123456789)};
  auto back = ParseItem(MarshalItem(full));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, full);
}

// A kind this program does not know (a newer version's) is kept as read, so
// rewriting the item after a failed attempt stores the same text.
TEST_F(QueueTest, ItemKeepsAnUnknownKindAsRead) {
  for (const char* kind : {"snapshot", "", "RAW"}) {
    SCOPED_TRACE(kind);
    std::string text = std::string("{\"seq\":3,\"kind\":\"") + kind +
                       "\",\"report_key\":\"k\",\"attempts\":0,"
                       "\"enqueued_at\":\"2024-07-28T18:36:49.528Z\"}\n";
    auto item = ParseItem(text);
    ASSERT_TRUE(item) << item.error().Message();
    EXPECT_EQ(item->Kind, Kind::kUnknown);
    EXPECT_EQ(KindText(*item), kind);
    EXPECT_EQ(MarshalItem(*item), text);
  }
  for (Kind kind : {Kind::kRaw, Kind::kFight, Kind::kComplete}) {
    EXPECT_EQ(KindNamed(KindName(kind)), kind);
  }
}

TEST_F(QueueTest, NumberingGoesOnAfterTheHighestItem) {
  (void)platform::MakeDir(root_, 0700);
  {
    auto q = open();  // creates the folder
  }
  for (int64_t seq : {41, 42}) {
    Item item{.Seq = seq, .Kind = Kind::kRaw, .EnqueuedAt = kNow};
    spit(path(metaName(seq)), MarshalItem(item));
    spit(path(bodyName(seq)), "b");
  }
  auto q = open();
  EXPECT_EQ(enqueue(*q, "x"), 43);
  for (int64_t want : {41, 42, 43}) {
    auto lease = q->Head();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->Item.Seq, want);
    ASSERT_FALSE(lease->Ack());
  }
  EXPECT_TRUE(q->Head().error().Is(ErrEmpty));
  q = open();
  EXPECT_EQ(enqueue(*q, "x"), 1);
}

TEST_F(QueueTest, OneLeaseAtATime) {
  auto q = open();
  enqueue(*q, "one", Kind::kRaw);
  enqueue(*q, "two", Kind::kFight);
  enqueue(*q, "three", Kind::kFight);

  auto lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Item.Seq, 1);
  auto again = q->Head();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrEmpty));
  EXPECT_EQ(again.error().Message(), "queue: empty");
  EXPECT_EQ(q->Peek()->Seq, 1);  // Peek ignores the lease
  EXPECT_EQ(*q->Len(), 3);       // the leased item counts
  EXPECT_EQ(*q->Waiting(Kind::kFight), 2);
  EXPECT_EQ(enqueue(*q, "four"), 4);  // enqueueing goes on

  // A failed attempt keeps the item at the head with its count and cause.
  ASSERT_FALSE(lease->Fail(base::Error::New("api: 503 unavailable")));
  EXPECT_EQ(slurp(path(metaName(1))),
            "{\"seq\":1,\"kind\":\"raw\",\"report_key\":\"r1\",\"attempts\":1,"
            "\"last_error\":\"api: 503 unavailable\","
            "\"enqueued_at\":\"2024-07-28T18:36:49.528Z\"}\n");
  lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Item.Seq, 1);
  EXPECT_EQ(lease->Body, "one");
  // Without a cause the last error stays.
  ASSERT_FALSE(lease->Fail());
  lease = q->Head();
  EXPECT_EQ(lease->Item.Attempts, 2);
  EXPECT_EQ(lease->Item.LastError, "api: 503 unavailable");

  ASSERT_FALSE(lease->Ack());
  EXPECT_EQ(lease->Ack(), ErrLeaseEnded);  // a second end changes nothing
  EXPECT_EQ(lease->Fail(), ErrLeaseEnded);
  lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Item.Seq, 2);
  ASSERT_FALSE(lease->Drop());
  EXPECT_THAT(names(dir_), ElementsAre(bodyName(3), metaName(3), bodyName(4), metaName(4)));
}

// A caller that returns early (or whose upload is cancelled) drops its
// lease: the item is at the head again, its attempts unchanged.
TEST_F(QueueTest, ADroppedLeaseReleasesTheItemWithoutCountingAnAttempt) {
  auto q = open();
  enqueue(*q, "one");
  {
    auto lease = q->Head();
    ASSERT_TRUE(lease);
    EXPECT_TRUE(q->Head().error().Is(ErrEmpty));
  }
  auto lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Item.Attempts, 0);
  Lease moved = std::move(*lease);
  EXPECT_FALSE(lease->active());
  EXPECT_TRUE(moved.active());
  EXPECT_TRUE(q->Head().error().Is(ErrEmpty));  // the move did not release it
  moved.Release();
  EXPECT_EQ(moved.Ack(), ErrLeaseEnded);
  auto again = q->Head();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Item.Attempts, 0);
  EXPECT_EQ(again->Body, "one");
  moved = std::move(*again);  // assigning over an ended lease changes nothing
  ASSERT_FALSE(moved.Ack());
  EXPECT_TRUE(q->Head().error().Is(ErrEmpty));
  EXPECT_EQ(*q->Len(), 0);
}

TEST_F(QueueTest, AnItemWithoutItsBodyIsDropped) {
  auto q = open();
  enqueue(*q, "one");
  enqueue(*q, "two");
  std::remove(path(bodyName(1)).c_str());
  auto lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Item.Seq, 2);
  EXPECT_THAT(names(dir_), ElementsAre(bodyName(2), metaName(2)));
}

TEST_F(QueueTest, AckOfFilesDeletedByHandIsNoError) {
  auto q = open();
  enqueue(*q, "one");
  auto lease = q->Head();
  ASSERT_TRUE(lease);
  std::remove(path(bodyName(1)).c_str());
  std::remove(path(metaName(1)).c_str());
  EXPECT_FALSE(lease->Ack());
  EXPECT_TRUE(q->Head().error().Is(ErrEmpty));
}

// A metadata file that reads but does not parse used to stop every upload
// behind it for good. Now the item is moved aside, whole, and the next one
// is served.
TEST_F(QueueTest, ACorruptItemIsMovedAsideAndTheNextServed) {
  const char* bad[] = {
      "{\"seq\":1,\"kind\":\"raw\",",   "", "not json", "[1,2]", "{\"seq\":\"one\"}",
      "{\"enqueued_at\":\"yesterday\"}"};
  for (const char* content : bad) {
    SCOPED_TRACE(content);
    testing::RemoveTestDir(dir_);
    sink_ = std::make_shared<logging::MemorySink>();
    auto q = open();
    enqueue(*q, "body one");
    enqueue(*q, "body two", Kind::kFight);
    spit(path(metaName(1)), content);

    EXPECT_TRUE(q->Peek().error().Is(ErrEmpty));
    EXPECT_EQ(*q->Len(), 2);
    EXPECT_EQ(*q->Waiting(Kind::kRaw), 0);

    auto lease = q->Head();
    ASSERT_TRUE(lease) << lease.error().Message();
    EXPECT_EQ(lease->Item.Seq, 2);
    EXPECT_EQ(*q->Len(), 1);

    // Nothing deleted: both files kept, under one shared ignored suffix.
    std::vector<std::string> files = names(dir_);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_THAT(files[0], StartsWith(bodyName(1) + ".corrupt-"));
    EXPECT_THAT(files[1], StartsWith(metaName(1) + ".corrupt-"));
    EXPECT_EQ(files[0].substr(files[0].size() - 8), files[1].substr(files[1].size() - 8));
    EXPECT_EQ(slurp(path(files[0])), "body one");
    EXPECT_EQ(slurp(path(files[1])), content);

    std::vector<std::string> lines = sink_->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("\"level\":\"ERROR\""));
    EXPECT_THAT(lines[0], HasSubstr("\"component\":\"queue\""));
    EXPECT_THAT(lines[0], HasSubstr("\"seq\":1"));
    EXPECT_THAT(lines[0], HasSubstr("parse queue item 1: json"));

    // Still ignored after a restart.
    ASSERT_FALSE(lease->Ack());
    q = open();
    EXPECT_EQ(*q->Len(), 0);
  }
}

TEST_F(QueueTest, ALeaseActsOnTheFilesItWasReadFrom) {
  auto q = open();
  enqueue(*q, "one");
  enqueue(*q, "two");
  // Item 2's metadata claims to be item 1.
  spit(path(metaName(2)), MarshalItem({.Seq = 1, .Kind = Kind::kRaw, .EnqueuedAt = kNow}));
  auto lease = q->Head();
  ASSERT_TRUE(lease);
  ASSERT_FALSE(lease->Ack());  // item 1 is done
  lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Body, "two");
  ASSERT_FALSE(lease->Fail(base::Error::New("later")));
  EXPECT_THAT(slurp(path(metaName(2))), HasSubstr("\"seq\":2,"));
  lease = q->Head();
  ASSERT_TRUE(lease);
  ASSERT_FALSE(lease->Ack());
  EXPECT_THAT(names(dir_), ElementsAre());
}

TEST_F(QueueTest, AnUnreadableItemStaysAtTheHead) {
  auto q = open();
  enqueue(*q, "one");
  enqueue(*q, "two");
  // A folder where the metadata file should be: listed, but not readable.
  std::remove(path(metaName(1)).c_str());
  ASSERT_FALSE(platform::MakeDir(path(metaName(1)), 0700));
  for (int i = 0; i < 2; i++) {
    auto lease = q->Head();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().Message(),
              "read queue item 1: open " + path(metaName(1)) + ": not a regular file");
  }
  EXPECT_TRUE(q->Peek().error().Is(ErrEmpty));
  EXPECT_EQ(*q->Len(), 2);
#ifndef _WIN32
  // A FIFO in its place must not make the queue wait (under its lock) for
  // a writer that never comes (Windows keeps no FIFOs among files).
  std::filesystem::remove(path(metaName(1)));
  ASSERT_EQ(mkfifo(path(metaName(1)).c_str(), 0600), 0);
  EXPECT_TRUE(q->Head().error().Is(platform::ErrNotRegular));
  EXPECT_TRUE(q->Peek().error().Is(ErrEmpty));
  EXPECT_EQ(*q->Waiting(Kind::kRaw), 1);
#endif
  // Readable again: served in order.
  std::filesystem::remove(path(metaName(1)));
  spit(path(metaName(1)), MarshalItem({.Seq = 1, .Kind = Kind::kRaw, .EnqueuedAt = kNow}));
  EXPECT_EQ(q->Head()->Item.Seq, 1);
}

TEST_F(QueueTest, OnlyNumberedMetadataFilesAreItems) {
  auto q = open();
  enqueue(*q, "one");
  // Names the queue never writes: other numbers for item 1 would lease
  // it twice or count it several times; numbers near the 64-bit limit
  // would make numbering overflow or stick.
  const char* junk[] = {"notes.txt",
                        "abc.json",
                        "00000000000000000005.bin",
                        "-.json",
                        "00000000000000000009.json.corrupt-00000000",
                        "99999999999999999999.json",
                        "-1.json",
                        "+1.json",
                        "001.json",
                        "1.json",
                        "00000000000000000000.json",
                        "09223372036854775807.json",
                        "01000000000000000000.json",
                        "+0000000000000000001.json",
                        " 0000000000000000001.json",
                        "0000000000000000001 .json"};
  for (const char* name : junk) {
    std::string body = std::string(name).substr(0, std::string(name).find('.')) + ".bin";
    spit(path(name), MarshalItem({.Seq = 1, .Kind = Kind::kRaw, .EnqueuedAt = kNow}));
    spit(path(body), "b");
  }
  spit(path(".q-123456"), "half a body");
  EXPECT_EQ(*q->Len(), 1);
  EXPECT_EQ(*q->Waiting(Kind::kRaw), 1);
  EXPECT_EQ(q->Peek()->Seq, 1);
  // A leftover temporary file is removed when the queue opens; the rest stay.
  q = open();
  std::vector<std::string> files = names(dir_);
  EXPECT_EQ(std::count(files.begin(), files.end(), ".q-123456"), 0);
  EXPECT_EQ(enqueue(*q, "two"), 2);
  auto lease = q->Head();
  ASSERT_TRUE(lease);
  ASSERT_FALSE(lease->Ack());
  lease = q->Head();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->Body, "two");
  ASSERT_FALSE(lease->Ack());
  EXPECT_TRUE(q->Head().error().Is(ErrEmpty));
}

TEST_F(QueueTest, ConcurrentWritersAndADrainLoseNothing) {
  auto q = open();
  constexpr int kWriters = 4, kEach = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&q, w] {
      for (int i = 0; i < kEach; i++) {
        auto seq = q->Enqueue(std::to_string(w * 1000 + i), {.Kind = Kind::kRaw});
        ASSERT_TRUE(seq) << seq.error().Message();
      }
    });
  }
  std::set<std::string> seen;
  int64_t lastSeq = 0;
  while (seen.size() < kWriters * kEach) {
    auto lease = q->Head();
    if (!lease) {
      ASSERT_TRUE(lease.error().Is(ErrEmpty)) << lease.error().Message();
      std::this_thread::yield();
      continue;
    }
    EXPECT_GT(lease->Item.Seq, lastSeq);
    lastSeq = lease->Item.Seq;
    EXPECT_TRUE(seen.insert(lease->Body).second) << lease->Body;
    ASSERT_FALSE(lease->Ack());
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(*q->Len(), 0);
}

// Failed writes on a fake disk: the item is either whole or absent, and
// no number is used up by a failure.
TEST(QueueFakeDiskTest, AFailedWriteLeavesNoItemAndUsesNoNumber) {
  fakefs::FakeFileSystem fs;
  auto q = Queue::Open("/home/queue", {.FS = &fs});
  ASSERT_TRUE(q) << q.error().Message();
  base::Error full = fakefs::NoSpace("/home/queue/.q-1");
  fs.FailNth(fakefs::Op::kWrite, 2, full);  // the metadata of the first item
  auto seq = (*q)->Enqueue("one", {.Kind = Kind::kRaw});
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error(), full);
  EXPECT_EQ(*fs.ListDir("/home/queue"), std::vector<std::string>{});
  fs.FailNth(fakefs::Op::kSync, 1, base::Error::New("sync failed"));
  EXPECT_FALSE((*q)->Enqueue("one", {.Kind = Kind::kRaw}));
  EXPECT_EQ(*(*q)->Enqueue("one", {.Kind = Kind::kRaw}), 1);

  // A failed attempt that cannot be recorded keeps the item as it was.
  auto lease = (*q)->Head();
  ASSERT_TRUE(lease);
  fs.FailNth(fakefs::Op::kRename, 1, base::Error::New("rename failed"));
  EXPECT_EQ(lease->Fail(base::Error::New("offline")).Message(), "rename failed");
  EXPECT_EQ((*q)->Head()->Item.Attempts, 0);

  fs.SetCapacity(0);
  auto none = (*q)->Enqueue("two", {.Kind = Kind::kRaw});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().As<platform::Errno>()->Code, ENOSPC);
}

}  // namespace
}  // namespace qv::queue
