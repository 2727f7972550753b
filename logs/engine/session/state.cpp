// The saved session state, one JSON object with its keys in this order:
//
//   {"version":"0.6.5",
//    "layout_name":"retail-v22",
//    "layout":{"Name":"retail-v22",...},         (layout_json.cpp)
//    "lexer":{"pending":"MTIvMy8y...","offset":1048576,"number":5123},
//    "units":{"units":[...]},                    (units registry)
//    "fight":{"next":3,"zone":"Nerub-ar Palace",...},  (segmenter, no "open")
//    "clock":"2024-07-28T20:36:49.528-04:00",
//    "clock_seen":true,
//    "health":{"engine_version":"0.6.5",...},    (health.cpp)
//    "header_seen":true,
//    "replay_offset":1048576}
//
// The lexer's "pending" is standard base64, null without pending bytes; its
// "skipping" key is written only when true (a save taken inside an
// over-long line that is being dropped). A fight open at the save is not
// written: the state rewinds the stream to that fight's first line, and
// the clock, the health record and "header_seen" are as they stood before
// that line, so that a header the replay reads again counts as it did the
// first time (not as a log restart).
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/format.h"
#include "base/jsonread.h"
#include "logs/engine/session/internal/health.h"
#include "logs/engine/session/internal/later.h"
#include "logs/engine/session/json_read.h"
#include "logs/engine/session/layout_json.h"
#include "logs/engine/session/session.h"

