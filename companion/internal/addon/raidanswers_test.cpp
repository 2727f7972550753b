/*
 * Each clearing test writes saved-variables text to a temporary path, calls ClearRaidAnswers with
 * a list of keys, then checks the returned count or error and reads the file back to compare its
 * bytes. Two builders produce text laid out as the game writes it, so the expected results can be
 * put together from the same entry strings. Failures are staged through bad text, a rename
 * callback that fails and a file system that limits sizes. sameButAnswers is also tested by itself
 * on pairs of texts, without a file.
 */
#include "companion/internal/addon/raidanswers.h"

#include <gtest/gtest.h>

#include "companion/internal/addon/savedvars.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/addonfix/addonfix.h"

namespace qv::addon {
namespace {

// The id and time go in as raw Lua text, so a caller can pass a fraction such as 12.7. The result
// runs from brace to brace with no comma after it, which is exactly the span the edit copies for a
// kept entry, so tests can search for it unchanged in the output.
std::string entry(const std::string& who, const std::string& id, const std::string& at) {
  return "{\n"
         "\t\t\t\t[\"character\"] = \"" +
         who +
         "\",\n"
         "\t\t\t\t[\"raid_id\"] = " +
         id +
         ",\n"
         "\t\t\t\t[\"answered_at\"] = " +
         at +
         ",\n"
         "\t\t\t\t[\"answer\"] = \"in\",\n"
         "\t\t\t}";
}

// A file as the game writes it, with the list between other fields.
std::string gameFile(const std::vector<std::string>& entries) {
  // The list stands between two other outbox fields, so damage on either side of it shows.
  // QuorvaneSettings has a raid_answer of its own, which must survive because it is not on the
  // path through QuorvaneDB and outbox.
  std::string s =
      "\nQuorvaneDB = {\n"
      "\t[\"characters\"] = {\n"
      "\t\t[\"Aria-Stonecrest\"] = { [\"name\"] = \"Aria\" },\n"
      "\t},\n"
      "\t[\"outbox\"] = {\n"
      "\t\t[\"format\"] = 1,\n"
      "\t\t[\"raid_answer\"] = {\n";
  // The trailing index comments lie outside the entries' spans, so a rebuilt list no longer has
  // them.
  for (size_t i = 0; i < entries.size(); ++i)
    s += "\t\t\t" + entries[i] + ", -- [" + std::to_string(i + 1) + "]\n";
  s += "\t\t},\n"
       "\t\t[\"export\"] = { [\"code\"] = \"c\", [\"saved_at\"] = \"s\" },\n"
       "\t},\n"
       "}\n"
       "QuorvaneSettings = {\n\t[\"raid_answer\"] = { 1, 2 },\n}\n";
  return s;
}

class ClearTest : public ::testing::Test {
 protected:
  // The path has to end in Quorvane.lua, or ClearRaidAnswers would refuse it before reading.
  void SetUp() override { path_ = dir_.Account("ACC1"); }
  void write(const std::string& text) { addonfix::WriteFile(path_, text); }
  std::string read() { return addonfix::ReadFile(path_); }
  addonfix::TempDir dir_;
  std::string path_;
};

const std::string kA = entry("Aria-Stonecrest", "7", "100");
const std::string kB = entry("Bran-Stonecrest", "12.7", "200");
const std::string kC = entry("Cora-Stonecrest", "9", "300");

TEST_F(ClearTest, RemovesTheAnsweredEntryAndKeepsEveryOtherByte) {
  // The expected text starts from an empty list and has the kept entries spliced in. Searching
  // with the export key included picks out the closing of the raid_answer list. Each kept entry
  // stands after three tabs: the two that indent the list's line and one more.
  std::string want = gameFile({});
  const std::string empty = "= {\n\t\t},\n\t\t[\"export\"]";
  want.replace(want.find(empty), empty.size(),
               "= {\n\t\t\t" + kA + ",\n\t\t\t" + kC + ",\n\t\t},\n\t\t[\"export\"]");
  // The file's mode is kept: its permission bits on Linux; on Windows,
  // which keeps no bits, whether it is read-only (a stat reports 0666 or
  // 0444).
  for (unsigned mode : {0640u, 0444u}) {
    SCOPED_TRACE(mode);
    write(gameFile({kA, kB, kC}));
    ASSERT_FALSE(platform::Chmod(path_, mode));
    // The mode is read back instead of taken from the row, since a platform may report something
    // other than what was set.
    const unsigned before = platform::SystemFileSystem().Stat(path_)->Mode;
    auto n = ClearRaidAnswers(path_, {{"Bran-Stonecrest", 12, 200}});  // 12.7 drops its fraction
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(read(), want);
    EXPECT_EQ(platform::SystemFileSystem().Stat(path_)->Mode, before);
    EXPECT_FALSE(addonfix::Exists(path_ + ".tmp"));
    ASSERT_FALSE(platform::Chmod(path_, 0644));  // writable again for the next row
  }
}

TEST_F(ClearTest, AllAnswered) {
  write(gameFile({kA, kB}));
  auto n = ClearRaidAnswers(path_, {{"Aria-Stonecrest", 7, 100}, {"Bran-Stonecrest", 12, 200}});
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 2);
  // With no entry kept, the rebuilt list is an opening brace, a newline, the line's two tabs and
  // the closing brace.
  EXPECT_NE(read().find("\t\t[\"raid_answer\"] = {\n\t\t},\n\t\t[\"export\"]"), std::string::npos)
      << read();
}

TEST_F(ClearTest, NothingToDoLeavesTheFile) {
  // The rows give up at different stages: no such path, a value that is not a table, a list
  // without entries, and lists whose entries match none of the keys.
  const std::string rows[] = {
      "X = 1\n",
      "QuorvaneDB = { ['characters'] = {} }\n",
      "QuorvaneDB = { ['outbox'] = { ['raid_answer'] = nil } }\n",
      "QuorvaneDB = { ['outbox'] = { ['raid_answer'] = {} } }\n",
      "QuorvaneDB = { ['outbox'] = { ['raid_answer'] = 'text' } }\n",
      gameFile({kA, kB}),
      gameFile({entry("aria-stonecrest", "7", "100")}),  // another case does not match
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    write(text);
    // An old modification time exposes a rewrite that happens to put back identical bytes.
    addonfix::SetModTime(path_, base::Time::FromUnix(1000));
    // Each key differs from the first entry in one number, 8 for 7 or 101 for 100, so matching two
    // of the three fields must not be enough.
    auto n = ClearRaidAnswers(path_, {{"Aria-Stonecrest", 8, 100}, {"Aria-Stonecrest", 7, 101}});
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 0);
    EXPECT_EQ(read(), text);
    EXPECT_EQ(StatFile(path_)->Mod.Unix(), 1000);
  }
}

