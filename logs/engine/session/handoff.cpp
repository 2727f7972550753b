// The hand-over of decoded batches to the second stage. The caller and the
// task share one lock, taken once a batch on each side:
//
//   caller: fill -> Send: queue (waits while kQueued wait) -> take a spare
//   task:   take the queue's first -> handle it unlocked, into its call's
//           output -> empty it -> back to the spares under the lock
//
// `sent` and `handled` count batches, so a wait for every line handled is
// `handled == sent`; the task writes into a call's output only while that
// call waits for it. The task ends when told to stop (the session closes
// or goes).
//
// A side that waits is woken only once there is a stretch of work for it:
// the caller, blocked on a full queue, when half of it is free; the task,
// idle, when kWakeAt batches wait (or at the end of a call). Woken for
// every batch, the side that is ahead would sleep and wake once a batch,
// a pair of thread switches each time.
#include "logs/engine/session/internal/handoff.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace qv::session::internal {

struct Handoff::Shared {
  std::shared_ptr<Later> later;
  bool listEvents = false;
  bool packed = false;
  std::mutex mu;
  std::condition_variable toTask;    // a batch queued, or stop
  std::condition_variable toCaller;  // room in the queue, a batch handled, the end
  // The queued batches, a ring of kQueued places from `head`.
  std::array<std::unique_ptr<Batch>, kQueued> queue;
  size_t head = 0;
  size_t queued = 0;
  std::vector<std::unique_ptr<Batch>> spare;  // emptied, for reuse
  uint64_t sent = 0;
  uint64_t handled = 0;
  bool stop = false;
  bool exited = false;
  std::exception_ptr thrown;
  // Who sleeps, and for what.
  bool taskWaits = false;
  enum class Caller : uint8_t { kRuns, kWaitsForRoom, kWaitsForAll } caller = Caller::kRuns;

  void loop();
  void run(Batch& b);
  void check() {
    if (thrown) std::rethrow_exception(thrown);
  }
};

void Handoff::Shared::run(Batch& b) {
  size_t note = 0;
  for (size_t i = 0; i < b.Events.size(); ++i) {
    for (; note < b.Notes.size() && b.Notes[note].first == i; ++note) {
      later->Apply(b.Notes[note].second);
    }
    if (packed) {
      const uint32_t at = i == 0 ? 0 : b.PackedEnds[i - 1];
      const std::string_view record(b.Packed.get() + at, b.PackedEnds[i] - at);
      later->Handle(b.Events[i], b.Marks[i], &record, b.Out);
    } else {
      later->Handle(b.Events[i], b.Marks[i], nullptr, b.Out);
    }
  }
  for (; note < b.Notes.size(); ++note) later->Apply(b.Notes[note].second);
  if (listEvents) {
    std::vector<event::Event>& list = b.Out->Events;
    for (event::Event& ev : b.Events) list.push_back(std::move(ev));
  }
}

void Handoff::Shared::loop() {
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    if (!stop && queued == 0) {
      taskWaits = true;
      toTask.wait(lock, [&] { return stop || queued > 0; });
      taskWaits = false;
    }
    if (stop) break;
    std::unique_ptr<Batch> b = std::move(queue[head]);
    head = (head + 1) % kQueued;
    --queued;
    const bool failed = thrown != nullptr;
    const bool room = caller == Caller::kWaitsForRoom && queued <= kQueued / 2;
    lock.unlock();
    if (room) toCaller.notify_one();
    if (!failed) {
      try {
        run(*b);
      } catch (...) {
        lock.lock();
        thrown = std::current_exception();
        lock.unlock();
      }
    }
    // Emptied by the caller, as it takes the batch again to fill it: the
    // events' references to their blocks are then counted down on the
    // thread that counted them up, whose cache holds the counts.
    b->Out = nullptr;
    lock.lock();
    spare.push_back(std::move(b));
    ++handled;
    if (caller == Caller::kWaitsForAll && (handled == sent || thrown)) toCaller.notify_one();
    if (caller == Caller::kWaitsForRoom && thrown) toCaller.notify_one();
  }
  exited = true;
  // Notified under the lock: once the caller sees `exited`, the task no
  // longer touches what the caller may free.
  toCaller.notify_all();
}

std::unique_ptr<Handoff> Handoff::Start(const GoFunc& go, std::shared_ptr<Later> later,
                                        bool listEvents, bool packed) {
  auto shared = std::make_shared<Shared>();
  shared->later = std::move(later);
  shared->listEvents = listEvents;
  shared->packed = packed;
  // The task lets go of the shared part as it ends, so that what the later
  // stages hold is freed with the session, not when its thread is joined.
  if (!go([shared]() mutable {
        shared->loop();
        shared.reset();
      })) {
    return nullptr;
  }
  return std::unique_ptr<Handoff>(new Handoff(std::move(shared)));
}

namespace {

std::unique_ptr<Handoff::Batch> newBatch(bool packed) {
  auto b = std::make_unique<Handoff::Batch>();
  b->Events.reserve(Handoff::kBatch);
  b->Marks.reserve(Handoff::kBatch);
  if (packed) {
    b->Packed.reset(new char[Handoff::kBatch * event::Events::kMaxPacked]);
    b->PackedEnds.reserve(Handoff::kBatch);
  }
  return b;
}

}  // namespace

Handoff::Handoff(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), filling_(newBatch(shared_->packed)) {}

Handoff::~Handoff() {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.stop = true;
  s.toTask.notify_one();
  s.toCaller.wait(lock, [&] { return s.exited; });
}

void Handoff::Send(Output* out) { send(out, false); }

void Handoff::send(Output* out, bool last) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (!filling_->empty()) {
    filling_->Out = out;
    if (s.queued == kQueued) {
      s.caller = Shared::Caller::kWaitsForRoom;
      s.toCaller.wait(lock, [&] { return s.queued <= kQueued / 2 || s.thrown; });
      s.caller = Shared::Caller::kRuns;
    }
    s.check();
    s.queue[(s.head + s.queued) % kQueued] = std::move(filling_);
    ++s.queued;
    ++s.sent;
    if (!s.spare.empty()) {
      filling_ = std::move(s.spare.back());
      s.spare.pop_back();
    }
  }
  const bool wake = s.taskWaits && s.queued > 0 && (last || s.queued >= kWakeAt);
  lock.unlock();
  if (wake) s.toTask.notify_one();
  if (filling_) {
    filling_->clear();
  } else {
    filling_ = newBatch(s.packed);
  }
}

void Handoff::Settle() noexcept {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.taskWaits && s.queued > 0) s.toTask.notify_one();
  s.caller = Shared::Caller::kWaitsForAll;
  s.toCaller.wait(lock, [&] { return s.handled == s.sent; });
  s.caller = Shared::Caller::kRuns;
}

void Handoff::Wait(Output* out) {
  send(out, true);
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.caller = Shared::Caller::kWaitsForAll;
  s.toCaller.wait(lock, [&] { return s.handled == s.sent || s.thrown; });
  s.caller = Shared::Caller::kRuns;
  s.check();
}

}  // namespace qv::session::internal
