// The session's second stage: decoded events go from the caller's thread
// to a task that runs the later stages (later.h) over them, in order, in
// batches through a bounded queue. The caller fills one batch at a time
// and hands it over full; at the end of each call it hands over the rest
// and waits until the task has handled everything, so that a call returns
// what it would on one thread. The task handles each batch whole, adding
// what it gives to the call's output, and gives the batch back for reuse
// (the caller empties it): in steady state neither side allocates for the
// hand-over.
// Internal to the session component.
//
//   auto h = Handoff::Start(opt.Go, later);     // null when Go refuses
//   Handoff::Batch& b = h->Filling();
//   dec.Decode(line, &b.Events.emplace_back()); b.Marks.push_back(marks);
//   if (b.Events.size() >= Handoff::kBatch) h->Send(&out);
//   h->Wait(&out);                              // every line handled
//
// An exception the task meets (memory running out) stops its handling;
// the next `Send` or `Wait` throws it on the caller's thread.
//
// May use: base, event, fight, layout, lexer, mechanics, summary, units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "logs/engine/event/event.h"
#include "logs/engine/event/events.h"
#include "logs/engine/session/internal/later.h"
#include "logs/engine/session/session.h"

namespace qv::session::internal {

class Handoff {
 public:
  // Events of a batch: enough that a hand-over is rare beside the work of
  // its lines, few enough that the stage that waits at the end of a call
  // waits little and that a batch stays in the processor's cache.
  static constexpr size_t kBatch = 256;
  // Batches queued for the task, beside the one it is handling.
  static constexpr size_t kQueued = 8;
  // Batches queued before an idle task is woken (at the end of a call, any).
  static constexpr size_t kWakeAt = 2;

  struct Batch {
    std::vector<event::Event> Events;
    std::vector<uint8_t> Marks;  // one per event
    // With `KeepEvents`, each event packed ahead (`event::Events::Pack`),
    // back to back in room for kBatch of them, and where each one ends:
    // the fight's list then only adds the record.
    std::unique_ptr<char[]> Packed;
    std::vector<uint32_t> PackedEnds;
    // Each note with the number of events before it.
    std::vector<std::pair<size_t, Note>> Notes;
    // The output of the call the batch belongs to: its closed fights, and
    // with `ListEvents` its events, moved there once handled.
    Output* Out = nullptr;
    bool empty() const { return Events.empty() && Notes.empty(); }
    void clear() {
      Events.clear();
      Marks.clear();
      PackedEnds.clear();
      Notes.clear();
    }
    // Packs the last event added.
    void pack() {
      const uint32_t at = PackedEnds.empty() ? 0 : PackedEnds.back();
      PackedEnds.push_back(
          at + static_cast<uint32_t>(event::Events::Pack(Events.back(), Packed.get() + at)));
    }
  };

  // Starts the task over `later` with `go`; null when `go` refuses.
  // `listEvents`: the events go into the calls' outputs; `packed`: the
  // batches carry their events packed.
  static std::unique_ptr<Handoff> Start(const GoFunc& go, std::shared_ptr<Later> later,
                                        bool listEvents, bool packed);
  // Stops the task and waits for it to end.
  ~Handoff();
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // The batch being filled.
  Batch& Filling() { return *filling_; }
  // Hands the batch being filled over, for `out`, when it holds anything,
  // waiting while kQueued batches wait already (until half of them are
  // taken).
  void Send(Output* out);
  // Sends, then waits until the task has handled every batch.
  void Wait(Output* out);
  // Waits until the task is done with every batch sent, without sending
  // or throwing: for a call that ends by an exception, whose output the
  // task must not write into once the call is gone.
  void Settle() noexcept;

 private:
  struct Shared;
  explicit Handoff(std::shared_ptr<Shared> shared);
  // `last`: the call ends; an idle task is woken for any batch queued.
  void send(Output* out, bool last);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Batch> filling_;
};

}  // namespace qv::session::internal
