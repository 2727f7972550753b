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

#include "base/format.h"
#include "base/numbers.h"
#include "logs/engine/event/decoding.h"

namespace qv::event {
namespace {

// Each block holds the parts of many events; a line reserves room for its
// worst case before it is decoded.
constexpr size_t kBlockSize = 256 * 1024;

struct SuffixEntry {
  std::string_view suffix;
  SuffixRule rule;
  Kind kind;
};

constexpr SuffixEntry kSuffixes[] = {
    {"_DAMAGE", SuffixRule::Damage, Kind::Damage},
    {"_SHIELD", SuffixRule::Shield, Kind::Damage},
    {"_DAMAGE_LANDED", SuffixRule::DamageLanded, Kind::DamageLanded},
    {"_SPLIT", SuffixRule::Split, Kind::DamageSplit},
    {"_SUPPORT", SuffixRule::Support, Kind::Damage},
    {"_HEAL", SuffixRule::Heal, Kind::Heal},
    {"_HEAL_SUPPORT", SuffixRule::HealSupport, Kind::Heal},
    {"_MISSED", SuffixRule::Missed, Kind::Missed},
    {"_ENERGIZE", SuffixRule::Energize, Kind::Energize},
    {"_DRAIN", SuffixRule::Energize, Kind::Energize},
    {"_LEECH", SuffixRule::Energize, Kind::Energize},
    {"_AURA_APPLIED", SuffixRule::AuraApplied, Kind::AuraApplied},
    {"_AURA_REMOVED", SuffixRule::AuraRemoved, Kind::AuraRemoved},
    {"_AURA_REFRESH", SuffixRule::AuraRefresh, Kind::AuraRefresh},
    {"_AURA_BROKEN", SuffixRule::AuraBroken, Kind::AuraBroken},
    {"_AURA_BROKEN_SPELL", SuffixRule::AuraBrokenSpell, Kind::AuraBroken},
    {"_AURA_APPLIED_DOSE", SuffixRule::AuraDose, Kind::AuraDose},
    {"_AURA_REMOVED_DOSE", SuffixRule::AuraDose, Kind::AuraDose},
    {"_CAST_START", SuffixRule::CastStart, Kind::CastStart},
    {"_CAST_SUCCESS", SuffixRule::CastSuccess, Kind::CastSuccess},
    {"_CAST_FAILED", SuffixRule::CastFailed, Kind::CastFailed},
    {"_INTERRUPT", SuffixRule::Interrupt, Kind::Interrupt},
    {"_DISPEL", SuffixRule::Dispel, Kind::Dispel},
    {"_STOLEN", SuffixRule::Dispel, Kind::Dispel},
    {"_DISPEL_FAILED", SuffixRule::DispelFailed, Kind::Dispel},
    {"_SUMMON", SuffixRule::Summon, Kind::Summon},
    {"_CREATE", SuffixRule::Create, Kind::Create},
    {"_RESURRECT", SuffixRule::Resurrect, Kind::Resurrect},
    {"_INSTAKILL", SuffixRule::Instakill, Kind::Instakill},
    {"_EXTRA_ATTACKS", SuffixRule::ExtraAttacks, Kind::ExtraAttacks},
    {"_DURABILITY_DAMAGE", SuffixRule::Durability, Kind::Durability},
    {"_EMPOWER_START", SuffixRule::EmpowerStart, Kind::EmpowerStart},
    {"_EMPOWER_END", SuffixRule::EmpowerEnd, Kind::EmpowerEnd},
    {"_EMPOWER_INTERRUPT", SuffixRule::EmpowerEnd, Kind::EmpowerEnd},
};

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

OptInt optAt(std::span<const std::string_view> f, size_t i) {
  return i < f.size() ? optInt(f[i]) : OptInt{};
}

}  // namespace

SuffixRule suffixRule(std::string_view suffix, Kind* kind) {
  for (const SuffixEntry& e : kSuffixes) {
    if (e.suffix == suffix) {
      *kind = e.kind;
      return e.rule;
    }
  }
  *kind = Kind::Unknown;
  return SuffixRule::None;
}

int64_t suffixNeeds(std::string_view suffix, const layout::Suffix& r) {
  Kind kind;
  switch (suffixRule(suffix, &kind)) {
    case SuffixRule::Damage:
    case SuffixRule::DamageLanded:
      return r.BaseAmount ? 10 : 9;
    case SuffixRule::Shield:
    case SuffixRule::Split:
      return 10;
    case SuffixRule::Support:
      return 11;
    case SuffixRule::Heal:
      return r.HealedToHP ? 5 : 4;
    case SuffixRule::HealSupport:
      return 6;
    case SuffixRule::Missed:
    case SuffixRule::AuraDose:
      return 2;
    case SuffixRule::Energize:
    case SuffixRule::AuraBrokenSpell:
    case SuffixRule::Dispel:
      return 4;
    case SuffixRule::AuraApplied:
    case SuffixRule::AuraRemoved:
    case SuffixRule::AuraRefresh:
    case SuffixRule::AuraBroken:
    case SuffixRule::CastFailed:
    case SuffixRule::ExtraAttacks:
    case SuffixRule::EmpowerEnd:
      return 1;
    case SuffixRule::Interrupt:
    case SuffixRule::DispelFailed:
      return 3;
    default:
      return 0;
  }
}

const Advanced* Advanced::None() {
  static const Advanced none;
  return &none;
}

int64_t Event::Effective() const {
  switch (Kind) {
    case event::Kind::Damage:
      return base::SatSub(Amount.V, Overkill.V > 0 ? Overkill.V : 0);
    case event::Kind::Heal:
      return base::SatSub(Amount.V, Overheal.V);
    default:
      return 0;
  }
}

void Decoding::fail(std::string_view message) {
  ev.Kind = Kind::ParseError;
  keepRaw();
  ev.Error = block().Copy(message);
}

Unit Decoding::unitAt(size_t k) {
  return Unit{intern(p(k)), name(p(k + 1)), hex32(p(k + 2)), hex32(p(k + 3))};
}

void Decoding::readAdvanced(size_t start, size_t count) {
  if (count < 17) return;
  Advanced* a = block().Make<Advanced>();
  auto b = [&](size_t i) { return p(start + i); };
  a->OK = true;
  a->InfoGUID = intern(b(0));
  a->OwnerGUID = intern(b(1));
  a->CurrentHP = intOf(b(2));
  a->MaxHP = intOf(b(3));
  a->AttackPower = intOf(b(4));
  a->SpellPower = intOf(b(5));
  a->Armor = intOf(b(6));
  if (count == 19) {
    a->Versatility = intOf(b(7));
    a->Unknown8 = intOf(b(8));
    a->Absorb = intOf(b(9));
    a->PowerType = intOf(b(10));
    a->CurrentPower = intOf(b(11));
    a->MaxPower = intOf(b(12));
    a->PowerCost = intOf(b(13));
    a->PositionX = floatOf(b(14));
    a->PositionY = floatOf(b(15));
    a->UIMapID = intOf(b(16));
    a->Facing = floatOf(b(17));
    a->Level = intOf(b(18));
  } else {
    a->Absorb = intOf(b(7));
    a->PowerType = intOf(b(8));
    a->CurrentPower = intOf(b(9));
    a->MaxPower = intOf(b(10));
    a->PowerCost = intOf(b(11));
    a->PositionX = floatOf(b(12));
    a->PositionY = floatOf(b(13));
    a->UIMapID = intOf(b(14));
    a->Facing = floatOf(b(15));
    a->Level = intOf(b(16));
  }
  ev.Adv = a;
}

void Decoding::readDamage(std::span<const std::string_view> d,
                          const layout::Suffix& r) {
  ev.Amount = optAt(d, 0);
  size_t i = 1;
  if (r.BaseAmount) {
    ev.BaseAmount = optAt(d, 1);
    i = 2;
  }
  ev.Overkill = optAt(d, i);
  ev.School = optAt(d, i + 1);
  ev.Resisted = optAt(d, i + 2);
  ev.Blocked = optAt(d, i + 3);
  ev.Absorbed = optAt(d, i + 4);
  if (i + 5 < d.size()) ev.Critical = boolOf(d[i + 5]);
  if (i + 6 < d.size()) ev.Glancing = boolOf(d[i + 6]);
  if (i + 7 < d.size()) ev.Crushing = boolOf(d[i + 7]);
  if (i + 8 < d.size()) ev.OffHand = boolOf(d[i + 8]);
}

void Decoding::readHeal(std::span<const std::string_view> h,
                        const layout::Suffix& r) {
  size_t i = 0;
  if (r.HealedToHP) {
    ev.Total = optAt(h, 0);
    i = 1;
  }
  ev.Amount = optAt(h, i);
  ev.Overheal = optAt(h, i + 1);
  ev.Absorbed = optAt(h, i + 2);
  if (i + 3 < h.size()) ev.Critical = boolOf(h[i + 3]);
}

namespace {

void decodeStandard(Decoding& d, const Decoder::Route& r, int64_t blockWidth) {
  const lexer::Line& line = d.line;
  Event& ev = d.ev;
  const int64_t n = static_cast<int64_t>(d.n());
  if (!r.widths.Contains(n)) {
    d.fail(base::Sprintf("%s has %d fields, layout %q allows %v", ev.Name.view(),
                         n, d.dec.Layout().Name, r.widths.ToVector()));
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
          std::string_view(ev.Name).substr(0, ev.Name.size() - r.suffix.size()),
          r.suffix, n);
    }
  }
  const int64_t left = n - baseIndex;
  if (baseIndex < 9 || baseIndex > n || left < r.needs) {
    d.fail(base::Sprintf("%s has %d fields, layout %q leaves %d for a %s that reads %d",
                         ev.Name.view(), n, d.dec.Layout().Name, left, r.suffix,
                         r.needs));
    return;
  }
  d.readUnits();
  if (p == 3) ev.Spell = d.spellAt(9);
  if (blockStart >= 0) d.readAdvanced(static_cast<size_t>(blockStart), blockWidth);

