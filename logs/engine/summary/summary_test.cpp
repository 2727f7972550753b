/*
 * Compares the JSON of a mechanics block and of a whole summary with literal text, which pins key
 * names, key order and the fields left out when empty. The first test matches the full output; the
 * second matches only the head and the phase list, so it does not depend on the areas written
 * between them.
 */
#include "logs/engine/summary/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::summary {
namespace {

TEST(MechanicsJSON, OptionalFieldsLeftOutWhenEmpty) {
  MechanicsBlock b;
  b.TableFound = true;
  // Sets only id, name and kind, so its row must shrink to three keys.
  MechanicRow bare{319650, "Vicious Headbutt", "unavoidable"};
  MechanicRow full{319654, "Hungering Drain", "interrupt", "Kick it.", "tank"};
  // Aria absorbed 0, so that key goes, while killed is written even when false.
  full.Players = {{"Player-1", "Aria", 2, 900, 1200, 5400, 0, true},
                  {"Player-2", "Brel", 1, 50, 10, 10, 25, false}};
  full.Casts = 3;
  full.Stopped = 2;
  full.Applied = 1;
  full.Dispelled = 4;
  full.Damage = 50;
  full.Healed = 20;
  b.Rows = {bare, full};
  base::JsonWriter w;
  WriteJSON(w, b);
  EXPECT_EQ(w.str(),
            R"({"table_found":true,"rows":[)"
            R"({"spell_id":319650,"name":"Vicious Headbutt","kind":"unavoidable"},)"
            R"({"spell_id":319654,"name":"Hungering Drain","kind":"interrupt",)"
            R"("note":"Kick it.","role":"tank","players":[)"
            R"({"guid":"Player-1","name":"Aria","hits":2,"damage":900,"first_ms":1200,)"
            R"("last_ms":5400,"killed":true},)"
            R"({"guid":"Player-2","name":"Brel","hits":1,"damage":50,"first_ms":10,)"
            R"("last_ms":10,"absorbed":25,"killed":false}],)"
            R"("casts":3,"stopped":2,"applied":1,"dispelled":4,"damage":50,"healed":20}]})");
}

TEST(SummaryJSON, PhasesAndHeadFields) {
  Summary s;
  s.EngineVersion = "0.6.5";
  s.FightIndex = 4;
  s.DurationMS = 61000;
  s.Difficulty = 16;
  s.Phases = {{"Phase 1", 0, 30000}, {"Phase 2", 30000, 61000}};
  std::string json = ToJSON(s);
  // A backward search from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(json.rfind(R"({"engine_version":"0.6.5","fight_index":4,"duration_ms":61000,)"
                       R"("difficulty":16,"damage_done":[],)",
                       0),
            0u)
      << json;
  // The closing brace makes phases the last key of its object.
  EXPECT_NE(json.find(R"("phases":[{"name":"Phase 1","start_ms":0,"end_ms":30000},)"
                      R"({"name":"Phase 2","start_ms":30000,"end_ms":61000}]})"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace qv::summary
