/*
 * Tests the encounter tables from both ends. The `Load`, `Lookup` and `EffectIDs` tests read the
 * real built-in files, so they pin data as well as code, and editing a table may call for a change
 * here. The `Parse` tests build small documents with `doc` and `kRow` and vary one part at a time.
 * They cover accepted edge cases, broken rules with their exact messages, and syntax or type
 * errors, where only the prefix and a telling part of the message are compared.
 */
#include "logs/engine/mechanics/mechanics.h"

#include <gtest/gtest.h>

#include <string>

#include "logs/engine/mechanics/embedded.h"

namespace qv::mechanics {
namespace {

// Goes through the embedded files rather than a list of IDs, so a new table is covered at once.
// Names, notes and a non-empty mechanics list are demanded here only; `Parse` accepts a table
// without them.
TEST(Load, EveryBuiltInTableLoadsUnderItsID) {
  // Adding or removing a table file means changing this count. It also keeps the loop from passing
  // over an empty list.
  ASSERT_EQ(EmbeddedTables().size(), 16u);
  for (const EmbeddedFile& f : EmbeddedTables()) {
    SCOPED_TRACE(f.Name);
    // `stoll` stops at the first character that is not a digit, so "663.json" gives 663.
    int64_t id = std::stoll(std::string(f.Name));
    std::optional<Table> t = Load(id);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->EncounterID, id);
    EXPECT_FALSE(t->Name.empty());
    EXPECT_FALSE(t->Mechanics.empty());
    for (const Mechanic& m : t->Mechanics) {
      SCOPED_TRACE(m.SpellID);
      EXPECT_FALSE(m.Name.empty());
      EXPECT_FALSE(m.Note.empty()) << "every mechanic carries a note";
    }
  }
}

// Compares a whole table, field by field and in row order, so a field that the decoder drops or
// mixes up shows here. The first two rows share a name; only spell IDs have to be unique.
TEST(Load, KryxisTableIsExact) {
  Table want;
  want.EncounterID = 2360;
  want.Name = "Kryxis the Voracious";
  want.Mechanics = {
      {319654,
       "Hungering Drain",
       "interrupt",
       "Kick it; its ticks are the drain's damage.",
       {319655},
       ""},
      {319655,
       "Hungering Drain",
       "avoidable",
       "The drain's damage tick, landing on whoever it's channeled on; "
       "kicking the Hungering Drain cast, which has its own interrupt row in "
       "this table, is what actually stops it.",
       {},
       ""},
      {319650, "Vicious Headbutt", "unavoidable", "Tank damage.", {}, ""},
      {319685, "Severing Smash", "avoidable", "Ground effect; move.", {}, ""},
      {330468,
       "Essence Absorption",
       "avoidable",
       "Hits most of the raid on every cast; spread out or move away from it.",
       {},
       ""},
  };
  std::optional<Table> got = Load(2360);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
}

// Covers the optional parts: a role that is present and one that is absent, health and spell
// triggers, and a downtime window.
TEST(Load, TablesWithPhasesRolesAndDowntime) {
  std::optional<Table> onyxia = Load(1084);
  ASSERT_TRUE(onyxia.has_value());
  EXPECT_EQ(onyxia->Mechanics[0].Role, "tank");
  EXPECT_EQ(onyxia->Mechanics[2].Role, "");
  // The trigger fields are spell ID, event and health percentage, so {0, "", 65} starts at 65
  // percent health.
  EXPECT_EQ(onyxia->Phases,
            (std::vector<Phase>{{"Phase 2", {0, "", 65}}, {"Phase 3", {0, "", 40}}}));

  std::optional<Table> kelthas = Load(9001);
  ASSERT_TRUE(kelthas.has_value());
  EXPECT_EQ(kelthas->Phases, (std::vector<Phase>{{"Phase 2", {334653, "cast_start", 0}}}));

  std::optional<Table> garr = Load(666);
  ASSERT_TRUE(garr.has_value());
  ASSERT_EQ(garr->Downtime.size(), 1u);
  EXPECT_EQ(garr->Downtime[0].Trigger, (PhaseStart{19497, "aura_applied", 0}));
  EXPECT_EQ(garr->Downtime[0].DurationMS, 3000);
}

TEST(Load, LucifronRowsInFileOrder) {
  std::optional<Table> t = Load(663);
  ASSERT_TRUE(t.has_value());
  std::vector<int64_t> ids;
  for (const Mechanic& m : t->Mechanics) ids.push_back(m.SpellID);
  EXPECT_EQ(ids, (std::vector<int64_t>{19703, 20604, 19702, 20603}));
}

// 6630 has 663 as its beginning and -663 differs from it by the sign alone, so a lookup that
// compared only part of the name or dropped the sign would be caught.
TEST(Load, UnknownIDsFindNothing) {
  for (int64_t id : {int64_t{1}, int64_t{0}, int64_t{-663}, int64_t{6630}}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Load(id).has_value());
  }
}