TEST_F(ClearTest, RefusesOtherFiles) {
  // The base name is compared whole and byte for byte, so a longer name or another case is
  // refused.
  for (const std::string name : {"QuorvaneInbox.lua", "quorvane.lua", "Quorvane.lua.bak"}) {
    SCOPED_TRACE(name);
    std::string p = dir_.path() + "/" + name;  // missing: a refusal must not even read it
    auto n = ClearRaidAnswers(p, {{"A", 1, 1}});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Message(),
              "addon: refusing to edit " + p + ": the companion edits only Quorvane.lua");
  }
}

TEST_F(ClearTest, ShadowedCopiesAndKeyedEntriesAreLeftAlone) {
  const std::string one = "{ ['character'] = 'A', ['raid_id'] = 1, ['answered_at'] = 1 }";
  struct Row {
    std::string text;
    base::Error want;
  };
  // The first three rows repeat a name at each level of the path in turn. A second copy counts
  // even when it is empty or its key is written in brackets, as fieldKey gives the same name for
  // both forms.
  const Row rows[] = {
      {"QuorvaneDB = { outbox = { raid_answer = { " + one +
           " } } }\n"
           "QuorvaneDB = { outbox = { raid_answer = { " +
           one + " } } }\n",
       errRaidAnswersAmbiguous},
      {"QuorvaneDB = { outbox = { raid_answer = { " + one + " } }, ['outbox'] = {} }\n",
       errRaidAnswersAmbiguous},
      {"QuorvaneDB = { outbox = { raid_answer = { " + one + " }, raid_answer = {} } }\n",
       errRaidAnswersAmbiguous},
      {"QuorvaneDB = { outbox = { raid_answer = { " + one + ", [5] = " + one + " } } }\n",
       errRaidAnswersKeyed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    write(row.text);
    // The key matches the positional entry in every row. The keyed row needs that, because with
    // nothing to remove the call returns 0 before it looks at keyed entries.
    auto n = ClearRaidAnswers(path_, {{"A", 1, 1}});
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().Is(row.want)) << n.error().Message();
    EXPECT_EQ(read(), row.text);
  }
}