  std::span<const std::string_view> f(line.Params.data() + baseIndex,
                                      static_cast<size_t>(left));
  size_t m = f.size();
  if (r.row.Tag && r.needs < static_cast<int64_t>(m) &&
      (f[m - 1] == "ST" || f[m - 1] == "AOE")) {
    ev.Scope = d.intern(f[m - 1]);
    m--;
  }
  f = f.first(m);
  ev.Kind = r.kind;
  switch (r.rule) {
    case SuffixRule::Damage:
    case SuffixRule::Shield:
    case SuffixRule::DamageLanded:
    case SuffixRule::Split:
      d.readDamage(f, r.row);
      break;
    case SuffixRule::Support:
      ev.Supporter = d.intern(f[m - 1]);
      d.readDamage(f.first(m - 1), r.row);
      break;
    case SuffixRule::Heal:
      d.readHeal(f, r.row);
      break;
    case SuffixRule::HealSupport:
      ev.Supporter = d.intern(f[m - 1]);
      d.readHeal(f.first(m - 1), r.row);
      break;
    case SuffixRule::Missed:
      ev.MissType = d.intern(f[0]);
      ev.OffHand = boolOf(f[1]);
      if (m >= 3) ev.Amount = optInt(f[2]);
      if (m == 4) ev.Critical = boolOf(f[3]);
      if (m >= 5) {
        ev.BaseAmount = optInt(f[3]);
        ev.Critical = boolOf(f[4]);
      }
      break;
    case SuffixRule::Energize:
      ev.Amount = optInt(f[0]);
      ev.OverEnergize = optInt(f[1]);
      ev.PowerType = optInt(f[2]);
      ev.MaxPower = optInt(f[3]);
      break;
    case SuffixRule::AuraApplied:
    case SuffixRule::AuraRemoved:
    case SuffixRule::AuraRefresh:
    case SuffixRule::AuraBroken:
      ev.AuraType = d.intern(f[0]);
      if (m >= 2) ev.Absorbed = optInt(f[1]);
      break;
    case SuffixRule::AuraBrokenSpell:
    case SuffixRule::Dispel:
      ev.ExtraSpell = d.spellAt(static_cast<size_t>(baseIndex));
      ev.AuraType = d.intern(f[3]);
      break;
    case SuffixRule::AuraDose:
      ev.AuraType = d.intern(f[0]);
      ev.Stacks = optInt(f[1]);
      break;
    case SuffixRule::CastFailed:
      ev.FailedType = d.intern(f[0]);
      break;
    case SuffixRule::Interrupt:
    case SuffixRule::DispelFailed:
      ev.ExtraSpell = d.spellAt(static_cast<size_t>(baseIndex));
      break;
    case SuffixRule::ExtraAttacks:
      ev.Amount = optInt(f[0]);
      break;
    case SuffixRule::EmpowerEnd:
      ev.Stacks = optInt(f[0]);
      break;
    case SuffixRule::None:
      ev.Kind = Kind::Unknown;
      d.keepRaw();
      break;
    default:  // the rules that read no field
      break;
  }
}

}  // namespace