TEST(Load, EachCallOwnsItsCopy) {
  std::optional<Table> a = Load(669);
  std::optional<Table> b = Load(669);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Changes one copy, then looks at the other and at a fresh load; a table shared or cached
  // between calls would show the new name.
  a->Mechanics[0].Name = "changed";
  EXPECT_EQ(b->Mechanics[0].Name, "Dark Mending");
  EXPECT_EQ(Load(669)->Mechanics[0].Name, "Dark Mending");
}

TEST(Lookup, FirstMatchOrNothing) {
  std::optional<Table> t = Load(2360);
  ASSERT_TRUE(t.has_value());
  const Mechanic* m = t->Lookup(319655);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Kind, "avoidable");
  EXPECT_EQ(t->Lookup(1), nullptr);
  // A default-constructed mechanic has spell ID 0, but no parsed table holds one, so 0 finds
  // nothing.
  EXPECT_EQ(t->Lookup(0), nullptr);
}

// Row 0 lists 319655 as its effect and must not add its own 319654. Rows 1 and 2 list none and
// fall back to their own spell.
TEST(EffectIDs, EffectsElseOwnSpell) {
  std::optional<Table> t = Load(2360);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Mechanics[0].EffectIDs(), (std::vector<int64_t>{319655}));
  EXPECT_EQ(t->Mechanics[1].EffectIDs(), (std::vector<int64_t>{319655}));
  EXPECT_EQ(t->Mechanics[2].EffectIDs(), (std::vector<int64_t>{319650}));
}

// A table document around the given rows: `m` is the mechanics list, `rest`
// further top-level members.
std::string doc(const std::string& m, const std::string& rest = "") {
  // `rest` follows the closing bracket of the list directly, so it must bring its own leading
  // comma, as in `, "phases": [...]`.
  return R"({"encounter_id": 7, "name": "Boss", "mechanics": [)" + m + "]" + rest + "}";
}
// A row that passes each check, so that a failure in a test comes from the part that the test
// adds.
const std::string kRow = R"({"spell_id": 1, "name": "A", "kind": "avoidable"})";

