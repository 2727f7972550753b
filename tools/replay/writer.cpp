#include "tools/replay/internal/writer.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/summary/summary.h"
#include "tools/replay/replay.h"

namespace qv::replay {

namespace fs = std::filesystem;

namespace {

// A file written as its bytes come.
class FileSink : public parquet::Sink {
 public:
  explicit FileSink(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  // Whether the file could be made.
  bool IsOpen() const { return out_.is_open(); }
  base::Error Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return base::Error::New("cannot write the file");
    return base::Error();
  }
  // Whether the file took every byte written to it and was closed.
  bool Close() {
    out_.close();
    return static_cast<bool>(out_);
  }

 private:
  std::ofstream out_;
};

// Writes `path` as `fill` puts its bytes into the sink, in place: a run's
// files are read once it has ended, so no temporary name and rename are
// needed for a reader to see only whole ones. A file that
// cannot be made or written is an error of its own; an error of `fill`'s
// that is not the file's goes to `*failed`. Either way a file this made is
// removed again, so that a failed write leaves nothing behind.
template <class Fill>
base::Error writeThrough(const fs::path& path, Fill fill, base::Error* failed) {
  FileSink sink(path);
  if (!sink.IsOpen()) return base::Errorf("write %s: cannot write the file", path.string());
  base::Error err = fill(&sink);
  const bool written = sink.Close();
  if (!written || err) {
    std::error_code ec;
    fs::remove(path, ec);
    if (!written) return base::Errorf("write %s: cannot write the file", path.string());
    *failed = std::move(err);
  }
  return base::Error();
}

}  // namespace

base::Error WriteFile(const fs::path& path, std::string_view bytes) {
  base::Error unused;  // writing bytes fails only as the file does
  return writeThrough(
      path, [&](FileSink* sink) { return sink->Write(bytes); }, &unused);
}

FightWriter::FightWriter(fs::path dir, std::ostream& report, std::ostream& notes)
    : dir_(std::move(dir)), report_(report), notes_(notes) {}

FightWriter::~FightWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (shortThread_.joinable()) shortThread_.join();
}

base::Error FightWriter::failure() {
  if (thrown_) std::rethrow_exception(thrown_);
  return err_;
}

base::Error FightWriter::Hand(session::Closed c, bool closing) {
  const int64_t bytes = std::max<int64_t>(0, c.Fight.EndOffset - c.Fight.StartOffset);
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<Spent> spent;
  spent.swap(spent_);
  lock.unlock();
  spent.clear();  // freed here, on the thread that made them
  lock.lock();
  // The close's fights wait for no thread when none runs: the session
  // handed them over together, so queueing them holds no more.
  const bool here = closing && !thread_.joinable();
  changed_.wait(lock, [&] {
    return here || counted_ < kInFlight || extraBytes_ + bytes <= kExtraBytes || err_ || thrown_;
  });
  if (base::Error e = failure()) return e;
  Queued q{std::move(c), counted_ >= kInFlight, bytes, handed_++};
  if (q.Extra) {
    extraBytes_ += bytes;
  } else {
    ++counted_;
  }
  queue_.push_back(std::move(q));
  outcomes_.emplace_back();
  ++inFlight_;
  // The threads start as they are needed: the first with the first fight
  // (none for the fights of the close, which Finish writes on its caller's
  // thread when none runs), the second once a short fight waits while
  // another is being written.
  if (!thread_.joinable()) {
    if (here) return base::Error();
    thread_ = std::thread([this] { loop(0); });
  } else if (!shortThread_.joinable() && inFlight_ > 1 && bytes <= kShortBytes) {
    shortThread_ = std::thread([this] { loop(1); });
  }
  lock.unlock();
  changed_.notify_all();
  return base::Error();
}

base::Error FightWriter::Finish() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!thread_.joinable() && !queue_.empty()) {
    parquet::EventsWriter events;
    while (!queue_.empty()) writeNext(lock, events, /*feeding=*/true);
  }
  changed_.wait(lock, [&] { return inFlight_ == 0; });
  return failure();
}

base::Error FightWriter::Check() {
  std::lock_guard<std::mutex> lock(mu_);
  return failure();
}

void FightWriter::settle() {
  while (!outcomes_.empty()) {
    Outcome& o = outcomes_.front();
    const bool failed = err_ || thrown_;
    if (!failed && !o.Reported) {
      if (!o.Taken) return;
      report_ << o.Line;
      o.Reported = true;
    }
    if (!o.Done) return;
    if (!failed) {
      notes_ << o.Note;
      if (o.Err) err_ = std::move(o.Err);
      if (o.Thrown) thrown_ = o.Thrown;
    }
    outcomes_.pop_front();
    ++settled_;
  }
}

