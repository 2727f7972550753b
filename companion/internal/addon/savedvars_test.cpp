#include "companion/internal/addon/savedvars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "base/format.h"
#include "companion/internal/addon/raidanswers.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/addonfix/addonfix.h"
#include "testing/fakefs/fakefs.h"

namespace qv::addon {
namespace {

using addonfix::Character;
using addonfix::SavedFile;

const char kOutbox[] =
    "\t\t[\"format\"] = 1,\n"
    "\t\t[\"export\"] = {\n"
    "\t\t\t[\"code\"] = \"QV1:own\",\n"
    "\t\t\t[\"character\"] = \"Aria-Stonecrest\",\n"
    "\t\t\t[\"saved_at\"] = \"2025-03-01T18:00:00Z\",\n"
    "\t\t},\n"
    "\t\t[\"sim_request\"] = {\n"
    "\t\t\t[\"requested_at\"] = \"2025-03-01T18:01:00Z\",\n"
    "\t\t},\n"
    "\t\t[\"roster_snapshot\"] = {\n"
    "\t\t\t[\"guild\"] = \"Q\",\n"
    "\t\t\t[\"members\"] = { \"a\", \"b\" },\n"
    "\t\t},\n"
    "\t\t[\"raid_answer\"] = {\n"
    "\t\t\t{\n"
    "\t\t\t\t[\"character\"] = \"Aria-Stonecrest\",\n"
    "\t\t\t\t[\"raid_id\"] = 7,\n"
    "\t\t\t\t[\"answered_at\"] = 100,\n"
    "\t\t\t}, -- [1]\n"
    "\t\t},\n";

Globals parse(const std::string& text) {
  auto g = ParseLua(text);
  EXPECT_TRUE(g) << g.error().Message();
  return g ? *g : Globals{};
}

TEST(Collect, ExportsAtAnyDepthSorted) {
  const std::string text =
      "A = { export = 'top', name = 'Zed', ruleset = 7, realm = 'R1', region = 'us',\n"
      "      inner = { { export = 'deep', name = 'Aria', ruleset = 'RS' } },\n"
      "      [1] = { export = 5, name = 'Number' }, { export = '', name = 'Empty' } }\n"
      "B = { list = { { name = 'Aria', realm = 'AA', export = 'second' } } }\n"
      "C = 'export'\n";
  std::vector<Export> got = collect(parse(text));
  sortExports(&got);
  std::vector<Export> want = {
      {.Name = "Aria", .Ruleset = "AA", .Region = "", .Export = "second"},
      {.Name = "Aria", .Ruleset = "RS", .Region = "", .Export = "deep"},
      {.Name = "Zed", .Ruleset = "R1", .Region = "us", .Export = "top"},
  };
  EXPECT_EQ(got, want);
}

// The same export written many times is one export; one that differs in
// any of its four fields is another.
TEST(Collect, EachExportOnce) {
  const std::string text =
      "A = { { export = 'x', name = 'Aria' }, { export = 'x', name = 'Aria' },\n"
      "      { export = 'x', name = 'Aria', region = 'eu' }, { export = 'y', name = 'Aria' },\n"
      "      { { export = 'x', name = 'Aria' } } }\n";
  std::vector<Export> got = collect(parse(text));
  std::vector<Export> want = {
      {.Name = "Aria", .Ruleset = "", .Region = "", .Export = "x"},
      {.Name = "Aria", .Ruleset = "", .Region = "eu", .Export = "x"},
      {.Name = "Aria", .Ruleset = "", .Region = "", .Export = "y"},
  };
  EXPECT_EQ(got, want);
}

// Many exports, a few written twice: each once, sorted by name and ruleset,
// those equal in both in the order met.
TEST(Collect, ManyExportsSortedEachOnce) {
  std::string text = "A = {";
  for (int i = 3000; i >= 1; --i) {
    const std::string n = std::to_string(i % 1000);
    text += "{ name = 'C" + n + "', realm = 'R', export = 'e" + std::to_string(i) + "' },";
    if (i % 7 == 0)
      text += "{ name = 'C" + n + "', realm = 'R', export = 'e" + std::to_string(i) + "' },";
  }
  text += "}";
  std::vector<Export> got = collect(parse(text));
  ASSERT_EQ(got.size(), 3000u);
  EXPECT_EQ(got.front().Export, "e3000");
  sortExports(&got);
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_LE(got[i - 1].Name, got[i].Name) << i;
    if (got[i - 1].Name == got[i].Name) {
      // Met from the highest number down.
      EXPECT_GT(std::stoi(got[i - 1].Export.substr(1)), std::stoi(got[i].Export.substr(1))) << i;
    }
  }
  EXPECT_EQ(got.front().Name, "C0");
  EXPECT_EQ(got.front().Export, "e3000");
}

TEST(LuaJSON, Tables) {
  struct Row {
    std::string lua;
    std::string json;
  };
  const Row rows[] = {
      {"{}", "[]"},
      {"{1, 'a', true, nil}", "[1,\"a\",true,null]"},
      {"{[1] = 'a', [2] = 'b', [3] = 'c'}", "[\"a\",\"b\",\"c\"]"},
      {"{[1] = 'a', [3] = 'c'}", "{\"1\":\"a\",\"3\":\"c\"}"},
      {"{[0] = 'z'}", "{\"0\":\"z\"}"},
      {"{['01'] = 'x'}", "{\"01\":\"x\"}"},
      {"{'pos', [1] = 'keyed'}", "{\"1\":\"keyed\"}"},
      {"{'a', 'b', k = 1}", "{\"1\":\"a\",\"2\":\"b\",\"k\":1}"},
      {"{b = 1, a = { 2.5, 1e21, 1e-7, 0.000001 }}", "{\"a\":[2.5,1e+21,1e-7,0.000001],\"b\":1}"},
      // Ten keys: "10" sorts before "2" as text, but the list is by number.
      {"{[1]=1,[2]=2,[3]=3,[4]=4,[5]=5,[6]=6,[7]=7,[8]=8,[9]=9,[10]=10}", "[1,2,3,4,5,6,7,8,9,10]"},
      {"{ s = 'q\"\\\\\\n' }", "{\"s\":\"q\\\"\\\\\\n\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lua);
    Globals g = parse("X = " + row.lua);
    EXPECT_EQ(luaJSON(g.at("X")), row.json);
  }
}

// A table of positional and keyed entries is an object whose keys are in
// byte order ("10" before "2"), a keyed entry taking the place of the
// positional one under the same key.
TEST(LuaJSON, PositionalAndKeyedEntriesInKeyOrder) {
  for (int n : {1, 9, 10, 12, 100, 120}) {
    SCOPED_TRACE(n);
    std::string lua = "X = {";
    std::map<std::string, std::string> want;
    for (int i = 1; i <= n; ++i) {
      lua += std::to_string(i * 7) + ",";
      want[std::to_string(i)] = std::to_string(i * 7);
    }
    for (const char* key : {"", "0", "10", "5a", "a", "99"}) {
      lua += base::Sprintf("[%q] = -1,", key);
      want[key] = "-1";
    }
    std::string json = "{";
    for (const auto& [key, value] : want) json += base::Sprintf("%q:%s,", key, value);
    json.back() = '}';
    Globals g = parse(lua + "}");
    EXPECT_EQ(luaJSON(g.at("X")), json);
  }
}

TEST(OutboxOf, FieldsHashesAndKey) {
  Globals g = parse(SavedFile({Character("Aria", "Stonecrest")}, kOutbox));
  auto box = outboxOf(g);
  ASSERT_TRUE(box) << box.error().Message();
  ASSERT_TRUE(box->has_value());
  const Outbox& o = **box;
  EXPECT_EQ(o.Character, "Aria-Stonecrest");
  EXPECT_EQ(o.SavedAt, "2025-03-01T18:00:00Z");
  EXPECT_EQ(o.RequestedAt, "2025-03-01T18:01:00Z");
  // The first 8 bytes of SHA-256 of {"guild":"Q","members":["a","b"]} and of
  // [{"answered_at":100,"character":"Aria-Stonecrest","raid_id":7}].
  EXPECT_EQ(o.RosterHash, "5c01d47016e0a84d");
  EXPECT_EQ(o.RaidAnswerHash, "5a0b4c706489bc97");
  EXPECT_EQ(o.key(), "2025-03-01T18:00:00Z|2025-03-01T18:01:00Z|5c01d47016e0a84d|5a0b4c706489bc97");
  EXPECT_TRUE(o.Body.starts_with(
      "{\"export\":{\"character\":\"Aria-Stonecrest\",\"code\":\"QV1:own\",\"saved_at\":"))
      << o.Body;
  EXPECT_EQ(o.Body.find('\n'), std::string::npos);
}

TEST(OutboxOf, MissingPartsGiveNone) {
  const std::string exportTable =
      "\t\t[\"export\"] = { [\"code\"] = \"QV1:c\", [\"saved_at\"] = \"s\" },\n";
  const std::string rows[] = {
      "\t\t[\"format\"] = 2,\n" + exportTable,
      "\t\t[\"format\"] = '1',\n" + exportTable,
      exportTable,
      "\t\t[\"format\"] = 1,\n\t\t[\"export\"] = { [\"code\"] = \"\" },\n",
      "\t\t[\"format\"] = 1,\n\t\t[\"export\"] = { [\"saved_at\"] = \"s\" },\n",
      "\t\t[\"format\"] = 1,\n\t\t[\"export\"] = 5,\n",
  };
  for (const std::string& outbox : rows) {
    SCOPED_TRACE(outbox);
    Globals g = parse(SavedFile({Character("Aria", "Stonecrest")}, outbox));
    auto box = outboxOf(g);
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->has_value());
    EXPECT_EQ(collect(g).size(), 1u);  // the exports are still read
  }
}

TEST(OutboxOf, EmptyRaidAnswersLeaveThreePartKey) {
  Globals g = parse(
      "QuorvaneDB = { outbox = { format = 1, export = { code = 'c', saved_at = 'S' },"
      " raid_answer = {} } }");
  auto box = outboxOf(g);
  ASSERT_TRUE(box && box->has_value());
  EXPECT_EQ((*box)->RaidAnswerHash, "");
  EXPECT_EQ((*box)->RosterHash, "");
  EXPECT_EQ((*box)->key(), "S||");
}

class CacheTest : public ::testing::Test {
 protected:
  addonfix::TempDir dir_;
  Cache cache_;
};

TEST_F(CacheTest, ScanOfGameStyleFile) {
  std::string path = dir_.Account("ACC1");
  addonfix::WriteFile(
      path, SavedFile({Character("Zed", "Mirage"), Character("Aria", "Stonecrest")}, kOutbox));
  auto saved = scanSaved(path);
  ASSERT_TRUE(saved) << saved.error().Message();
  ASSERT_EQ(saved->Exports->size(), 2u);
  EXPECT_EQ(
      (*saved->Exports)[0],
      (Export{.Name = "Aria", .Ruleset = "Stonecrest", .Region = "eu", .Export = "QV1:code"}));
  EXPECT_EQ((*saved->Exports)[1].Name, "Zed");
  ASSERT_TRUE(saved->Outbox.has_value());
  EXPECT_EQ(saved->Outbox->Character, "Aria-Stonecrest");
}

TEST_F(CacheTest, ScanErrors) {
  std::string path = dir_.Account("ACC1");
  auto missing = scanSaved(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error()));