TEST(Parse, AcceptsValidEdges) {
  struct Row {
    std::string name, text;
  };
  // Each row sits just inside a rule: 100 is the highest health allowed, and a negative spell ID
  // counts as no spell. Repeats inside `effects` are fine, since the uniqueness rule looks at the
  // rows' own spell IDs.
  const Row rows[] = {
      {"no mechanics at all", R"({"encounter_id": 7})"},
      {"unknown keys and nulls",
       R"({"encounter_id": 7, "boss_hp": 3, "name": null, "mechanics": [{"spell_id": 1, "kind": "dispel", "x": [1], "effects": null}]})"},
      {"health trigger at 100",
       doc(kRow, R"(, "phases": [{"name": "P", "starts": {"health_pct": 100}}])")},
      {"negative spell with health",
       doc(kRow, R"(, "phases": [{"name": "P", "starts": {"spell_id": -1, "health_pct": 30}}])")},
      {"integer-valued health_pct",
       doc(kRow, R"(, "downtime": [{"duration_ms": 1, "trigger": {"health_pct": 5}}])")},
      {"the same spell in effects",
       doc(R"({"spell_id": 1, "kind": "interrupt", "effects": [1, 1]})")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Table> t = Parse(r.text);
    EXPECT_TRUE(t.has_value()) << t.error().Message();
  }
  // Parses the negative spell case again to look at the result: the -1 is kept as written and not
  // turned into 0.
  base::Result<Table> t = Parse(
      doc(kRow, R"(, "phases": [{"name": "P", "starts": {"spell_id": -1, "health_pct": 30}}])"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Phases[0].Starts, (PhaseStart{-1, "", 30}));
}

// Compares whole messages, and so the row index and the order of the checks too.
TEST(Parse, RejectsWithTheRuleThatFailed) {
  struct Row {
    std::string name, text, err;
  };
  const std::string okPhase = R"({"name": "P", "starts": {"health_pct": 50}})";
  // Several rows break two rules at once to fix which one is reported. Spell 5 with no event and
  // health 50 breaks both spell rules and gets the message about the event. An empty phase name
  // beats a zero duration even though downtime comes first in the text.
  const Row rows[] = {
      {"encounter_id zero", R"({"encounter_id": 0, "mechanics": []})",
       "mechanics: encounter_id must be positive"},
      {"encounter_id absent", R"({"mechanics": [{"spell_id": 0}]})",
       "mechanics: encounter_id must be positive"},
      {"second spell_id zero", doc(kRow + R"(, {"spell_id": 0, "kind": "avoidable"})"),
       "mechanics[1]: spell_id must be positive"},
      {"spell_id before kind", doc(R"({"spell_id": -4, "kind": "bad"})"),
       "mechanics[0]: spell_id must be positive"},
      {"capitalised kind", doc(R"({"spell_id": 4, "kind": "Avoidable"})"),
       "mechanics[0]: kind \"Avoidable\" is not avoidable, unavoidable, "
       "interrupt or dispel"},
      {"kind absent", doc(R"({"spell_id": 4})"),
       "mechanics[0]: kind \"\" is not avoidable, unavoidable, interrupt or "
       "dispel"},
      {"third row repeats the first",
       doc(kRow + R"(, {"spell_id": 2, "kind": "dispel"}, {"spell_id": 1, "kind": "dispel"})"),
       "mechanics[2]: spell_id 1 is listed twice"},
      {"mechanics before phases", doc(R"({"spell_id": 0})", R"(, "phases": [{"name": ""}])"),
       "mechanics[0]: spell_id must be positive"},
      {"phase without name",
       doc(kRow, R"(, "phases": [)" + okPhase + R"(, {"starts": {"health_pct": 5}}])"),
       "phases[1]: name is required"},
      {"spell and health both",
       doc(kRow,
           R"(, "phases": [{"name": "P", "starts": {"spell_id": 5, "on": "cast_start", "health_pct": 50}}])"),
       "phases[0]: starts on a spell or on a health percentage, not both"},
      {"spell trigger with other on",
       doc(kRow, R"(, "phases": [{"name": "P", "starts": {"spell_id": 5, "on": "CAST_START"}}])"),
       "phases[0]: on \"CAST_START\" is not cast_start, cast_success, "
       "aura_applied or aura_removed"},
      {"spell trigger without on",
       doc(kRow, R"(, "phases": [{"name": "P", "starts": {"spell_id": 5, "health_pct": 50}}])"),
       "phases[0]: on \"\" is not cast_start, cast_success, aura_applied or "
       "aura_removed"},
      {"health above 100",
       doc(kRow, R"(, "phases": [{"name": "P", "starts": {"health_pct": 100.5}}])"),
       "phases[0]: starts must name a spell_id with on, or a health_pct above "
       "0 and at most 100"},
      {"no trigger at all", doc(kRow, R"(, "phases": [{"name": "P"}])"),
       "phases[0]: starts must name a spell_id with on, or a health_pct above "
       "0 and at most 100"},
      {"health trigger with on",
       doc(kRow,
           R"(, "phases": [{"name": "P", "starts": {"health_pct": 20, "on": "cast_start"}}])"),
       "phases[0]: on belongs to a spell trigger; a health trigger takes none"},
      {"phases before downtime",
       doc(kRow, R"(, "downtime": [{"duration_ms": 0}], "phases": [{"name": ""}])"),
       "phases[0]: name is required"},
      {"duration before trigger",
       doc(kRow, R"(, "downtime": [{"duration_ms": 0, "trigger": {"on": "nope"}}])"),
       "downtime[0]: duration_ms must be positive"},
      {"downtime trigger",
       doc(kRow,
           R"(, "downtime": [{"duration_ms": 10, "trigger": {"spell_id": 3, "on": "aura_applied"}}, {"duration_ms": 10, "trigger": {"health_pct": -1}}])"),
       "downtime[1]: starts must name a spell_id with on, or a health_pct "
       "above 0 and at most 100"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Table> t = Parse(r.text);
    // Must be an assert: the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), r.err);
  }
}

// The outer error carries the phase index, while the trigger's own error stays reachable below it,
// without a prefix. That holds only as long as `validate` wraps with %w and does not paste the
// text in.
TEST(Parse, TriggerErrorStaysTheCause) {
  base::Result<Table> t =
      Parse(doc(kRow, R"(, "phases": [{"name": "P", "starts": {"health_pct": 0}}])"));
  ASSERT_FALSE(t.has_value());
  // Stops the test before the index below could run past an empty list of causes.
  ASSERT_EQ(t.error().Causes().size(), 1u);
  EXPECT_EQ(t.error().Causes()[0].Message(),
            "starts must name a spell_id with on, or a health_pct above 0 and "
            "at most 100");
}

TEST(Parse, SyntaxAndTypeErrors) {
  struct Row {
    std::string name, text, mentions;
  };
  // `mentions` is the path of the wrong value, or "syntax error" when the text is not JSON. The
  // list rows check that the index is part of the path, as in "mechanics[0].effects[1]" for the
  // second element. 9223372036854775808 is one more than a signed 64-bit integer holds.
  const Row rows[] = {
      {"not JSON", "{\"encounter_id\": ", "syntax error"},
      {"trailing text", R"({"encounter_id": 7} x)", "syntax error"},
      {"not an object", "[1]", "table"},
      {"ID as text", R"({"encounter_id": "663"})", "encounter_id"},
      {"ID with a fraction", R"({"encounter_id": 663.5})", "encounter_id"},
      {"ID in exponent form", R"({"encounter_id": 1e3})", "encounter_id"},
      {"ID past 64 bits", R"({"encounter_id": 9223372036854775808})", "encounter_id"},
      {"spell_id as float", doc(R"({"spell_id": 1.0, "kind": "dispel"})"), "mechanics[0].spell_id"},
      {"effect as text", doc(R"({"spell_id": 1, "kind": "dispel", "effects": [2, "3"]})"),
       "mechanics[0].effects[1]"},
      {"effects not a list", doc(R"({"spell_id": 1, "kind": "dispel", "effects": 3})"),
       "mechanics[0].effects"},
      {"kind as number", doc(R"({"spell_id": 1, "kind": 2})"), "mechanics[0].kind"},
      {"mechanics not a list", R"({"encounter_id": 7, "mechanics": {}})", "mechanics"},
      {"row not an object", doc("5"), "mechanics[0]"},
      {"duration as float", doc(kRow, R"(, "downtime": [{"duration_ms": 3000.5}])"),
       "downtime[0].duration_ms"},
      {"health as text",
       doc(kRow, R"(, "phases": [{"name": "P", "starts": {"health_pct": "50"}}])"),
       "phases[0].starts.health_pct"},
      {"starts not an object", doc(kRow, R"(, "phases": [{"name": "P", "starts": 5}])"),
       "phases[0].starts"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Table> t = Parse(r.text);
    ASSERT_FALSE(t.has_value());
    const std::string& msg = t.error().Message();
    // With start position 0, `rfind` can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(msg.rfind("mechanics: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(r.mentions), std::string::npos) << msg;
  }
}

// A wrong value is quoted as a bounded excerpt: a deeply nested one costs
// no recursion, a long one no long message; a short one is quoted whole.
TEST(Parse, TypeErrorsQuoteABoundedExcerpt) {
  // Deep enough that a quoting routine which called itself once per level would risk running out
  // of stack.
  const size_t depth = 70000;
  const std::string nested =
      R"({"encounter_id": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  // The opening quote counts towards the 64 quoted bytes, which leaves room for 63 of the 1000
  // letters in the expected text below.
  const std::string text = R"({"encounter_id": ")" + std::string(1000, 'x') + "\"}";
  struct Row {
    std::string name, text, quoted;
  } rows[] = {
      {"70,000 levels", nested, "cannot read array " + std::string(64, '[') + "... as"},
      {"a long text", text, "cannot read string \"" + std::string(63, 'x') + "... as"},
      {"a short object", R"({"encounter_id": {"a": [1, "b"]}})",
       R"(cannot read object {"a":[1,"b"]} as)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Table> t = Parse(r.text);
    ASSERT_FALSE(t.has_value());
    const std::string& msg = t.error().Message();
    EXPECT_NE(msg.find(r.quoted), std::string::npos) << msg;
    // Bounds the whole message, path and wording included, so a value quoted in full anywhere else
    // in it would fail too.
    EXPECT_LT(msg.size(), 200u);
  }
}

}  // namespace
}  // namespace qv::mechanics