Decoder::Decoder(layout::Layout lay, base::Time base)
    : lay_(std::move(lay)), prev_(base), store_(Store::New()) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Decoder NewDecoder(layout::Layout lay, base::Time base) {
  return Decoder(std::move(lay), base);
}

void Decoder::SetLayout(layout::Layout lay) {
  lay_ = std::move(lay);
  routes_.clear();  // their width lists view the old layout's cache
  dayKnown_ = false;
}

const Decoder::Route& Decoder::route(std::string_view name) {
  auto it = routes_.find(name);
  if (it != routes_.end()) return *it->second;

  auto r = std::make_unique<Route>();
  r->name = store_->Intern(name);
  if (const layout::Special* sp = lay_.Specials.Find(name)) {
    if (sp->Widths.empty()) {
      r->path = Route::Path::SpecialNoWidths;
    } else {
      r->path = Route::Path::Special;
      for (int64_t w : sp->Widths) r->widths.Push(w);
      r->special = specialRule(name, &r->minParams);
    }
  } else {
    layout::SplitName s = lay_.Split(name);
    if (s.Known) {
      r->path = Route::Path::Standard;
      r->suffix = std::string(s.Suffix);
      const int64_t* pp = lay_.Prefixes.Find(s.Prefix);
      r->prefixParams = pp ? *pp : 0;
      if (const layout::Suffix* row = lay_.Suffixes.Find(s.Suffix)) r->row = *row;
      r->widths = lay_.Widths(s.Prefix, s.Suffix);
      r->rule = suffixRule(s.Suffix, &r->kind);
      r->needs = suffixNeeds(s.Suffix, r->row);
    }
  }
  std::string_view key = r->name;
  auto [pos, ok] = routes_.emplace(key, std::move(r));
  return *pos->second;
}