TEST_F(ClearTest, ParseAndRenameFailuresLeaveTheFile) {
  // The brace closing QuorvaneDB is absent, so the search meets the end of the text after it has
  // already passed the list.
  write("QuorvaneDB = { outbox = { raid_answer = { {} } }");
  auto broken = ClearRaidAnswers(path_, {{"", 0, 0}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "lua line 1: the file ends inside a table");

  // A file that breaks after the list fails before any edit.
  const std::string tail = "QuorvaneDB = { outbox = { raid_answer = { {} } } } X = ";
  // The search goes on to the end of the text after finding the list, to notice a second
  // QuorvaneDB, and so reaches the assignment without a value.
  write(tail);
  auto wont = ClearRaidAnswers(path_, {{"", 0, 0}});
  ASSERT_FALSE(wont);
  EXPECT_EQ(wont.error().Message(), "lua line 1: expected a value");
  EXPECT_EQ(read(), tail);

  const std::string text = gameFile({kA});
  write(text);
  auto held = ClearRaidAnswers(path_, {{"Aria-Stonecrest", 7, 100}},
                               [](const std::string& from, const std::string&) {
                                 // The rename is the last step, when the temporary file is already
                                 // written, so this also covers its removal. The error must come
                                 // back in a form that HeldOpenByAnotherProcess still recognises.
                                 return platform::WindowsPathError("rename", from, 32);
                               });
  ASSERT_FALSE(held);
  EXPECT_TRUE(platform::HeldOpenByAnotherProcess(held.error()));
  EXPECT_EQ(read(), text);
  EXPECT_FALSE(addonfix::Exists(path_ + ".tmp"));
}

TEST_F(ClearTest, AFailedWriteLeavesTheFileAndNoTmp) {
  const std::string text = gameFile({kA, kB});
  write(text);
  base::Result<int> n;
  {
    // The limit lasts for this block, so it is gone before the file is read back.
    addonfix::FileSizeLimit full(64);  // the temporary file cannot be written whole
    n = ClearRaidAnswers(path_, {{"Aria-Stonecrest", 7, 100}}, nullptr, full.FS());
  }
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message().rfind("write " + path_ + ".tmp: ", 0), 0u) << n.error().Message();
  EXPECT_EQ(read(), text);
  EXPECT_FALSE(addonfix::Exists(path_ + ".tmp"));
}

