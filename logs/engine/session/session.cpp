// The streaming session. Every line goes through the stages in this order:
//
//   lexer -> layout settling (header, inference after 2000 lines, or the
//   retail-v16 fallback) -> decoder -> health counters -> unit registry ->
//   fight segmenter -> summary accumulator of the open fight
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

#include "logs/engine/mechanics/mechanics.h"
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
    : opt_(std::move(opt)),
      reg_(std::make_unique<units::Registry>(units::NewRegistry(opt_.Units))),
      seg_(fight::NewSegmenter(opt_.Fight)) {
  health_.EngineVersion = std::string(EngineVersion);
  if (!opt_.Layout.Name.empty()) setLayout(opt_.Layout);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

void Session::setLayout(layout::Layout lay) {
  health_.Layout = lay.Name;
  health_.LayoutVerified = lay.Verified;
  health_.LayoutInferred = lay.Name == "inferred";
  health_.AdvancedLogging = lay.Advanced > 0;
  if (dec_) {
    dec_->SetLayout(std::move(lay));
  } else {
    dec_.emplace(event::NewDecoder(std::move(lay), opt_.Base));
  }
  inferring_ = false;
}

base::Result<Output> Session::Feed(std::string_view chunk, int64_t offset) {
  const int64_t before = lex_.NextOffset();
  Output out;
  // One event a line: room for a chunk of lines of usual length up front
  // (real lines run to 150-300 bytes), so that the list rarely moves its
  // events to grow, without reading the chunk an extra time to count them.
  if (opt_.ListEvents) out.Events.reserve(chunk.size() / 96 + 16);
  base::Error err = lex_.Feed(chunk, offset, [&](const lexer::Line& ln) { return line(ln, &out); });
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
    pending_.add(ln);
    if (pending_.size() >= kInferLines || pending_.bytes.size() >= kInferBytes) flushInference(out);
    return base::Error();
  }
  setLayout(served ? std::move(*served) : layout::RetailV16());
  replay(out);
  handle(ln, out);
  return base::Error();
}

void Session::Pending::add(const lexer::Line& ln) {
  if (lines.empty()) {
    // Room for what a usual log's first 2000 lines hold, so that the
    // buffers are not copied as they grow (untouched room costs nothing).
    bytes.reserve(size_t{1} << 20);
    places.reserve(size_t{64} << 10);
    lines.reserve(kInferLines);
  }
  const size_t begin = bytes.size();
  bytes.append(ln.Raw);
  Entry e{ln.Offset, ln.Number, bytes.size(), places.size(), 0, true};
  // Places fit 32 bits: the buffers hold at most kInferBytes and one line.
  if ((places.size() + ln.Params.size()) * sizeof(Place) <= kParamBytes &&
      bytes.size() < kInScratch) {
    e.stamp = static_cast<uint32_t>(ln.Stamp.size());
    const char* raw = ln.Raw.data();
    for (std::string_view p : ln.Params) {
      if (p.data() >= raw && p.data() + p.size() <= raw + ln.Raw.size()) {
        places.push_back(
            {static_cast<uint32_t>(begin + (p.data() - raw)), static_cast<uint32_t>(p.size())});
      } else {
        places.push_back(
            {static_cast<uint32_t>(scratch.size()) | kInScratch, static_cast<uint32_t>(p.size())});
        scratch.append(p);
      }
    }
    e.params = places.size();
    e.raw = false;
  }
  lines.push_back(e);
}

void Session::flushInference(Output* out) {
  health_.MissingHeader = true;
  if (opt_.Infer) {
    // One line at a time, never the whole buffer lexed at once.
    lexer::Line line;
    setLayout(layout::Infer(pending_.size(), [&](size_t i) -> const lexer::Line& {
      pendingLine(i, &line);
      return line;
    }));
  } else {
    setLayout(layout::RetailV16());
  }
  replay(out);
}

