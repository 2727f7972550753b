// The streaming session. Every line goes through the stages in this order:
//
//   lexer -> layout settling (header, inference after 2000 lines, or the
//   retail-v16 fallback) -> decoder -> [hand-over] -> health counters ->
//   unit registry -> fight segmenter -> summary accumulator of the open
//   fight (later.cpp)
//
// This file is the decoding side. Each decoded event goes to the later
// stages with its marks (whether its stamp moved the clock, whether it
// restarts the log), and each layout settled goes as a note before the
// next event: directly, line by line, on one thread, or in batches to the
// second stage (handoff.cpp). A log restart is decided here, from this
// side's own count of lines and headers, because it changes the layout
// the next line is decoded with.
//
// While no layout is settled, lines wait in `pending_` (at most 2000, and
// no more once they hold 64 MiB) and are handled, in order, once one is.
// A header after the stream's first line is a log restart: the open fight
// closes at that header, the registry keeps only its players, and a header
// that a built-in layout serves selects that layout for the lines after it.
// A header naming another version that no built-in layout serves (the game
// went on writing the same file after a patch changed its lines) sends the
// stream back to inference from that header on, as at its start: the
// layout of the lines before it might read none of them.
#include "logs/engine/session/session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "logs/engine/session/internal/handoff.h"
#include "logs/engine/session/internal/later.h"
#include "logs/engine/units/specs.h"