namespace qv::session {
namespace {

// Why there is no state yet: the stream is still waiting for a layout,
// with or without a header that no built-in layout serves.
std::string notSettled(const std::optional<layout::Header>& header) {
  std::string why = "the stream has presented no header and fewer than the lines inference needs";
  if (header) {
    why = base::Sprintf(
        "the stream's header names combat log version %d, which %s, and fewer lines than "
        "inference needs have come",
        header->Version,
        layout::NotSupportedYet(*header)
            ? "is not supported yet (classic logs need a layout of their own)"
            : "no built-in layout serves");
  }
  return "session: no layout has been settled yet, so there is nothing resumable: " + why +
         ". Feed more input or Close the session first";
}

// The parts of a saved state, as read.
struct Saved {
  std::string Version;
  std::string LayoutName;
  layout::Layout Layout;
  lexer::State Lexer;
  units::State Units;
  fight::State Fight;
  base::Time Clock;
  bool ClockSeen = false;
  session::Health Health;
  bool HeaderSeen = false;
  int64_t ReplayOffset = 0;
};

base::Error readLexer(const nlohmann::json& j, lexer::State* ls) {
  internal::Reader r("lexer", j);
  std::string pending;
  r.String("pending", &pending);
  r.Int("offset", &ls->Offset);
  r.Int("number", &ls->Number);
  r.Bool("skipping", &ls->Skipping);
  if (base::Error err = r.Err()) return err;
  base::Result<std::string> bytes = base::Base64Decode(pending);
  if (!bytes) return base::Errorf("lexer: pending: %w", bytes.error());
  ls->Pending = std::move(*bytes);
  return base::Error();
}

// Counts and offsets of a saved state lie in [0, kCountLimit): far beyond
// any log, and low enough that the session can go on counting from them.
constexpr int64_t kCountLimit = int64_t{1} << 62;

base::Error checkCount(std::string_view what, int64_t v) {
  if (v >= 0 && v < kCountLimit) return base::Error();
  return base::Errorf("%s is out of range: %d", what, v);
}

// Refuses what the session never writes and could not go on from: counts
// at the ends of the 64-bit range and an open fight.
base::Error checkSaved(const Saved& s) {
  const std::pair<std::string_view, int64_t> counts[] = {
      {"replay_offset", s.ReplayOffset},
      {"lexer: offset", s.Lexer.Offset},
      {"lexer: number", s.Lexer.Number},
      {"fight: next", s.Fight.Next},
      {"health: lines", s.Health.Lines},
      {"health: parse_errors", s.Health.ParseErrors},
      {"health: dropped_lines", s.Health.DroppedLines},
      {"health: clock_jumps", s.Health.ClockJumps},
      {"health: year_rollovers", s.Health.YearRollovers},
      {"health: header_restarts", s.Health.HeaderRestarts},
  };
  for (const auto& [what, v] : counts)
    if (base::Error err = checkCount(what, v)) return err;
  for (const auto& [name, n] : s.Health.UnknownEvents)
    if (base::Error err = checkCount("health: unknown_events", n)) return err;
  if (s.Fight.Open) return base::Error::New("fight: open: a saved state holds no open fight");
  return base::Error();
}

base::Result<Saved> parse(std::string_view bytes) {
  base::Result<nlohmann::json> doc = base::jsonread::Parse(bytes, "");
  if (!doc) return base::Fail(doc.error());
  const nlohmann::json& j = *doc;
  internal::Reader r("state", j);
  Saved s;
  r.String("version", &s.Version);
  r.String("layout_name", &s.LayoutName);
  r.Int("replay_offset", &s.ReplayOffset);
  r.Bool("clock_seen", &s.ClockSeen);
  r.Bool("header_seen", &s.HeaderSeen);
  std::string clock;
  r.String("clock", &clock);
  if (base::Error err = r.Err()) return base::Fail(std::move(err));
  if (!clock.empty()) {
    base::Result<base::Time> t = base::Time::ParseRFC3339(clock);
    if (!t) return base::Fail(base::Errorf("clock: %w", t.error()));
    s.Clock = *t;
  }
  if (const nlohmann::json* v = r.Find("layout")) {
    base::Result<layout::Layout> lay = internal::ReadLayout(*v);
    if (!lay) return base::Fail(lay.error());
    s.Layout = std::move(*lay);
  }
  if (const nlohmann::json* v = r.Find("lexer")) {
    if (base::Error err = readLexer(*v, &s.Lexer)) return base::Fail(std::move(err));
  }
  if (const nlohmann::json* v = r.Find("units")) {
    base::Result<units::State> u = units::ReadState(*v);
    if (!u) return base::Fail(u.error());
    s.Units = std::move(*u);
  }
  if (const nlohmann::json* v = r.Find("fight")) {
    base::Result<fight::State> f = fight::ReadState(*v);
    if (!f) return base::Fail(f.error());
    s.Fight = std::move(*f);
  }
  if (const nlohmann::json* v = r.Find("health")) {
    base::Result<session::Health> h = ReadHealth(*v);
    if (!h) return base::Fail(h.error());
    s.Health = std::move(*h);
  }
  if (base::Error err = checkSaved(s)) return base::Fail(std::move(err));
  return s;
}

// The layout a restored session reads with, or nullopt.
std::optional<layout::Layout> chooseLayout(const Saved& s, const Options& opt) {
  // When the header said advanced logging is off, keep reading it that way.
  if (std::optional<layout::Layout> b = layout::Named(s.LayoutName, s.Layout.Advanced != 0)) {
    return b;
  }
  if (!s.Layout.Name.empty()) return s.Layout;
  if (!opt.Layout.Name.empty()) return opt.Layout;
  return std::nullopt;
}

}  // namespace

base::Result<std::string> Session::State() const {
  if (inferring_ || !dec_) return base::Fail(base::Error::New(notSettled(waitingHeader_)));
  const internal::Later& later = *later_;
  lexer::State ls = lex_.State();
  fight::State fs = later.seg.State();
  base::Time clock = dec_->Time();
  bool clockSeen = dec_->Seen();
  const session::Health* health = &later.health;
  bool headerSeen = later.headerSeen;
  int64_t replay = lex_.NextOffset();
  if (fs.Open) {
    // Rewind to the open fight's first line; it is read again whole.
    replay = fs.Open->StartOffset;
    ls.Offset = fs.Open->StartOffset;
    ls.Number = fs.Open->StartLine - 1;
    ls.Pending.clear();
    ls.Skipping = false;
    fs.Open.reset();
    clock = later.openClock;
    clockSeen = later.openSeen;
    health = &later.openHealth;
    headerSeen = later.openHeaderSeen;
  }

  base::JsonWriter w;
  w.BeginObject();
  w.Key("version").String(EngineVersion);
  w.Key("layout_name").String(dec_->Layout().Name);
  w.Key("layout");
  internal::WriteLayout(w, dec_->Layout());
  w.Key("lexer").BeginObject();
  w.Key("pending");
  if (ls.Pending.empty()) {
    w.Null();
  } else {
    w.Bytes(ls.Pending);
  }
  w.Key("offset").Int(ls.Offset);
  w.Key("number").Int(ls.Number);
  if (ls.Skipping) w.Key("skipping").Bool(true);
  w.EndObject();
  w.Key("units");
  units::WriteJSON(w, later.reg->State());
  w.Key("fight");
  fight::WriteJSON(w, fs);
  w.Key("clock").Time(clock);
  w.Key("clock_seen").Bool(clockSeen);
  w.Key("health");
  WriteJSON(w, *health);
  w.Key("header_seen").Bool(headerSeen);
  w.Key("replay_offset").Int(replay);
  w.EndObject();
  return w.Take();
}

namespace {

// The bytes that Restore last read on this thread, and their replay offset:
// a caller restores a state and then asks where to feed from (the resume
// at start-up does), and a state of a long log need not be read twice. The
// next ReplayOffset of the same bytes takes it; any other reads its own.
struct LastRestored {
  bool Set = false;
  std::string Bytes;
  int64_t Replay = 0;
};
thread_local LastRestored lastRestored;

}  // namespace

base::Result<int64_t> ReplayOffset(std::string_view saved) {
  if (lastRestored.Set && saved == lastRestored.Bytes) {
    const int64_t replay = lastRestored.Replay;
    lastRestored = LastRestored();
    return replay;
  }
  base::Result<Saved> s = parse(saved);
  if (!s) return base::Fail(base::Errorf("session: unmarshal state: %w", s.error()));
  return s->ReplayOffset;
}

base::Result<Session> Restore(std::string_view saved, const Options& opt) {
  base::Result<Saved> s = parse(saved);
  if (!s) return base::Fail(base::Errorf("session: unmarshal state: %w", s.error()));
  lastRestored.Set = true;
  lastRestored.Bytes.assign(saved);
  lastRestored.Replay = s->ReplayOffset;
  if (s->Version != EngineVersion) {
    return base::Fail(base::Errorf("session: state was written by engine %q, this is %q",
                                   s->Version, EngineVersion));
  }
  std::optional<layout::Layout> lay = chooseLayout(*s, opt);
  if (!lay) {
    return base::Fail(
        base::Errorf("session: state names layout %q, which is not registered", s->LayoutName));
  }

  Options o = opt;
  o.Layout = layout::Layout();  // the layout is settled below
  Session ses(std::move(o));
  ses.opt_.Layout = opt.Layout;
  ses.lex_ = lexer::Restore(s->Lexer);
  internal::Later& later = *ses.later_;
  *later.reg = units::RestoreRegistry(opt.Units, s->Units);
  later.seg = fight::RestoreSegmenter(opt.Fight, s->Fight);
  ses.lines_ = s->Health.Lines;
  later.health = std::move(s->Health);
  ses.headerSeen_ = later.headerSeen = s->HeaderSeen;
  ses.setLayout(std::move(*lay));
  ses.dec_->SetTime(s->Clock);
  ses.dec_->SetSeen(s->ClockSeen);
  later.clock = s->Clock;
  later.seen = s->ClockSeen;
  return ses;
}

}  // namespace qv::session
