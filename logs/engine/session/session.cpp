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
#include <utility>

#include "base/ascii.h"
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
  // One event a line: room for every line of the chunk up front, so the
  // list never moves its events to grow.
  out.Events.reserve(base::CountByte(chunk, '\n') + 1);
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
    pending_.bytes.append(ln.Raw);
    pending_.lines.push_back({ln.Offset, ln.Number, pending_.bytes.size()});
    if (pending_.lines.size() >= kInferLines || pending_.bytes.size() >= kInferBytes)
      flushInference(out);
    return base::Error();
  }
  setLayout(served ? std::move(*served) : layout::RetailV16());
  replay(out);
  handle(ln, out);
  return base::Error();
}

void Session::flushInference(Output* out) {
  health_.MissingHeader = true;
  if (opt_.Infer) {
    // One line lexed at a time, never the whole buffer at once.
    lexer::Line line;
    std::string raw;
    setLayout(layout::Infer(pending_.lines.size(), [&](size_t i) -> const lexer::Line& {
      line = pendingLine(i, i == 0 ? 0 : pending_.lines[i - 1].end, &raw);
      return line;
    }));
  } else {
    setLayout(layout::RetailV16());
  }
  replay(out);
}

lexer::Line Session::pendingLine(size_t i, size_t begin, std::string* raw) const {
  const Pending::Entry& e = pending_.lines[i];
  raw->assign(pending_.bytes, begin, e.end - begin);
  // FromText takes one carriage return off, as the lexer did already.
  if (raw->ends_with('\r')) raw->push_back('\r');
  return lexer::Line::FromText(*raw, e.offset, e.number);
}

template <class F>
void Session::forPending(F&& fn) const {
  size_t begin = 0;
  std::string raw;
  for (size_t i = 0; i < pending_.lines.size(); i++) {
    fn(pendingLine(i, begin, &raw));
    begin = pending_.lines[i].end;
  }
}

void Session::replay(Output* out) {
  forPending([&](const lexer::Line& ln) { handle(ln, out); });
  pending_.clear();
  waitingHeader_.reset();
}

void Session::handle(const lexer::Line& ln, Output* out) {
  health_.Lines++;
  const base::Time clock = dec_->Time();
  const bool seen = dec_->Seen();
  const bool headerSeenBefore = headerSeen_;
  event::Event ev = dec_->Decode(ln);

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
  out->Events.push_back(ev);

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
    if (opt_.KeepEvents) kept_.push_back(std::move(ev));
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