  addonfix::WriteFile(path, "QuorvaneDB = {\n\t[\"a\"] = ,\n}\n");
  auto broken = scanSaved(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), path + ": lua line 2: expected a name");
}

// A file past the ceiling is refused by its size, before it is read, by
// the scan and by the raid-answer edit, which leaves it as it is.
TEST_F(CacheTest, FilePastTheCeilingIsRefused) {
  std::string path = dir_.Account("ACC1");
  addonfix::WriteFile(path, SavedFile({Character("Aria", "One")}, kOutbox));
  std::filesystem::resize_file(path, kMaxSavedBytes + 1);  // sparse: nothing is written
  const std::string want = path + " is 16777217 bytes: addon: the saved variables file is larger " +
                           "than the 16 MiB the companion reads; not read";
  auto saved = cache_.Saved(path);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(ErrSavedTooLarge));
  EXPECT_EQ(saved.error().Message(), want);
  auto cleared = ClearRaidAnswers(path, {{.Character = "Aria-Stonecrest", .RaidID = 7}}, nullptr);
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().Is(ErrSavedTooLarge));
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(kMaxSavedBytes + 1));

  // At the ceiling the file is read (and here fails as Lua, its tail being
  // zero bytes).
  std::filesystem::resize_file(path, kMaxSavedBytes);
  auto at = scanSaved(path);
  ASSERT_FALSE(at);
  EXPECT_FALSE(at.error().Is(ErrSavedTooLarge));
}