namespace qv::session {

Options ReportOptions(std::string reportID, base::Time start, std::string_view layoutName) {
  Options o;
  o.ReportID = std::move(reportID);
  if (!layoutName.empty()) {
    for (layout::Layout& l : layout::Rows()) {
      if (l.Name == layoutName) {
        o.Layout = std::move(l);
        break;
      }
    }
  }
  o.Infer = true;
  o.KeepEvents = true;
  o.Base = start;
  o.Units.ClassBySpec = &units::SpecClass();
  o.Fight = fight::DefaultOptions();
  o.Summary = summary::DefaultOptions();
  o.Summary.SpecNames = &units::SpecName();
  return o;
}

Session::Session(Options opt)
    : opt_(std::move(opt)), later_(std::make_shared<internal::Later>(opt_)) {
  if (!opt_.Layout.Name.empty()) setLayout(opt_.Layout);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

void Session::setLayout(layout::Layout lay, bool missingHeader) {
  const internal::Note note = internal::Note::Of(lay, missingHeader);
  if (handoff_) {
    internal::Handoff::Batch& b = handoff_->Filling();
    b.Notes.emplace_back(b.Marks.size(), note);
  } else {
    later_->Apply(note);
  }
  if (dec_) {
    dec_->SetLayout(std::move(lay));
  } else {
    dec_.emplace(event::NewDecoder(std::move(lay), opt_.Base));
  }
  inferring_ = false;
}

event::Event* Session::slot(Output* out) {
  if (!handoff_ && opt_.Go && !goTried_) {
    goTried_ = true;
    handoff_ = internal::Handoff::Start(opt_.Go, later_, opt_.ListEvents, opt_.KeepEvents);
  }
  if (handoff_) return &handoff_->Filling().Events.emplace_back();
  if (opt_.ListEvents) return &out->Events.emplace_back();
  scratch_ = event::Event();
  return &scratch_;
}

void Session::commit(event::Event* ev, uint8_t marks, Output* out) {
  if (!handoff_) {
    later_->Handle(*ev, marks, nullptr, out);
    return;
  }
  internal::Handoff::Batch& b = handoff_->Filling();
  b.Marks.push_back(marks);
  // Packed here for the open fight's list, which is the later stages' most
  // costly part: the record is then only copied there.
  if (opt_.KeepEvents) b.pack();
  if (b.Events.size() >= internal::Handoff::kBatch) handoff_->Send(out);
}

void Session::drain(Output* out) {
  if (handoff_) handoff_->Wait(out);
}

void Session::settle() noexcept {
  if (handoff_) handoff_->Settle();
}

base::Result<Output> Session::Feed(std::string_view chunk, int64_t offset) {
  const int64_t before = lex_.NextOffset();
  Output out;
  // One event a line: room for a chunk of lines of usual length up front
  // (real lines run to 150-300 bytes), so that the list rarely moves its
  // events to grow, without reading the chunk an extra time to count them.
  if (opt_.ListEvents) out.Events.reserve(chunk.size() / 96 + 16);
  base::Error err;
  feeding_ = chunk.size();
  try {
    err = lex_.Feed(chunk, offset, [&](const lexer::Line& ln) { return line(ln, &out); });
  } catch (...) {
    feeding_ = 0;
    settle();
    throw;
  }
  feeding_ = 0;
  drain(&out);
  if (err) return base::Fail(std::move(err));
  out.Consumed = lex_.NextOffset() - before;
  return out;
}

base::Error Session::line(const lexer::Line& ln, Output* out) {
  std::optional<layout::Header> header = layout::ParseHeader(ln);
  std::optional<layout::Layout> served;
  if (header) served = layout::Lookup(*header);
  if (!inferring_) {
    const int64_t current = dec_->Layout().Version;
    const bool otherVersion = header && !served && opt_.Infer && header->Version != 0 &&
                              current != 0 && header->Version != current;
    if (!otherVersion) {
      handle(ln, out);
      return base::Error();
    }
    // The header itself waits too: it is read, and restarts the log, with
    // the layout inferred for the lines it heads.
    inferring_ = true;
  }
  if (!header || (!served && opt_.Infer)) {
    if (header && !waitingHeader_) waitingHeader_ = *header;
    pending_.add(ln, feeding_);
    if (opt_.Infer) inference_.Add(ln);
    if (pending_.size() >= kInferLines || pending_.bytes.size() >= kInferBytes) flushInference(out);
    return base::Error();
  }
  setLayout(served ? std::move(*served) : layout::RetailV16());
  replay(out);
  handle(ln, out);
  return base::Error();
}

void Session::Pending::add(const lexer::Line& ln, size_t expect) {
  if (lines.empty()) {
    // Room for the lines of the chunk that brought this one, up to what a
    // usual log's first 2000 lines hold, so that the buffers are seldom
    // copied as they grow. No more: room left untouched among the pages
    // these buffers touch is where the blocks made after they are freed
    // go, each of its pages faulted in afresh.
    const size_t room = std::min(std::max(expect, ln.Raw.size()), kRoom);
    bytes.reserve(room);
    places.reserve(room / 8);  // real lines hold a param every 8 to 11 bytes
    lines.reserve(std::min(kInferLines, room / 128 + 16));
  }
  bytes.append(ln.Raw);
  Entry e{ln.Offset,
          ln.Number,
          static_cast<uint32_t>(bytes.size()),
          static_cast<uint32_t>(places.size()),
          static_cast<uint32_t>(scratch.size()),
          0,
          true};
  // The counts fit 32 bits: the buffers hold at most kInferBytes and one line.
  if (ln.Raw.size() < kPlacedLine &&
      (places.size() + ln.Params.size()) * sizeof(Place) <= kParamBytes) {
    e.stamp = static_cast<uint16_t>(ln.Stamp.size());
    const uintptr_t raw = reinterpret_cast<uintptr_t>(ln.Raw.data());
    const size_t size = ln.Raw.size();
    const size_t first = places.size();
    places.resize(first + ln.Params.size());
    Place* place = places.data() + first;
    for (std::string_view p : ln.Params) {
      // Wraps around for a param before the text: one test for both ends.
      const uintptr_t at = reinterpret_cast<uintptr_t>(p.data()) - raw;
      if (at <= size && p.size() <= size - at) {
        *place++ = {static_cast<uint16_t>(at), static_cast<uint16_t>(p.size())};
      } else {
        *place++ = {kInScratch, static_cast<uint16_t>(p.size())};
        scratch.append(p);
      }
    }
    e.params = static_cast<uint32_t>(places.size());
    e.scratch = static_cast<uint32_t>(scratch.size());
    e.raw = false;
  }
  lines.push_back(e);
}

void Session::flushInference(Output* out) {
  setLayout(opt_.Infer ? inference_.Result() : layout::RetailV16(), /*missingHeader=*/true);
  replay(out);
}

void Session::pendingLine(size_t i, lexer::Line* line) const {
  const Pending::Entry& e = pending_.lines[i];
  const Pending::Entry* before = i == 0 ? nullptr : &pending_.lines[i - 1];
  const size_t begin = before == nullptr ? 0 : before->end;
  const std::string_view raw(pending_.bytes.data() + begin, e.end - begin);
  if (e.raw) {
    // FromText takes one carriage return off, as the lexer did already.
    std::string text(raw);
    if (text.ends_with('\r')) text.push_back('\r');
    *line = lexer::Line::FromText(text, e.offset, e.number);
    return;
  }
  // The views of a line as the lexer handed it on, into the buffers.
  line->Offset = e.offset;
  line->Number = e.number;
  line->Raw = raw;
  line->Stamp = raw.substr(0, e.stamp);
  const size_t first = before == nullptr ? 0 : before->params;
  const char* scratch = pending_.scratch.data() + (before == nullptr ? 0 : before->scratch);
  line->Params.resize(e.params - first);
  std::string_view* param = line->Params.data();
  for (size_t k = first; k < e.params; ++k) {
    const Pending::Place p = pending_.places[k];
    if (p.at == Pending::kInScratch) {
      *param++ = std::string_view(scratch, p.size);
      scratch += p.size;
    } else {
      *param++ = std::string_view(raw.data() + p.at, p.size);
    }
  }
}

template <class F>
void Session::forPending(F&& fn) const {
  lexer::Line line;
  for (size_t i = 0; i < pending_.lines.size(); i++) {
    pendingLine(i, &line);
    fn(line);
  }
}

void Session::replay(Output* out) {
  if (opt_.ListEvents) out->Events.reserve(out->Events.size() + pending_.size());
  forPending([&](const lexer::Line& ln) { handle(ln, out); });
  pending_.clear();
  inference_.Clear();
  waitingHeader_.reset();
}

void Session::handle(const lexer::Line& ln, Output* out) {
  lines_++;
  const base::Time clock = dec_->Time();
  const bool seen = dec_->Seen();
  // The event is decoded into its place in the call's list (or the batch)
  // and read there from then on: a copy would count its block's reference
  // up and down again, and those counts are atomic (a locked instruction
  // each).
  event::Event* ev = slot(out);
  dec_->Decode(ln, ev);
  uint8_t marks = 0;
  if (dec_->Seen() != seen || !(dec_->Time() == clock)) marks |= internal::kClockMoved;
  if (ev->Kind == event::Kind::kHeader) {
    // Any header after the stream's first one restarts the log. The first
    // one does too when lines of a layout handed in through the options
    // came before it (the report began inside a log); after lines that
    // waited for a header or for inference it only marks the header seen.
    if (headerSeen_ || (!opt_.Layout.Name.empty() && lines_ > 1)) {
      marks |= internal::kRestart;
      relayout(ln);
    }
    headerSeen_ = true;
    header_ = layout::ParseHeader(ln);
  }
  commit(ev, marks, out);
}

// A restart's header selects its layout for the lines after it, when a
// built-in one serves it; the header itself was decoded with the old one.
void Session::relayout(const lexer::Line& ln) {
  if (std::optional<layout::Header> h = layout::ParseHeader(ln)) {
    if (std::optional<layout::Layout> lay = layout::Lookup(*h)) {
      setLayout(std::move(*lay));
    }
  }
}

const units::Registry& Session::Units() const { return *later_->reg; }

Output Session::Quiet(base::Duration idle) {
  Output out;
  const lexer::State ls = lex_.State();
  later_->Quiet(idle, ls.Number + 1, ls.Offset, &out);
  return out;
}

std::optional<std::pair<fight::Fight, summary::Summary>> Session::Snapshot() {
  return later_->Snapshot();
}

base::Result<Output> Session::Close() {
  Output out;
  base::Error err;
  try {
    err = lex_.Flush([&](const lexer::Line& ln) { return line(ln, &out); });
    if (!err && inferring_) flushInference(&out);
  } catch (...) {
    settle();
    throw;
  }
  drain(&out);
  if (err) return base::Fail(std::move(err));
  // The task ends: nothing more is handed over.
  handoff_.reset();
  const lexer::State ls = lex_.State();
  later_->CloseOpen(ls.Number + 1, ls.Offset, &out);
  later_->health.DroppedLines = lex_.Dropped();
  return out;
}

Health Session::Health() const {
  session::Health h = later_->health;
  h.DroppedLines = lex_.Dropped();
  if (dec_) {
    h.ClockJumps = dec_->ClockJumps();
    h.YearRollovers = dec_->Rollovers();
  }
  return h;
}

}  // namespace qv::session
