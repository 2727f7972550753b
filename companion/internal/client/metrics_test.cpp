// The metrics rows of a fight bundle, from a summary's roster.
#include <gtest/gtest.h>

#include "companion/internal/client/records.h"

namespace qv::client {
namespace {

// The first roster row sets every value and the second only the GUID, name and role, so the test
// also pins that unset fields are written as "" or 0 instead of being left out.
TEST(MetricsRowsOf, OneRowPerRosterRowInOrder) {
  fight::Fight f;
  // Kind is not copied into the rows, so the expected text has no key for it.
  f.Kind = "encounter";
  f.EncounterID = 2902;
  f.Difficulty = 16;
  f.Size = 20;
  f.Kill = true;
  summary::Summary s;
  s.DurationMS = 10000;
  summary::RosterRow a;
  a.GUID = "Player-1-0A";
  a.Name = "Aria";
  a.Class = "Mage";
  a.Spec = "Arcane";
  a.Role = "dps";
  a.ItemLevel = 480;
  a.DPS = 1234.5;
  a.HPS = 0.25;
  a.DamageTaken = 900;
  a.ActiveMS = 9000;
  a.Deaths = 2;
  summary::RosterRow b;
  b.GUID = "Player-1-0B";
  b.Name = "Bran";
  b.Role = "healer";
  s.Roster = {a, b};

  // The comparison is on the whole text, so key order, the short key "ilvl" and the number forms
  // 1234.5, 0.25 and 0 all count; both rows must repeat the same fight values and duration.
  EXPECT_EQ(MetricsJSON(MetricsRowsOf(f, s)),
            R"([{"player_guid":"Player-1-0A","name":"Aria","class":"Mage","spec":"Arcane",)"
            R"("role":"dps","ilvl":480,"metric_dps":1234.5,"metric_hps":0.25,"damage_taken":900,)"
            R"("active_ms":9000,"deaths":2,"encounter_id":2902,"difficulty":16,"size":20,)"
            R"("duration_ms":10000,"kill":true},)"
            R"({"player_guid":"Player-1-0B","name":"Bran","class":"","spec":"","role":"healer",)"
            R"("ilvl":0,"metric_dps":0,"metric_hps":0,"damage_taken":0,"active_ms":0,"deaths":0,)"
            R"("encounter_id":2902,"difficulty":16,"size":20,"duration_ms":10000,"kill":true}])");
}

// With no roster row the fight's values have nowhere to go, and the text is still an array.
TEST(MetricsRowsOf, EmptyRosterIsAnEmptyArray) {
  EXPECT_EQ(MetricsJSON(MetricsRowsOf(fight::Fight{}, summary::Summary{})), "[]");
}

}  // namespace
}  // namespace qv::client