TEST(SameButAnswers, AnEditMustReadBackAndChangeOnlyTheRaidAnswers) {
  const std::string old =
      "QuorvaneDB = {\n"
      "\t[\"characters\"] = { [\"Aria-One\"] = { [\"name\"] = \"Aria\" } },\n"
      "\t[\"outbox\"] = {\n"
      "\t\t[\"format\"] = 1,\n"
      "\t\t[\"raid_answer\"] = { { [\"raid_id\"] = 7 }, { [\"raid_id\"] = 8 } },\n"
      "\t\t[\"version\"] = 3,\n"  // a key after the answers': they are taken out from between
      "\t},\n"
      "}\n"
      "QuorvaneSettings = { [\"scale\"] = 1.5, [\"frames\"] = { {}, 2 } }\n";
  // Replaces the first occurrence in a fresh copy of the old text. The searched text must occur
  // there, or replace throws.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string s = old;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string moreThan =
      "addon: the edit would change more than the raid answers; left the file alone";
  struct Row {
    std::string name;
    std::string edited;
    std::string want;  // the error's message; empty: the edit passes
  };
  // Some rows differ in bytes but not in meaning: 15e-1 is 1.5, and \114 is the decimal escape for
  // r. For { {}, 2 } against { {2} }, the table counts in the digest tell them apart: the outer
  // table has two items in one and one in the other, though the same values follow in the same
  // order.
  const Row rows[] = {
      {"one answer gone", edit("{ [\"raid_id\"] = 7 }, ", ""), ""},
      {"all answers gone", edit("{ { [\"raid_id\"] = 7 }, { [\"raid_id\"] = 8 } }", "{\n\t\t}"),
       ""},
      {"the list's layout", edit("} },\n\t\t[\"version\"]", "},\n\t\t},\n\t\t[\"version\"]"), ""},
      {"does not read back", edit("\t},\n}\n", "\t},\n"),
       "addon: the edited saved variables would not read back: lua line "},
      {"another field of the outbox", edit("[\"format\"] = 1", "[\"format\"] = 2"), moreThan},
      {"a character", edit("\"Aria\"", "\"Bran\""), moreThan},
      {"another top-level table", edit("1.5", "2"), moreThan},
      {"a top-level table gone",
       edit("QuorvaneSettings = { [\"scale\"] = 1.5, [\"frames\"] = { {}, 2 } }\n", ""), moreThan},
      // What is compared is what the texts read, whatever their bytes.
      {"a number written another way", edit("1.5", "15e-1"), ""},
      {"a text quoted another way", edit("\"Aria\"", "'A\\114ia'"), ""},
      {"a key's end moved into its value", edit("[\"name\"] = \"Aria\"", "nam = \"eAria\""),
       moreThan},
      {"an entry without its key", edit("[\"scale\"] = 1.5", "\"scale\", 1.5"), moreThan},
      {"a number made a text", edit("1.5", "'1.5'"), moreThan},
      {"a value moved into the table before it", edit("{ {}, 2 }", "{ {2} }"), moreThan},
      {"answers moved out of the outbox",
       edit("\t[\"outbox\"]", "\t[\"raid_answer\"] = {},\n\t[\"outbox\"]"), moreThan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Error err = sameButAnswers(old, row.edited);
    if (row.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      // Only the start is compared, since the reader's line number and reason follow in the row
      // that does not read back.
      EXPECT_EQ(err.Message().substr(0, row.want.size()), row.want) << err.Message();
    }
  }
  // Long texts: a difference counts wherever it lies in them.
  const std::string tail = std::string(200000, 'x') + "'";
  EXPECT_FALSE(sameButAnswers(old + "Long = 'a" + tail, old + "Long = 'a" + tail));
  for (const std::string& edited : {old + "Long = 'b" + tail, old + "Long = 'ax" + tail}) {
    base::Error err = sameButAnswers(old + "Long = 'a" + tail, edited);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), moreThan);
  }
}

TEST_F(ClearTest, CommentsBetweenEntriesAndCompactLists) {
  // The list's line has no indentation, so the kept entry gets a single tab. The comment and the
  // semicolon lie between the entries' spans and disappear, while the text after the list's
  // closing brace is kept as it was.
  write(
      "QuorvaneDB={outbox={raid_answer={--[[ c ]] {character='A',raid_id=1,answered_at=2};"
      "{character='B',raid_id=1,answered_at=2}},format=1}}");
  auto n = ClearRaidAnswers(path_, {{"A", 1, 2}});
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(read(),
            "QuorvaneDB={outbox={raid_answer={\n\t{character='B',raid_id=1,answered_at=2},\n},"
            "format=1}}");
}

}  // namespace
}  // namespace qv::addon
