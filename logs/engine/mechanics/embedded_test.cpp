/*
 * Tests the check over the built-in tables and the abort that ends a failed start-up. One test
 * runs the check on the real embedded files; another feeds it short hand-made lists and compares
 * whole messages, so a change of wording in either the check or the parser shows up here. The
 * abort runs as a death test, in a child process, because it ends the program.
 */
#include "logs/engine/mechanics/embedded.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::mechanics {
namespace {

TEST(CheckTables, BuiltInTablesPassInNameOrder) {
  EXPECT_TRUE(CheckTables(EmbeddedTables()).ok());
  std::span<const EmbeddedFile> files = EmbeddedTables();
  // Strictly less, so two files with the same name fail here as well as a wrong order.
  for (size_t i = 1; i < files.size(); i++) EXPECT_LT(files[i - 1].Name, files[i].Name);
}

TEST(CheckTables, FirstBadFileStops) {
  const std::string lucifron = R"({"encounter_id": 663, "mechanics": []})";
  struct Row {
    std::string name;
    std::vector<EmbeddedFile> files;
    std::string err;
  };
  // In the "parse failure" row both files are bad; the error names 1.json, which shows that the
  // check stops at the first.
  const Row rows[] = {
      {"leading zero",
       {{"0663.json", lucifron}},
       "mechanics: tables/0663.json holds encounter 663, so it must be named "
       "663.json"},
      {"another number",
       {{"663.json", lucifron}, {"664.json", lucifron}},
       "mechanics: tables/664.json holds encounter 663, so it must be named "
       "663.json"},
      {"no extension",
       {{"663", lucifron}},
       "mechanics: tables/663 holds encounter 663, so it must be named "
       "663.json"},
      {"parse failure",
       {{"1.json", R"({"encounter_id": 0})"}, {"0663.json", lucifron}},
       "mechanics: tables/1.json: mechanics: encounter_id must be positive"},
      {"row error keeps its prefix",
       {{"5.json", R"({"encounter_id": 5, "mechanics": [{"spell_id": -2}]})"}},
       "mechanics: tables/5.json: mechanics[0]: spell_id must be positive"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CheckTables(r.files).Message(), r.err);
  }
}

TEST(AbortStartupDeathTest, PrintsTheMessageAndAborts) {
  base::Error err = CheckTables(std::vector<EmbeddedFile>{{"1.json", "{"}});
  ASSERT_FALSE(err.ok());
  EXPECT_DEATH(AbortStartup(err), "fatal: mechanics: tables/1.json: mechanics: ");
}

}  // namespace
}  // namespace qv::mechanics