// Stamps of a log mostly share their date and zone with the stamp before:
// such a stamp is that day's start plus its clock, which is what the
// layout's rule gives for it (the calendar carries linearly within a day,
// and a stamp on the day of the clock cannot roll into the next year), so
// only the clock is read. The day is learnt from a stamp that went through
// the full rule, and used only while the clock is that stamp's own time.
bool Decoder::quickStamp(std::string_view text, base::Time* t) const {
  if (!dayKnown_ || !(prev_ == stampTime_)) return false;
  size_t sp = text.find(' ');
  if (sp == std::string_view::npos || text.substr(0, sp) != dayDate_) return false;
  int64_t nanos;
  std::string_view rest;
  if (!plainClock(text.substr(sp + 1), &nanos, &rest) || rest != dayZone_) return false;
  *t = dayStart_.Add(base::Duration(nanos));
  return true;
}

void Decoder::learnStamp(std::string_view text, const base::Time& t) {
  dayKnown_ = false;
  size_t sp = text.find(' ');
  if (sp == std::string_view::npos || sp == 0) return;
  std::string_view date = text.substr(0, sp);
  if (!digit(date.front())) return;  // surrounding blanks: always the full rule
  int64_t nanos;
  std::string_view rest;
  if (!plainClock(text.substr(sp + 1), &nanos, &rest)) return;
  if (!rest.empty() && !(lay_.StampZone && (rest[0] == '+' || rest[0] == '-') &&
                         digit(rest.back()))) {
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
  ev.Offset = line.Offset;
  ev.Line = line.Number;
  ev.Time = prev_;
  // Room for this line's worst case: its raw text, an error message that
  // quotes its name, the advanced block and a payload.
  reserve(2 * line.Raw.size() + lay_.Name.size() + sizeof(Advanced) +
          sizeof(Combatant) + 1024);
  ev.Storage = block_;
  Decoding d{*this, line, ev, *store_};

  if (line.Params.empty() || line.Params[0].empty()) {
    d.fail("empty line");
    return ev;
  }
  std::string_view name = line.Params[0];

  if (!line.Stamp.empty()) {
    base::Time t;
    if (!quickStamp(line.Stamp, &t)) {
      base::Result<layout::Stamp> st = lay_.ParseStamp(line.Stamp, prev_);
      if (!st) {
        ev.Name = store_->Intern(name);
        d.fail(st.error().Message());
        return ev;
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
      ev.Kind = Kind::Header;
      d.keepRaw();
      ev.Amount = {h->Version, true};
      ev.Total = {h->ProjectID, true};
      ev.Critical = {h->Advanced, true};
      ev.ItemName = store_->Intern(h->Build);
      return ev;
    }
  }

  switch (r.path) {
    case Route::Path::SpecialNoWidths:
      ev.Kind = Kind::Unknown;
      d.keepRaw();
      break;
    case Route::Path::Special:
      if (!r.widths.Contains(static_cast<int64_t>(line.Params.size()))) {
        d.fail(base::Sprintf("%s has %d fields, layout %q allows %v", name,
                             static_cast<int64_t>(line.Params.size()), lay_.Name,
                             r.widths.ToVector()));
        break;
      }
      d.decodeSpecial(r);
      break;
    case Route::Path::Standard:
      decodeStandard(d, r, lay_.Advanced);
      break;
    case Route::Path::Unsplit:
      ev.Kind = Kind::Unknown;
      d.keepRaw();
      if (line.Params.size() >= 9) d.readUnits();
      break;
  }
  return ev;
}

}  // namespace qv::event