void FightWriter::loop(int which) {
  // Held across fights; the second thread's encodes on its thread alone.
  parquet::EventsWriter events(which == 0 ? parquet::WriterOptions{}
                                          : parquet::WriterOptions{.Threads = 1});
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stop_ || (!queue_.empty() && (which == 0 || queue_.front().Bytes <= kShortBytes));
    });
    if (stop_) return;
    writeNext(lock, events, /*feeding=*/false);
  }
}

void FightWriter::writeNext(std::unique_lock<std::mutex>& lock, parquet::EventsWriter& events,
                            bool feeding) {
  {
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    // The queue may now start with a fight the other thread takes.
    changed_.notify_all();
    session::Closed& c = q.Fight;
    const bool failed = err_ || thrown_;
    lock.unlock();
    base::Error e;
    std::exception_ptr thrown;
    std::string note;
    if (!failed) {
      try {
        std::string line = FightLine(c) + "\n";
        lock.lock();
        Outcome& o = outcomes_[q.Seq - settled_];
        o.Line = std::move(line);
        o.Taken = true;
        settle();
        lock.unlock();
        e = write(events, c, feeding, &note);
      } catch (...) {
        if (lock.owns_lock()) lock.unlock();
        thrown = std::current_exception();
      }
    }
    // What a failed write left of the fight; the events, a few large
    // blocks, are freed here, outside the lock.
    release(c, feeding);
    c = session::Closed();
    lock.lock();
    Outcome& o = outcomes_[q.Seq - settled_];
    o.Taken = true;
    o.Done = true;
    o.Err = std::move(e);
    o.Thrown = thrown;
    o.Note = std::move(note);
    settle();
    --inFlight_;
    if (q.Extra) {
      extraBytes_ -= q.Bytes;
    } else {
      --counted_;
    }
    changed_.notify_all();
  }
}

void FightWriter::release(session::Closed& c, bool feeding) {
  Spent spent{std::move(c.Summary), std::move(c.Metrics), std::move(c.Fight)};
  if (feeding) return;  // freed here
  // Made of many small blocks of the feeding thread's heap: they go back to
  // that thread to be freed (a free from here would wait on the heap's lock
  // while that thread allocates).
  std::lock_guard<std::mutex> lock(mu_);
  spent_.push_back(std::move(spent));
}

base::Error FightWriter::write(parquet::EventsWriter& events, session::Closed& c, bool feeding,
                               std::string* note) {
  const std::string stem = base::Sprintf("fight-%d", c.Fight.Index);
  if (base::Error e =
          putJSON(stem + ".json", [&](base::JsonWriter& w) { summary::WriteJSON(w, c.Summary); })) {
    return e;
  }
  if (base::Error e = putJSON(stem + ".record.json",
                              [&](base::JsonWriter& w) { fight::WriteJSON(w, c.Fight); })) {
    return e;
  }
  if (base::Error e = putJSON(stem + ".metrics.json", [&](base::JsonWriter& w) {
        w.BeginArray();
        for (const summary::MetricRow& row : c.Metrics) summary::WriteJSON(w, row);
        w.EndArray();
      })) {
    return e;
  }
  // The events file needs none of the rest: what it holds is there for the
  // file's buffers to reuse.
  release(c, feeding);
  return putEvents(events, stem, c.Events, note);
}

// The fight's events file, streamed to its file, so the whole file is
// never held in memory. A file that cannot be encoded is left out with a
// note; one that cannot be written stops the run as every other file does.
base::Error FightWriter::putEvents(parquet::EventsWriter& events, const std::string& stem,
                                   const event::Events& list, std::string* note) {
  base::Error failed;
  base::Error err = writeThrough(
      dir_ / (stem + ".parquet"), [&](FileSink* sink) { return events.Write(sink, list); },
      &failed);
  if (failed) *note = stem + ": no events file: " + failed.Message() + "\n";
  return err;
}

// A JSON file, streamed to its file a piece at a time as `write` makes it
// (the bytes of the text the writer would have held whole).
base::Error FightWriter::putJSON(const std::string& name,
                                 const std::function<void(base::JsonWriter&)>& write) {
  base::Error unused;  // the text fails only as the file does
  return writeThrough(
      dir_ / name,
      [&](FileSink* sink) {
        base::Error err;
        base::JsonWriter w;
        w.SpillTo([&](std::string_view piece) {
          if (!err) err = sink->Write(piece);
        });
        write(w);
        w.Flush();
        return err;
      },
      &unused);
}

}  // namespace qv::replay
