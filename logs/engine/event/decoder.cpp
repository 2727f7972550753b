// Standard decoding of a combat-log line:
//
//   [stamp]  NAME,src guid,src name,src flags,src raid,
//            dst guid,dst name,dst flags,dst raid,
//            [spell id,spell name,school,]            prefix fields (P = 3)
//            [advanced block (A params),]             suffixes that carry it
//            suffix fields...[,ST|AOE]                the scope tag
//
// The header line (COMBAT_LOG_VERSION) and the names of the layout's
// specials table are handled apart (special.cpp). Each event name is
// resolved once per layout into a route (special or standard, prefix
// fields, suffix row and rule, allowed widths); the line is then read by
// plain functions.
#include "logs/engine/event/decoder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/format.h"
#include "base/numbers.h"
#include "logs/engine/event/decoding.h"

namespace qv::event {
namespace {

// Each block holds the parts of many events; a line reserves room for its
// worst case before it is decoded.
constexpr size_t kBlockSize = 256 * 1024;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The clock of a stamp in its plain form, "H:MM:SS.fraction" with an hour
// of one or two digits below 24, minutes and seconds of two digits below 60
// and a fraction of digits; `rest` gets what follows (a zone, when the
// layout has zones). False for any other form, which goes to the layout's
// full rule.
bool plainClock(std::string_view s, int64_t* nanos, std::string_view* rest) {
  size_t i = 0;
  int64_t h = 0;
  while (i < s.size() && i < 2 && digit(s[i])) h = h * 10 + (s[i++] - '0');
  if (i == 0 || h > 23 || s.size() < i + 7 || s[i] != ':' || s[i + 3] != ':') return false;
  if (!digit(s[i + 1]) || !digit(s[i + 2]) || !digit(s[i + 4]) || !digit(s[i + 5])) return false;
  int64_t m = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
  int64_t sec = (s[i + 4] - '0') * 10 + (s[i + 5] - '0');
  if (m > 59 || sec > 59 || s[i + 6] != '.') return false;
  i += 7;
  int64_t ns = 0;
  int n = 0;
  while (i < s.size() && digit(s[i])) {
    if (n < 9) ns = ns * 10 + (s[i] - '0');
    n++;
    i++;
  }
  if (n == 0) return false;
  for (; n < 9; n++) ns *= 10;
  *nanos = ((h * 60 + m) * 60 + sec) * 1'000'000'000 + ns;
  *rest = s.substr(i);
  return true;
}

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A hash of an event name: its length and its first and last 8 bytes,
// which tell the names of a layout apart (a collision costs a compare).
uint64_t nameHash(std::string_view s) {
  const size_t n = s.size();
  uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load8(s.data());
    b = load8(s.data() + n - 8);
  } else if (n > 0) {
    std::memcpy(&a, s.data(), n);
  }
  uint64_t h = (a ^ 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  h ^= (b + n) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

void decodeStandard(Decoding& d, const Decoder::Route& r, int64_t blockWidth) {
  const lexer::Line& line = d.line;
  Event& ev = d.ev;
  const int64_t n = static_cast<int64_t>(d.n());
  if (!r.widths.Contains(n)) {
    d.fail(base::Sprintf("%s has %d fields, layout %q allows %v", ev.Name.view(), n,
                         d.dec.Layout().Name, r.widths.ToVector()));
    return;
  }
  const int64_t p = r.prefixParams;
  // The block: read when the layout has one; skipped unread when a layout
  // without one meets a line that still carries it.
  int64_t blockStart = -1, baseIndex;
  if (r.row.Advanced && blockWidth > 0) {
    blockStart = p + 9;
    baseIndex = blockStart + blockWidth;
  } else {
    baseIndex = p == 3 ? 12 : 9;
    if (r.row.Advanced) {
      baseIndex += d.dec.Layout().SkippedBlock(
          std::string_view(ev.Name).substr(0, ev.Name.size() - r.suffix.size()), r.suffix, n);
    }
  }
  const int64_t left = n - baseIndex;
  if (baseIndex < 9 || baseIndex > n || left < r.needs) {
    d.fail(base::Sprintf("%s has %d fields, layout %q leaves %d for a %s that reads %d",
                         ev.Name.view(), n, d.dec.Layout().Name, left, r.suffix, r.needs));
    return;
  }
  d.readUnits();
  if (p == 3) ev.Spell = d.spellAt(9);
  if (blockStart >= 0) d.readAdvanced(static_cast<size_t>(blockStart), blockWidth);

  std::span<const std::string_view> f(line.Params.data() + baseIndex, static_cast<size_t>(left));
  size_t m = f.size();
  if (r.row.Tag && r.needs < static_cast<int64_t>(m) && (f[m - 1] == "ST" || f[m - 1] == "AOE")) {
    ev.Scope = d.intern(f[m - 1]);
    m--;
  }
  f = f.first(m);
  ev.Kind = r.kind;
  switch (r.rule) {
    case SuffixRule::kDamage:
    case SuffixRule::kShield:
    case SuffixRule::kDamageLanded:
    case SuffixRule::kSplit:
      d.readDamage(f, r.row);
      break;
    case SuffixRule::kSupport:
      ev.Supporter = d.intern(f[m - 1]);
      d.readDamage(f.first(m - 1), r.row);
      break;
    case SuffixRule::kHeal:
      d.readHeal(f, r.row);
      break;
    case SuffixRule::kHealSupport:
      ev.Supporter = d.intern(f[m - 1]);
      d.readHeal(f.first(m - 1), r.row);
      break;
    case SuffixRule::kMissed:
      ev.MissType = d.intern(f[0]);
      ev.OffHand = boolOf(f[1]);
      if (m >= 3) ev.Amount = optInt(f[2]);
      if (m == 4) ev.Critical = boolOf(f[3]);
      if (m >= 5) {
        ev.BaseAmount = optInt(f[3]);
        ev.Critical = boolOf(f[4]);
      }
      break;
    case SuffixRule::kEnergize:
      ev.Amount = optInt(f[0]);
      ev.OverEnergize = optInt(f[1]);
      ev.PowerType = optInt(f[2]);
      ev.MaxPower = optInt(f[3]);
      break;
    case SuffixRule::kAuraApplied:
    case SuffixRule::kAuraRemoved:
    case SuffixRule::kAuraRefresh:
    case SuffixRule::kAuraBroken:
      ev.AuraType = d.intern(f[0]);
      if (m >= 2) ev.Absorbed = optInt(f[1]);
      break;
    case SuffixRule::kAuraBrokenSpell:
    case SuffixRule::kDispel:
      ev.ExtraSpell = d.spellAt(static_cast<size_t>(baseIndex));
      ev.AuraType = d.intern(f[3]);
      break;
    case SuffixRule::kAuraDose:
      ev.AuraType = d.intern(f[0]);
      ev.Stacks = optInt(f[1]);
      break;
    case SuffixRule::kCastFailed:
      ev.FailedType = d.intern(f[0]);
      break;
    case SuffixRule::kInterrupt:
    case SuffixRule::kDispelFailed:
      ev.ExtraSpell = d.spellAt(static_cast<size_t>(baseIndex));
      break;
    case SuffixRule::kExtraAttacks:
      ev.Amount = optInt(f[0]);
      break;
    case SuffixRule::kEmpowerEnd:
      ev.Stacks = optInt(f[0]);
      break;
    case SuffixRule::kNone:
      ev.Kind = Kind::kUnknown;
      d.keepRaw();
      break;
    default:  // the rules that read no field
      break;
  }
}

}  // namespace

Decoder::Decoder(layout::Layout lay, base::Time base)
    : lay_(std::move(lay)),
      prev_(base),
      store_(Store::New()),
      unsplitRoute_(std::make_unique<Route>()) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Decoder NewDecoder(layout::Layout lay, base::Time base) { return Decoder(std::move(lay), base); }

Text Decoder::RecentTexts::Intern(std::string_view s, Store& store) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  uint64_t tail = 0;
  if (n >= 8) {
    tail = load8(s.data() + n - 8);
  } else if (n > 0) {
    std::memcpy(&tail, s.data(), n);
  }
  static_assert(kSize == 64);
  const size_t i = static_cast<size_t>(((tail + n) * 0x9E3779B97F4A7C15ULL) >> 58);
  if (tails[i] == tail && sizes[i] == n &&
      (n <= 8 || base::SameBytes(texts[i].data(), s.data(), n - 8))) {
    return texts[i];
  }
  const Text t = store.Intern(s);
  texts[i] = t;
  tails[i] = tail;
  sizes[i] = n;
  return t;
}

void Decoder::SetLayout(layout::Layout lay) {
  lay_ = std::move(lay);
  // Their width lists view the old layout's cache.
  routes_.clear();
  routeSlots_.clear();
  dayKnown_ = false;
  quickText_.clear();
}

const Decoder::Route& Decoder::route(std::string_view name) {
  const uint64_t h = nameHash(name);
  size_t mask = routeSlots_.size() - 1;
  size_t i = h & mask;
  if (!routeSlots_.empty()) {
    for (; routeSlots_[i].route != nullptr; i = (i + 1) & mask) {
      const RouteSlot& slot = routeSlots_[i];
      if (slot.hash == h && base::SameBytes(slot.route->name, name)) return *slot.route;
    }
  }

  auto r = std::make_unique<Route>();
  if (const layout::Special* sp = lay_.Specials.Find(name)) {
    if (sp->Widths.empty()) {
      r->path = Route::Path::kSpecialNoWidths;
    } else {
      r->path = Route::Path::kSpecial;
      for (int64_t w : sp->Widths) r->widths.Push(w);
      r->special = specialRule(name, &r->minParams);
    }
  } else {
    layout::SplitName s = lay_.Split(name);
    if (!s.Known) {
      // A name the layout does not know is not kept: a damaged log could
      // bring a new one on every line. Its text goes with its event.
      unsplitRoute_->name = block_->Copy(name);
      return *unsplitRoute_;
    }
    r->path = Route::Path::kStandard;
    r->suffix = std::string(s.Suffix);
    const int64_t* pp = lay_.Prefixes.Find(s.Prefix);
    r->prefixParams = pp ? *pp : 0;
    if (const layout::Suffix* row = lay_.Suffixes.Find(s.Suffix)) r->row = *row;
    r->widths = lay_.Widths(s.Prefix, s.Suffix);
    r->rule = suffixRule(s.Suffix, &r->kind);
    r->needs = suffixNeeds(s.Suffix, r->row);
  }
  r->name = store_->Intern(name);
  if ((routes_.size() + 1) * 2 > routeSlots_.size()) {
    // Twice the room, every route placed again.
    std::vector<RouteSlot> old(routeSlots_.empty() ? 64 : routeSlots_.size() * 2);
    old.swap(routeSlots_);
    mask = routeSlots_.size() - 1;
    for (const RouteSlot& s : old) {
      if (s.route == nullptr) continue;
      size_t k = s.hash & mask;
      while (routeSlots_[k].route != nullptr) k = (k + 1) & mask;
      routeSlots_[k] = s;
    }
    i = h & mask;
    while (routeSlots_[i].route != nullptr) i = (i + 1) & mask;
  }
  routeSlots_[i] = RouteSlot{h, r.get()};
  routes_.push_back(std::move(r));
  return *routes_.back();
}

// Stamps of a log mostly share their date and zone with the stamp before:
// such a stamp is that day's start plus its clock, which is what the
// layout's rule gives for it (the calendar carries linearly within a day,
// and a stamp on the day of the clock cannot roll into the next year), so
// only the clock is read. The day is learnt from a stamp that went through
// the full rule, and used only while the clock is that stamp's own time.
bool Decoder::quickStamp(std::string_view text, base::Time* t) {
  if (!dayKnown_ || !(prev_ == stampTime_)) return false;
  if (!quickText_.empty() && base::SameBytes(text, quickText_)) {
    *t = quickTime_;
    return true;
  }
  // The date runs to the first blank, and the day's date holds none.
  const size_t sp = dayDate_.size();
  if (text.size() <= sp || text[sp] != ' ' || !base::SameBytes(text.substr(0, sp), dayDate_)) {
    return false;
  }
  int64_t nanos;
  std::string_view rest;
  if (!plainClock(text.substr(sp + 1), &nanos, &rest) || !base::SameBytes(rest, dayZone_)) {
    return false;
  }
  *t = dayStart_.Add(base::Duration(nanos));
  quickText_.assign(text);
  quickTime_ = *t;
  return true;
}

void Decoder::learnStamp(std::string_view text, const base::Time& t) {
  dayKnown_ = false;
  quickText_.clear();
  size_t sp = text.find(' ');
  if (sp == std::string_view::npos || sp == 0) return;
  std::string_view date = text.substr(0, sp);
  if (!digit(date.front())) return;  // surrounding blanks: always the full rule
  int64_t nanos;
  std::string_view rest;
  if (!plainClock(text.substr(sp + 1), &nanos, &rest)) return;
  if (!rest.empty() &&
      !(lay_.StampZone && (rest[0] == '+' || rest[0] == '-') && digit(rest.back()))) {
    return;
  }
  dayDate_.assign(date);
  dayZone_.assign(rest);
  dayStart_ = t.Add(base::Duration(-nanos));
  dayKnown_ = true;
}

void Decoder::reserve(size_t need) {
  if (!block_ || block_->Left() < need) {
    block_ = Block::New(store_, std::max(kBlockSize, need));
  }
}

Event Decoder::Decode(const lexer::Line& line) {
  Event ev;
  Decode(line, &ev);
  return ev;
}

void Decoder::Decode(const lexer::Line& line, Event* out) {
  Event& ev = *out;
  ev.Offset = line.Offset;
  ev.Line = line.Number;
  ev.Time = prev_;
  // Room for this line's usual worst case: its raw text, an error message
  // that quotes its name, the advanced block and a payload (a longer part,
  // such as a message that escapes many control bytes, gets a chunk of its
  // own in the block).
  reserve(2 * line.Raw.size() + 4 * lay_.Name.size() + sizeof(Advanced) + sizeof(Combatant) + 1024);
  ev.Storage = block_;
  Decoding d{*this, line, ev, *store_};

  if (line.Params.empty() || line.Params[0].empty()) {
    d.fail("empty line");
    return;
  }
  std::string_view name = line.Params[0];

  if (!line.Stamp.empty()) {
    base::Time t;
    if (!quickStamp(line.Stamp, &t)) {
      base::Result<layout::Stamp> st = lay_.ParseStamp(line.Stamp, prev_);
      if (!st) {
        ev.Name = block_->Copy(name);  // a damaged line: not interned
        d.fail(st.error().Message());
        return;
      }
      if (st->rolled) rollovers_++;
      t = st->time;
      learnStamp(line.Stamp, t);
    }
    if (seen_ && t.Before(prev_)) jumps_++;
    seen_ = true;
    prev_ = t;
    ev.Time = t;
    stampTime_ = t;
  }

  const Route& r = route(name);
  ev.Name = r.name;

  if (name == "COMBAT_LOG_VERSION") {
    std::optional<layout::Header> h = layout::ParseHeader(line);
    if (h) {
      ev.Kind = Kind::kHeader;
      d.keepRaw();
      ev.Amount = {h->Version, true};
      ev.Total = {h->ProjectID, true};
      ev.Critical = {h->Advanced, true};
      ev.ItemName = store_->Intern(h->Build);
      return;
    }
  }

  switch (r.path) {
    case Route::Path::kSpecialNoWidths:
      ev.Kind = Kind::kUnknown;
      d.keepRaw();
      break;
    case Route::Path::kSpecial:
      if (!r.widths.Contains(static_cast<int64_t>(line.Params.size()))) {
        d.fail(base::Sprintf("%s has %d fields, layout %q allows %v", name,
                             static_cast<int64_t>(line.Params.size()), lay_.Name,
                             r.widths.ToVector()));
        break;
      }
      d.decodeSpecial(r);
      break;
    case Route::Path::kStandard:
      decodeStandard(d, r, lay_.Advanced);
      break;
    case Route::Path::kUnsplit:
      ev.Kind = Kind::kUnknown;
      d.keepRaw();
      if (line.Params.size() >= 9) d.readUnits();
      break;
  }
}

}  // namespace qv::event
