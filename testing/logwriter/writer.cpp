// Writing combat-log lines:
//
//   <stamp>  NAME,<unit src>,<unit dst>[,<spell>][,<block>],<suffix
//   fields>[,ST|AOE] <unit>  = GUID,"Name",0xFLAGS,0xRAID      <spell> =
//   ID,"Name",0xSCHOOL <stamp> = M/D/YYYY HH:MM:SS.mmm±H[:MM]    (with year and
//   zone)
//           | M/D HH:MM:SS.mmm                (without)
//
// Counts are fitted to the layout: optional trailing fields (the scope tag,
// the off-hand flag) are added where the layout's widths need or allow them.
#include <cstdio>

#include "base/format.h"
#include "testing/logwriter/logwriter.h"

namespace qv::logwriter {
namespace {

std::string hex(uint64_t v) { return base::Sprintf("0x%x", v); }
std::string num(int64_t v) { return std::to_string(v); }
// False is written as nil here, while Header, Death and EncounterEnd write their own "1" or "0".
// Swapping one form for the other changes the text of the line.
std::string flag(bool v) { return v ? "1" : "nil"; }
std::string fixed(double v, int digits) {
  char buf[64];
  // snprintf cuts the text to the buffer, so a huge value loses digits but cannot write past 64
  // bytes.
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

struct Parts {
  std::string_view prefix, suffix;
  // Null when the layout has no row for the suffix. Callers treat that differently: Standard
  // writes no block and fitTail no scope tag, while Damage still writes the base amount and
  // Healing the total.
  const layout::Suffix* row = nullptr;
  layout::WidthList widths;
};

Parts partsOf(const layout::Layout& lay, std::string_view name) {
  Parts p;
  layout::SplitName s = lay.Split(name);
  p.prefix = s.Prefix;
  p.suffix = s.Suffix;
  p.row = lay.Suffixes.Find(s.Suffix);
  p.widths = lay.Widths(s.Prefix, s.Suffix);
  return p;
}

}  // namespace

Writer::Writer(layout::Layout lay, bool blocks) : lay_(std::move(lay)) {
  // Reads lay_, because the lay argument has already been moved from. A positive Advanced width
  // wins, and BuiltinBlock() is the fallback.
  if (blocks) block_ = lay_.Advanced > 0 ? lay_.Advanced : lay_.BuiltinBlock();
}

// An empty name becomes a bare nil without quotes. Otherwise quotes and backslashes get a
// backslash, so a"b is written as "a\"b". Commas stay as they are, since the surrounding quotes
// keep them inside one param.
std::string Writer::Quoted(std::string_view s) {
  if (s.empty()) return "nil";
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string Writer::Stamp(const base::Time& t) const {
  base::Civil c = t.Date();
  // Integer division truncates, so 999999999 ns gives 999 and can't round up to a four-digit 1000.
  int ms = c.Nanosecond / 1000000;
  char buf[96];
  if (lay_.StampYear) {
    std::snprintf(buf, sizeof buf, "%d/%d/%lld %02d:%02d:%02d.%03d", c.Month, c.Day,
                  static_cast<long long>(c.Year), c.Hour, c.Minute, c.Second, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%d/%d %02d:%02d:%02d.%03d", c.Month, c.Day, c.Hour, c.Minute,
                  c.Second, ms);
  }
  std::string out = buf;
  if (lay_.StampZone) {
    int off = t.OffsetMinutes();
    // The sign is written apart from the hours, because an offset of -30 minutes has zero whole
    // hours and would lose its minus. It comes out as -0:30, while -330 gives -5:30 and 60 gives
    // +1.
    int a = off < 0 ? -off : off;
    out += off < 0 ? '-' : '+';
    out += std::to_string(a / 60);
    if (a % 60 != 0) out += base::Sprintf(":%02d", a % 60);
  }
  return out;
}

// Params are joined exactly as given, with no quoting and no line ending. Any text that may hold a
// comma has to go through Quoted before it gets here.
std::string Writer::Line(const base::Time& t, const std::vector<std::string>& params) const {
  std::string out = Stamp(t);
  out += "  ";
  for (size_t i = 0; i < params.size(); i++) {
    if (i > 0) out += ',';
    out += params[i];
  }
  return out;
}

// Adds exactly four params. headParams counts on this, so a change here needs the same change
// there.
void Writer::AddUnit(std::vector<std::string>* p, const Unit& u) {
  p->push_back(u.GUID);
  p->push_back(Quoted(u.Name));
  p->push_back(hex(u.Flags));
  p->push_back(hex(u.Raid));
}

// Adds exactly three params, the number that Standard and headParams test for in the prefix table.
// The school is hex here but decimal in SpellOnSpell.
void Writer::AddSpell(std::vector<std::string>* p, const Spell& s) {
  p->push_back(num(s.ID));
  p->push_back(Quoted(s.Name));
  p->push_back(hex(static_cast<uint64_t>(s.School)));
}

// Writes nothing when the width is zero or less. The common fields are 2 GUIDs, 5 stats, 5 absorb
// and power values and 5 for position and level, which makes 17.
void Writer::AddBlock(std::vector<std::string>* p, const Block& b) const {
  if (block_ <= 0) return;
  p->push_back(b.InfoGUID);
  p->push_back(b.OwnerGUID);
  for (int64_t v : {b.CurrentHP, b.MaxHP, b.AttackPower, b.SpellPower, b.Armor}) {
    p->push_back(num(v));
  }
  // Width 19 is the one layout with these two extra values, and they sit in the middle, so
  // everything after them moves by two. A width of 20 skips them and gets 17 values followed by
  // three zeros.
  if (block_ == 19) {
    p->push_back(num(b.Versatility));
    p->push_back(num(b.Unknown8));
  }
  for (int64_t v : {b.Absorb, b.PowerType, b.CurrentPower, b.MaxPower, b.PowerCost}) {
    p->push_back(num(v));
  }
  p->push_back(fixed(b.PositionX, 2));
  p->push_back(fixed(b.PositionY, 2));
  p->push_back(num(b.UIMapID));
  p->push_back(fixed(b.Facing, 4));
  p->push_back(num(b.Level));
  // Other widths: zero-filled to the layout's count.
  for (int64_t i = block_ == 19 ? 19 : 17; i < block_; i++) p->push_back("0");
}

// Puts the params in their fixed order: name, source, destination, spell, block, suffix fields.
// The fields are appended unchanged, so any fitting to the layout's widths must be done before
// this call.
std::string Writer::Standard(const base::Time& t, std::string_view name, const Unit& src,
                             const Unit& dst, const Spell& spell, const Block& block,
                             const std::vector<std::string>& fields) const {
  Parts parts = partsOf(lay_, name);
  std::vector<std::string> p;
  p.reserve(48);
  p.emplace_back(name);
  AddUnit(&p, src);
  AddUnit(&p, dst);
  const int64_t* pp = lay_.Prefixes.Find(parts.prefix);
  // The table gives a param count for the prefix. The spell is written when that count is 3, and
  // an unknown prefix gets none.
  if (pp != nullptr && *pp == 3) AddSpell(&p, spell);
  if (parts.row != nullptr && parts.row->Advanced) AddBlock(&p, block);
  p.insert(p.end(), fields.begin(), fields.end());
  return Line(t, p);
}

// Adds the optional trailing fields the layout's widths need or allow:
// `extra` (an off-hand flag) and then the scope tag.
static void fitTail(const layout::Layout& lay, std::string_view name, size_t fixedParams,
                    std::vector<std::string>* fields, const std::optional<std::string>& extra,
                    std::string_view scope) {
  Parts parts = partsOf(lay, name);
  // Tests the whole line's param count, event name included, against the widths the layout lists
  // for this prefix and suffix.
  auto allowed = [&](size_t extraCount) {
    return parts.widths.Contains(static_cast<int64_t>(fixedParams + fields->size() + extraCount));
  };
  bool tag = parts.row != nullptr && parts.row->Tag && !scope.empty();
  // Tails in order of preference; the first that gives an allowed count.
  std::vector<std::vector<std::string>> tails;
  // A given off-hand flag is tried first, with the scope and then alone. If neither count is
  // allowed, the later tails are tried and the flag is dropped.
  if (extra) {
    if (tag) tails.push_back({*extra, std::string(scope)});
    tails.push_back({*extra});
  }
  if (tag) tails.push_back({std::string(scope)});
  tails.push_back({});
  // The nil fills the off-hand place so that the scope lands one column later. With 39 params
  // before the tail, no flag and a layout that accepts just 41, the scope alone (40) and the empty
  // tail (39) fail, and this one fits.
  if (tag) tails.push_back({"nil", std::string(scope)});
  tails.push_back({"nil"});
  // If no tail gives an allowed count, the fields stay as they were and the line is still written.
  for (const auto& tail : tails) {
    if (allowed(tail.size())) {
      fields->insert(fields->end(), tail.begin(), tail.end());
      return;
    }
  }
}

// Params before the suffix fields of a standard event.
static size_t headParams(const Writer& w, std::string_view name) {
  const layout::Layout& lay = w.Layout();
  Parts parts = partsOf(lay, name);
  // One for the event name plus four for each of the two units.
  size_t n = 9;
  const int64_t* pp = lay.Prefixes.Find(parts.prefix);
  // These two tests mirror the ones in Standard. If one side changes alone, fitTail checks a total
  // that differs from the line really written.
  if (pp != nullptr && *pp == 3) n += 3;
  if (parts.row != nullptr && parts.row->Advanced) n += static_cast<size_t>(w.BlockWidth());
  return n;
}

std::string Writer::Damage(const base::Time& t, std::string_view name, const Unit& src,
                           const Unit& dst, const Spell& spell, const Block& block,
                           const Hit& h) const {
  Parts parts = partsOf(lay_, name);
  std::vector<std::string> f;
  f.push_back(num(h.Amount));
  // The base amount is left out just when a row exists and says so. With it there are 10 fixed
  // fields, without it 9.
  if (parts.row == nullptr || parts.row->BaseAmount) f.push_back(num(h.BaseAmount));
  for (int64_t v : {h.Overkill, h.School, h.Resisted, h.Blocked, h.Absorbed}) {
    f.push_back(num(v));
  }
  f.push_back(flag(h.Critical));
  f.push_back(flag(h.Glancing));
  f.push_back(flag(h.Crushing));
  std::optional<std::string> off;
  // An unset flag differs from a false one: false makes "nil" the preferred tail, while unset lets
  // the scope go first.
  if (h.OffHand) off = flag(*h.OffHand);
  // Has to run after all fixed fields are in f, because their number is part of the count it
  // tests.
  fitTail(lay_, name, headParams(*this, name), &f, off, h.Scope);
  return Standard(t, name, src, dst, spell, block, f);
}

std::string Writer::Healing(const base::Time& t, std::string_view name, const Unit& src,
                            const Unit& dst, const Spell& spell, const Block& block,
                            const Heal& h) const {
  Parts parts = partsOf(lay_, name);
  std::vector<std::string> f;
  // The total, where the layout has it, goes before the amount and moves every later field by one.
  if (parts.row == nullptr || parts.row->HealedToHP) f.push_back(num(h.Total));
  f.push_back(num(h.Amount));
  f.push_back(num(h.Overheal));
  f.push_back(num(h.Absorbed));
  f.push_back(flag(h.Critical));
  return Standard(t, name, src, dst, spell, block, f);
}

std::string Writer::Missed(const base::Time& t, std::string_view name, const Unit& src,
                           const Unit& dst, const Spell& spell, std::string_view missType,
                           std::optional<int64_t> amount, bool critical) const {
  std::vector<std::string> f = {std::string(missType), "nil"};
  // The one amount fills both numeric fields, so 500 without a critical gives
  // type,nil,500,500,nil. Without an amount all three are left out and critical has no effect.
  if (amount) {
    f.push_back(num(*amount));
    f.push_back(num(*amount));
    f.push_back(flag(critical));
  }
  // Missed takes no scope from its caller, so ST is what gets offered. It is written just where
  // the row has a tag and the count fits.
  fitTail(lay_, name, headParams(*this, name), &f, std::nullopt, "ST");
  return Standard(t, name, src, dst, spell, Block{}, f);
}

std::string Writer::Energize(const base::Time& t, std::string_view name, const Unit& src,
                             const Unit& dst, const Spell& spell, const Block& block,
                             int64_t amount, int64_t over, int64_t powerType,
                             int64_t maxPower) const {
  return Standard(t, name, src, dst, spell, block,
                  {num(amount), num(over), num(powerType), num(maxPower)});
}

std::string Writer::Aura(const base::Time& t, std::string_view name, const Unit& src,
                         const Unit& dst, const Spell& spell, std::string_view auraType,
                         std::optional<int64_t> amount) const {
  std::vector<std::string> f = {std::string(auraType)};
  // An amount of 0 is still written; an unset one removes the param altogether.
  if (amount) f.push_back(num(*amount));
  return Standard(t, name, src, dst, spell, Block{}, f);
}

// The fields go out as given, so the caller must format and quote them.
std::string Writer::Cast(const base::Time& t, std::string_view name, const Unit& src,
                         const Unit& dst, const Spell& spell, const Block& block,
                         const std::vector<std::string>& fields) const {
  return Standard(t, name, src, dst, spell, block, fields);
}

std::string Writer::SpellOnSpell(const base::Time& t, std::string_view name, const Unit& src,
                                 const Unit& dst, const Spell& spell, const Spell& extra,
                                 std::string_view auraType) const {
  // The second spell's school is decimal, so 4 is written as 4 here, where AddSpell writes 0x4.
  std::vector<std::string> f = {num(extra.ID), Quoted(extra.Name), num(extra.School)};
  if (!auraType.empty()) f.emplace_back(auraType);
  return Standard(t, name, src, dst, spell, Block{}, f);
}

std::string Writer::Header(const base::Time& t, int64_t version, bool advanced,
                           std::string_view build, int64_t projectID) const {
  return Line(t, {"COMBAT_LOG_VERSION", num(version), "ADVANCED_LOG_ENABLED", advanced ? "1" : "0",
                  "BUILD_VERSION", std::string(build), "PROJECT_ID", num(projectID)});
}

std::string Writer::Death(const base::Time& t, std::string_view name, const Unit& dst,
                          bool unconscious) const {
  std::vector<std::string> p = {std::string(name)};
  AddUnit(&p, Unit{});
  AddUnit(&p, dst);
  const layout::Special* sp = lay_.Specials.Find(name);
  // The name and two units make 9 params, so the flag would be the tenth. It is dropped when the
  // layout has an entry for this event that refuses 10.
  if (sp == nullptr || sp->Accepts(10)) p.push_back(unconscious ? "1" : "0");
  return Line(t, p);
}

std::string Writer::PartyKill(const base::Time& t, const Unit& src, const Unit& dst) const {
  std::vector<std::string> p = {"PARTY_KILL"};
  AddUnit(&p, src);
  AddUnit(&p, dst);
  const layout::Special* sp = lay_.Specials.Find("PARTY_KILL");
  if (sp == nullptr || sp->Accepts(10)) p.push_back("0");
  return Line(t, p);
}

// The optional parts can be told apart by the param count: 18 with neither, 19 with a total, 21
// with a spell and 22 with both. The layout is not consulted, so the caller chooses the form.
std::string Writer::Absorbed(const base::Time& t, const Unit& src, const Unit& dst,
                             const std::optional<Spell>& spell, const Unit& caster,
                             const Spell& shield, int64_t amount, std::optional<int64_t> total,
                             bool critical) const {
  std::vector<std::string> p = {"SPELL_ABSORBED"};
  AddUnit(&p, src);
  AddUnit(&p, dst);
  if (spell) AddSpell(&p, *spell);
  AddUnit(&p, caster);
  AddSpell(&p, shield);
  p.push_back(num(amount));
  if (total) p.push_back(num(*total));
  p.push_back(critical ? "1" : "nil");
  return Line(t, p);
}

// Built without Standard, because the type has to come between the block and the damage fields.
// The block depends on the writer's width alone, not on the row's Advanced flag.
std::string Writer::Environmental(const base::Time& t, const Unit& dst, const Block& block,
                                  std::string_view type, const Hit& h) const {
  std::vector<std::string> p = {"ENVIRONMENTAL_DAMAGE"};
  AddUnit(&p, Unit{});
  AddUnit(&p, dst);
  AddBlock(&p, block);
  p.emplace_back(type);
  const layout::Suffix* row = lay_.Suffixes.Find("_DAMAGE");
  p.push_back(num(h.Amount));
  if (row == nullptr || row->BaseAmount) p.push_back(num(h.BaseAmount));
  for (int64_t v : {h.Overkill, h.School, h.Resisted, h.Blocked, h.Absorbed}) {
    p.push_back(num(v));
  }
  p.push_back(flag(h.Critical));
  p.push_back(flag(h.Glancing));
  p.push_back(flag(h.Crushing));
  const layout::Special* sp = lay_.Specials.Find("ENVIRONMENTAL_DAMAGE");
  // Adds a single nil when the present count is refused and one more is accepted. With a 17-wide
  // block and a base amount the count is 37, so an entry that accepts 38 but not 37 gets the nil.
  if (sp != nullptr && !sp->Accepts(static_cast<int64_t>(p.size())) &&
      sp->Accepts(static_cast<int64_t>(p.size()) + 1)) {
    p.push_back("nil");
  }
  return Line(t, p);
}

std::string Writer::EncounterStart(const base::Time& t, int64_t id, std::string_view name,
                                   int64_t difficulty, int64_t size, int64_t instance) const {
  return Line(
      t, {"ENCOUNTER_START", num(id), Quoted(name), num(difficulty), num(size), num(instance)});
}

std::string Writer::EncounterEnd(const base::Time& t, int64_t id, std::string_view name,
                                 int64_t difficulty, int64_t size, bool kill,
                                 int64_t fightMS) const {
  std::vector<std::string> p = {"ENCOUNTER_END", num(id),   Quoted(name),
                                num(difficulty), num(size), kill ? "1" : "0"};
  const layout::Special* sp = lay_.Specials.Find("ENCOUNTER_END");
  // The duration is the seventh param. Unlike the flag in Death, it is left out when the layout
  // has no entry for the event.
  if (sp != nullptr && sp->Accepts(7)) p.push_back(num(fightMS));
  return Line(t, p);
}

std::string Writer::ZoneChange(const base::Time& t, int64_t id, std::string_view name,
                               int64_t difficulty) const {
  return Line(t, {"ZONE_CHANGE", num(id), Quoted(name), num(difficulty)});
}

// The order is maximum before minimum for each axis. All four are doubles, so swapped arguments
// would compile unnoticed.
std::string Writer::MapChange(const base::Time& t, int64_t id, std::string_view name, double maxX,
                              double minX, double maxY, double minY) const {
  return Line(t, {"MAP_CHANGE", num(id), Quoted(name), fixed(maxX, 6), fixed(minX, 6),
                  fixed(maxY, 6), fixed(minY, 6)});
}

std::string Writer::CombatantInfo(const base::Time& t, std::string_view guid, int64_t faction,
                                  int64_t specID, std::string_view talents, std::string_view pvp,
                                  std::string_view gear, std::string_view auras,
                                  int64_t statBase) const {
  const layout::Combatant& c = lay_.Combatant;
  // Every slot starts as "0", so places the layout doesn't name still hold a value. Requiring more
  // than 3 guarantees that slots 0 to 2, filled just below, exist; otherwise the length is 34.
  std::vector<std::string> p(static_cast<size_t>(c.Params > 3 ? c.Params : 34), "0");
  p[0] = "COMBATANT_INFO";
  p[1] = std::string(guid);
  p[2] = num(faction);
  int64_t k = 0;
  for (const auto& [stat, index] : c.StatIndex) {
    // Each placed stat gets its own number, so a reader that mixes up columns shows it: a statBase
    // of 100 gives 100, 101, 102 in the map's order. A stat with an unusable index takes no
    // number.
    if (index > 0 && index < static_cast<int64_t>(p.size())) p[index] = num(statBase + k++);
  }
  // An index of zero or less, or past the end, is skipped, which also protects the event name in
  // slot 0. Text goes in raw, so a value with commas fills one slot here but reads as several
  // params in the line.
  auto put = [&](int64_t index, std::string_view v) {
    if (index > 0 && index < static_cast<int64_t>(p.size())) p[index] = std::string(v);
  };
  put(c.SpecIndex, num(specID));
  put(c.TalentIndex, talents);
  put(c.PvPTalentIndex, pvp);
  put(c.BorrowIndex, "0");
  put(c.GearIndex, gear);
  put(c.AuraIndex, auras);
  return Line(t, p);
}

// Params are neither quoted nor checked against the layout; both are up to the caller.
std::string Writer::Special(const base::Time& t, std::string_view name,
                            const std::vector<std::string>& params) const {
  std::vector<std::string> p = {std::string(name)};
  p.insert(p.end(), params.begin(), params.end());
  return Line(t, p);
}

}  // namespace qv::logwriter