// A file system whose files grow by `Grow` bytes right after the next Stat.
class GrowsAfterStat : public fakefs::FakeFileSystem {
 public:
  base::Result<platform::FileInfo> Stat(const std::string& path) override {
    auto info = FakeFileSystem::Stat(path);
    if (Grow > 0) Append(path, std::string(std::exchange(Grow, 0), 'x'));
    return info;
  }
  size_t Grow = 0;
};

// A file that grows past the ceiling between its Stat and its read is
// refused as well, and the read stops soon after the ceiling.
TEST(ReadSaved, FileThatGrowsPastTheCeilingIsNotReadWhole) {
  GrowsAfterStat fs;
  const std::string path = "/wow/Quorvane.lua";
  fs.Write(path, "QuorvaneDB = {}\n");
  fs.Grow = static_cast<size_t>(kMaxSavedBytes + (int64_t{8} << 20)) - 16;
  auto text = readSaved(path, fs);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Is(ErrSavedTooLarge));
  EXPECT_EQ(text.error().Message(), path + " is 25165824 bytes: addon: the saved variables file " +
                                        "is larger than the 16 MiB the companion reads; not read");
  EXPECT_LE(fs.bytesRead(), kMaxSavedBytes + (int64_t{1} << 20));
}

TEST_F(CacheTest, ReparsesOnlyOnNewTimeOrSize) {
  // Below the second, in the 100 ns steps that Windows keeps file times in.
  const base::Time t1 = base::Time::FromUnix(1700000000, 500);
  const base::Time t2 = base::Time::FromUnix(1700000060);
  std::string a = dir_.Account("ACC1"), b = dir_.Account("ACC2");
  addonfix::WriteFile(a, SavedFile({Character("Aria", "One", "QV1:aaaa")}));
  addonfix::WriteFile(b, SavedFile({Character("Bran", "Two")}));
  addonfix::SetModTime(a, t1);
  addonfix::SetModTime(b, t1);

  auto first = cache_.Saved(a);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->Stamp.Mod.Equal(t1));
  EXPECT_EQ((*first->Vars.Exports)[0].Export, "QV1:aaaa");
  EXPECT_EQ((*cache_.Exports(b))->at(0).Name, "Bran");

  // Same size, same time: the old result, even though the bytes differ.
  addonfix::WriteFile(a, SavedFile({Character("Aria", "One", "QV1:bbbb")}));
  addonfix::SetModTime(a, t1);
  auto same = cache_.Saved(a);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Vars.Exports, first->Vars.Exports);  // the very same list
  EXPECT_EQ((*same->Vars.Exports)[0].Export, "QV1:aaaa");

  // A new time parses again.
  addonfix::SetModTime(a, t2);
  auto newer = cache_.Saved(a);
  ASSERT_TRUE(newer);
  EXPECT_EQ((*newer->Vars.Exports)[0].Export, "QV1:bbbb");

  // A new size parses again, with the time unchanged.
  addonfix::WriteFile(a, SavedFile({Character("Aria", "One", "QV1:cccccc")}));
  addonfix::SetModTime(a, t2);
  EXPECT_EQ((*cache_.Exports(a))->at(0).Export, "QV1:cccccc");
  // The other folder is untouched.
  EXPECT_EQ((*cache_.Exports(b))->at(0).Name, "Bran");
}