void Session::pendingLine(size_t i, lexer::Line* line) const {
  const Pending::Entry& e = pending_.lines[i];
  const size_t begin = i == 0 ? 0 : pending_.lines[i - 1].end;
  const std::string_view raw(pending_.bytes.data() + begin, e.end - begin);
  if (e.raw) {
    // FromText takes one carriage return off, as the lexer did already.
    std::string text(raw);
    if (text.ends_with('\r')) text.push_back('\r');
    *line = lexer::Line::FromText(text, e.offset, e.number);
    return;
  }
  // The views of a line as the lexer handed it on, into the buffers.
  line->Params.clear();
  line->Offset = e.offset;
  line->Number = e.number;
  line->Raw = raw;
  line->Stamp = raw.substr(0, e.stamp);
  const size_t first = i == 0 ? 0 : pending_.lines[i - 1].params;
  for (size_t k = first; k < e.params; ++k) {
    const Pending::Place& p = pending_.places[k];
    const char* base = (p.at & Pending::kInScratch) != 0
                           ? pending_.scratch.data() + (p.at & ~Pending::kInScratch)
                           : pending_.bytes.data() + p.at;
    line->Params.emplace_back(base, p.size);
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
  waitingHeader_.reset();
}

void Session::handle(const lexer::Line& ln, Output* out) {
  health_.Lines++;
  const base::Time clock = dec_->Time();
  const bool seen = dec_->Seen();
  const bool headerSeenBefore = headerSeen_;
  // The event is decoded into its place in the call's list and read there
  // from then on: a copy would count its block's reference up and down
  // again, and those counts are atomic (a locked instruction each).
  std::optional<event::Event> unlisted;
  event::Event* at = opt_.ListEvents ? &out->Events.emplace_back() : &unlisted.emplace();
  dec_->Decode(ln, at);
  const event::Event& ev = *at;

  if (ev.Kind == event::Kind::kHeader) {
    // Any header after the stream's first one restarts the log. The first
    // one does too when lines of a layout handed in through the options
    // came before it (the report began inside a log); after lines that
    // waited for a header or for inference it only marks the header seen.
    if (headerSeen_ || (!opt_.Layout.Name.empty() && health_.Lines > 1)) {
      health_.HeaderRestarts++;
      restart(ln, out);
    }
    headerSeen_ = true;
  } else if (ev.Kind == event::Kind::kUnknown) {
    health_.UnknownEvents[ev.Name.str()]++;
  } else if (ev.Kind == event::Kind::kParseError) {
    health_.ParseErrors++;
  }

  reg_->Observe(ev);

  fight::FeedResult r = seg_.Feed(ev);
  if (r.Closed) finish(*r.Closed, out);
  if (r.Discarded) dropOpen();
  if (!r.Assigned) return;
  if (r.Opened) {
    openClock_ = clock;
    openSeen_ = seen;
    openHealth_ = health_;
    openHealth_.Lines--;
    openHeaderSeen_ = headerSeenBefore;
    if (const fight::Fight* f = seg_.Current()) startFight(*f);
  }
  if (acc_) {
    acc_->Add(ev);
    if (opt_.KeepEvents) kept_.push_back(ev);
  }
}

void Session::restart(const lexer::Line& ln, Output* out) {
  closeOpen(ln.Number, ln.Offset, out);
  *reg_ = reg_->Restarted();
  if (std::optional<layout::Header> h = layout::ParseHeader(ln)) {
    if (std::optional<layout::Layout> lay = layout::Lookup(*h)) {
      setLayout(std::move(*lay));
    }
  }
}

void Session::startFight(const fight::Fight& f) {
  summary::Options o = opt_.Summary;
  o.Registry = reg_.get();
  o.Mechanics = nullptr;
  if (f.IsEncounter()) {
    if (std::optional<mechanics::Table> t = mechanics::Load(f.EncounterID)) {
      o.Mechanics = std::make_shared<const mechanics::Table>(std::move(*t));
    }
  }
  acc_.emplace(summary::Accumulator::New(std::move(o)));
  acc_->Start(f.Start);
  kept_.clear();
  open_ = f;
}

void Session::finish(const fight::Fight& f, Output* out) {
  if (!acc_) return;
  Closed c;
  c.Fight = f;
  c.Summary = acc_->Snapshot(EngineVersion, f);
  c.Metrics = acc_->Metrics(opt_.ReportID, EngineVersion, f, c.Summary);
  if (opt_.KeepEvents) c.Events = std::move(kept_);
  out->Closed.push_back(std::move(c));
  dropOpen();
}

void Session::closeOpen(int64_t nextLine, int64_t nextOffset, Output* out) {
  std::optional<fight::Fight> f;
  if (seg_.Current() != nullptr) f = seg_.Flush(nextLine, nextOffset);
  if (f) {
    finish(*f, out);
  } else {
    dropOpen();
  }
}

void Session::dropOpen() {
  acc_.reset();
  open_.reset();
  kept_.clear();
}

Output Session::Quiet(base::Duration idle) {
  Output out;
  if (idle >= kQuietClose && seg_.Ending()) {
    const lexer::State ls = lex_.State();
    if (std::optional<fight::Fight> f = seg_.CloseEnding(ls.Number + 1, ls.Offset)) {
      finish(*f, &out);
    }
  }
  return out;
}

std::optional<std::pair<fight::Fight, summary::Summary>> Session::Snapshot() {
  std::optional<fight::Fight> f = seg_.Open();
  if (!f || !acc_) return std::nullopt;
  summary::Summary s = acc_->Snapshot(EngineVersion, *f);
  return std::make_pair(std::move(*f), std::move(s));
}

base::Result<Output> Session::Close() {
  Output out;
  base::Error err = lex_.Flush([&](const lexer::Line& ln) { return line(ln, &out); });
  if (err) return base::Fail(std::move(err));
  if (inferring_) flushInference(&out);
  const lexer::State ls = lex_.State();
  closeOpen(ls.Number + 1, ls.Offset, &out);
  health_.DroppedLines = lex_.Dropped();
  return out;
}

Health Session::Health() const {
  session::Health h = health_;
  h.DroppedLines = lex_.Dropped();
  if (dec_) {
    h.ClockJumps = dec_->ClockJumps();
    h.YearRollovers = dec_->Rollovers();
  }
  return h;
}

}  // namespace qv::session
