// Throughput of the upload queue: enqueue N items of a given size, then
// drain them (Head, Ack) in order, and time Len and Waiting on the full
// queue (the status asks for them every two seconds).
//
//   queue_bench [count size-in-bytes]...   default: 10000 1024  500 4194304
//
// Prints one line per phase: items, megabytes, seconds, items/s and MB/s.
// Runs in a fresh folder under $TMPDIR (or /tmp), removed afterwards.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "companion/internal/queue/queue.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void line(const char* phase, int64_t n, int64_t size, double secs) {
  double mb = static_cast<double>(n) * static_cast<double>(size) / 1e6;
  std::printf("%-8s %7lld items of %8lld B  %9.1f MB  %8.3f s  %9.0f items/s  %8.1f MB/s\n", phase,
              static_cast<long long>(n), static_cast<long long>(size), mb, secs,
              static_cast<double>(n) / secs, mb / secs);
}

int run(const std::string& root, int64_t count, int64_t size) {
  std::string dir = root + "/q-" + std::to_string(size);
  auto q = qv::queue::Queue::Open(dir);
  if (!q) {
    std::fprintf(stderr, "%s\n", q.error().Message().c_str());
    return 1;
  }
  std::string body(static_cast<size_t>(size), 'r');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 131 + 7);

  auto t = Clock::now();
  for (int64_t i = 0; i < count; i++) {
    auto seq =
        (*q)->Enqueue(body, {.Kind = i % 10 == 0 ? qv::queue::Kind::kFight : qv::queue::Kind::kRaw,
                             .ReportKey = "bench"});
    if (!seq) {
      std::fprintf(stderr, "enqueue: %s\n", seq.error().Message().c_str());
      return 1;
    }
  }
  line("enqueue", count, size, since(t));

  t = Clock::now();
  auto len = (*q)->Len();
  double lenSecs = since(t);
  t = Clock::now();
  auto waiting = (*q)->Waiting(qv::queue::Kind::kFight);
  double waitingSecs = since(t);
  std::printf("status   Len = %lld in %.3f ms, Waiting(fight) = %lld in %.3f ms\n",
              static_cast<long long>(len ? *len : -1), lenSecs * 1e3,
              static_cast<long long>(waiting ? *waiting : -1), waitingSecs * 1e3);

  t = Clock::now();
  int64_t drained = 0;
  for (;;) {
    auto lease = (*q)->Head();
    if (!lease) {
      if (!lease.error().Is(qv::queue::ErrEmpty)) {
        std::fprintf(stderr, "head: %s\n", lease.error().Message().c_str());
        return 1;
      }
      break;
    }
    if (qv::base::Error err = lease->Ack()) {
      std::fprintf(stderr, "ack: %s\n", err.Message().c_str());
      return 1;
    }
    drained++;
  }
  line("drain", drained, size, since(t));
  return drained == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int i = 1; i + 1 < argc; i += 2)
    runs.emplace_back(std::atoll(argv[i]), std::atoll(argv[i + 1]));
  if (runs.empty()) runs = {{10000, 1024}, {500, 4 << 20}};
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/queue-bench-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int rc = 0;
  for (auto [count, size] : runs) rc |= run(root, count, size);
  std::system(("rm -rf " + root).c_str());
  return rc;
}