TEST_F(CacheTest, ErrorsAreCachedUntilTheFileChanges) {
  const base::Time t = base::Time::FromUnix(1700000000);
  std::string path = dir_.Account("ACC1");
  EXPECT_TRUE(platform::IsNotExist(cache_.Saved(path).error()));

  addonfix::WriteFile(path, "X = {");  // 5 bytes
  addonfix::SetModTime(path, t);
  auto broken = cache_.Saved(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), path + ": lua line 1: the file ends inside a table");

  addonfix::WriteFile(path, "X = 1");  // fixed, but the same size and time
  addonfix::SetModTime(path, t);
  auto still = cache_.Saved(path);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error(), broken.error());

  addonfix::SetModTime(path, t.Add(std::chrono::seconds(1)));
  auto fixed = cache_.Saved(path);
  ASSERT_TRUE(fixed) << fixed.error().Message();
  EXPECT_TRUE(fixed->Vars.Exports->empty());
  EXPECT_FALSE(fixed->Vars.Outbox.has_value());
}

// A file found gone takes its entry with it: what it held is freed, and a
// file made again at the path, with the same size and time, is read anew.
TEST_F(CacheTest, AFileFoundGoneLosesItsEntry) {
  const base::Time t = base::Time::FromUnix(1700000000);
  std::string path = dir_.Account("ACC1");
  addonfix::WriteFile(path, SavedFile({Character("Aria", "One", "QV1:aaaa")}));
  addonfix::SetModTime(path, t);
  std::weak_ptr<const std::vector<Export>> held = *cache_.Exports(path);
  EXPECT_FALSE(held.expired());

  std::filesystem::remove(path);
  EXPECT_TRUE(platform::IsNotExist(cache_.Saved(path).error()));
  EXPECT_TRUE(held.expired());

  addonfix::WriteFile(path, SavedFile({Character("Aria", "One", "QV1:bbbb")}));
  addonfix::SetModTime(path, t);
  EXPECT_EQ((*cache_.Exports(path))->at(0).Export, "QV1:bbbb");
}

}  // namespace
}  // namespace qv::addon
