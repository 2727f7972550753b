/*
 * Tests for the state folder's files, run against the real file system. Those that touch files
 * work in a fresh directory per test and go both ways: records are saved and their exact bytes
 * compared, or hand-written text is planted and the load result or error message checked.
 * Hand-written files matter because they hold what the save functions would refuse or never
 * produce, such as negative offsets and broken JSON. The fight set and key generator are tested on
 * their own, without a folder. Expected texts are spelled out in full, so a change of field order,
 * indentation or error wording fails here.
 */
#include "companion/internal/state/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/testkit/testkit.h"

namespace qv::state {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, made before the body and removed after it, so files left by
// one test can't show up in another's listing.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::MakeTestDir("qv-state-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
  }
  void TearDown() override { testing::RemoveTestDir(dir_); }
  // Binary mode keeps the bytes as given, with no line ending translation on Windows. It doesn't
  // create folders, so a name below `addon` needs that folder to exist first.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Dereferences the result without a check, so call it only for a file that has just been
  // written.
  std::string read(const std::string& name) { return *fileio::ReadFile(dir_ + "/" + name); }

  std::string dir_;
};

// A report with every optional field set up to the engine version. Uploaded, UploadedFights,
// NextFight and RawRefusedAt keep their empty values, so the JSON expected from it ends at
// "engine_version"; the test that needs those four sets them itself.
Report fullReport() {
  Report r;
  r.Key = "20240728-143649-0a1b2c3d";
  r.ReportID = "rep_1";
  r.LogPath = "C:\\WoW\\_forever_\\Logs\\WoWCombatLog-072824_143649.txt";
  r.StartOffset = 1024;
  r.Offset = 4096;
  r.RawSent = 2048;
  r.Layout = "retail-v22";
  r.Visibility = "unlisted";
  r.LoggingCharacter = character::Character{"eu", "normal", "Ann"};
  r.Auto = true;
  r.DetectedName = "Ann";
  r.DetectedRealm = "Stonecrest";
  r.DetectedClass = "MAGE";
  r.Credited = true;
  r.Zone = "Blackrock Depths";
  r.Title = "Tuesday";
  // The fraction is in nanoseconds and the zone in minutes: 528000000 and -240 are written as
  // ".528" and "-04:00", trailing zeros dropped. The next time uses all nine digits to show that
  // none are lost.
  r.StartedAt = base::Time::FromCivil(2024, 7, 28, 14, 36, 49, 528000000, -240);
  r.LastAppend = base::Time::FromCivil(2024, 7, 28, 15, 0, 1, 123456789, -240);
  r.Fights = 3;
  r.Closed = false;
  r.Done = false;
  // The explicit length keeps the NUL and the byte after it: 7 bytes of text plus 2 make 9, which
  // base64 turns into 12 characters without padding. The byte 0xff is not valid UTF-8, so it shows
  // that the session survives as raw bytes.
  r.Session = std::string("{\"v\":1}\0\xff", 9);
  r.EngineVersion = "0.6.5";
  return r;
}

TEST_F(StateTest, ReportIsWrittenInFieldOrderAndReadBackByteIdentically) {
  Report r = fullReport();
  ASSERT_FALSE(Save(dir_, r));
  std::string first = read(r.Key + ".json");
  // Backslashes in the path are doubled twice, once by JSON and once by the C++ literal, so four
  // here are two in the file and one in the field.
  EXPECT_EQ(
      first,
      "{\n"
      "  \"key\": \"20240728-143649-0a1b2c3d\",\n"
      "  \"report_id\": \"rep_1\",\n"
      "  \"log_path\": \"C:\\\\WoW\\\\_forever_\\\\Logs\\\\WoWCombatLog-072824_143649.txt\",\n"
      "  \"start_offset\": 1024,\n"
      "  \"offset\": 4096,\n"
      "  \"raw_sent\": 2048,\n"
      "  \"layout\": \"retail-v22\",\n"
      "  \"visibility\": \"unlisted\",\n"
      "  \"logging_character\": {\n"
      "    \"region\": \"eu\",\n"
      "    \"ruleset\": \"normal\",\n"
      "    \"name\": \"Ann\"\n"
      "  },\n"
      "  \"auto\": true,\n"
      "  \"detected_name\": \"Ann\",\n"
      "  \"detected_realm\": \"Stonecrest\",\n"
      "  \"detected_class\": \"MAGE\",\n"
      "  \"credited\": true,\n"
      "  \"zone\": \"Blackrock Depths\",\n"
      "  \"title\": \"Tuesday\",\n"
      "  \"started_at\": \"2024-07-28T14:36:49.528-04:00\",\n"
      "  \"last_append\": \"2024-07-28T15:00:01.123456789-04:00\",\n"
      "  \"fights\": 3,\n"
      "  \"closed\": false,\n"
      "  \"done\": false,\n"
      "  \"session\": \"eyJ2IjoxfQD/\",\n"
      "  \"engine_version\": \"0.6.5\"\n"
      "}\n");
  auto st = platform::SystemFileSystem().Stat(dir_ + "/" + r.Key + ".json");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->Mode, testing::kOwnerOnlyFile);

  auto back = Load(dir_, r.Key);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, r);
  // Saving what was loaded must give the same bytes, which catches a loss that comparing the
  // structs might not show, such as a change in how a time is written.
  ASSERT_FALSE(Save(dir_, *back));
  EXPECT_EQ(read(r.Key + ".json"), first);
  auto listed = List(dir_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], r);
}

TEST_F(StateTest, EmptyOptionalFieldsAreLeftOut) {
  Report r;
  r.Key = "k";
  ASSERT_FALSE(Save(dir_, r));
  // A zero time is still written here, as year 1, because the two report times are not optional.
  // The addon's last sync record differs: it leaves zero times out.
  EXPECT_EQ(read("k.json"),
            "{\n"
            "  \"key\": \"k\",\n"
            "  \"report_id\": \"\",\n"
            "  \"log_path\": \"\",\n"
            "  \"start_offset\": 0,\n"
            "  \"offset\": 0,\n"
            "  \"raw_sent\": 0,\n"
            "  \"visibility\": \"\",\n"
            "  \"started_at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"last_append\": \"0001-01-01T00:00:00Z\",\n"
            "  \"fights\": 0,\n"
            "  \"closed\": false,\n"
            "  \"done\": false,\n"
            "  \"engine_version\": \"\"\n"
            "}\n");
}

TEST_F(StateTest, KeysThatCouldNameAnotherFileAreRefused) {
  // Each row holds a key and the whole message. The message quotes the key with escapes, so a
  // backslash appears doubled and a NUL as \x00; the NUL row needs an explicit length, or the
  // string would end after "a".
  struct Row {
    std::string key;
    std::string want;
  } rows[] = {
      {"", "state: the report key is empty"},
      {"a/b", "state: report key \"a/b\" must not contain a path separator"},
      {"a\\b", "state: report key \"a\\\\b\" must not contain a path separator"},
      {".", "state: report key \".\" is not a valid file name"},
      {"..", "state: report key \"..\" is not a valid file name"},
      // Names Windows would read as a device, a stream or a shortened name.
      {"a:b", "state: report key \"a:b\" is not a valid file name"},
      {"CON", "state: report key \"CON\" is not a valid file name"},
      {"nul", "state: report key \"nul\" is not a valid file name"},
      {"Aux.txt", "state: report key \"Aux.txt\" is not a valid file name"},
      {"com1", "state: report key \"com1\" is not a valid file name"},
      {"LPT9.x.y", "state: report key \"LPT9.x.y\" is not a valid file name"},
      {"prn ", "state: report key \"prn \" is not a valid file name"},
      {"key.", "state: report key \"key.\" is not a valid file name"},
      {"...", "state: report key \"...\" is not a valid file name"},
      {"CONIN$", "state: report key \"CONIN$\" is not a valid file name"},
      {"conout$.json", "state: report key \"conout$.json\" is not a valid file name"},
      {"COM\u00b9", "state: report key \"COM\u00b9\" is not a valid file name"},
      {"lpt\u00b3.log", "state: report key \"lpt\u00b3.log\" is not a valid file name"},
      {"Com\u00b2", "state: report key \"Com\u00b2\" is not a valid file name"},
      {"a\nb", "state: report key \"a\\nb\" is not a valid file name"},
      {std::string("a\0b", 3), "state: report key \"a\\x00b\" is not a valid file name"},
      {"a\x7f", "state: report key \"a\\x7f\" is not a valid file name"},
  };
  // All three functions must give the same bare message, with no "parse" prefix or path, since the
  // key is checked before any file is touched.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    Report r;
    r.Key = row.key;
    EXPECT_EQ(Save(dir_, r).Message(), row.want);
    EXPECT_EQ(Load(dir_, row.key).error().Message(), row.want);
    EXPECT_EQ(Remove(dir_, row.key).Message(), row.want);
  }
  // No refused save may leave anything behind, a temporary file included.
  EXPECT_TRUE(fs::is_empty(dir_));
  // Near misses that must stay valid: COM0 and COM10 lie outside 1 to 9, "console" merely begins
  // with a device name, CONIN lacks its dollar sign, and superscript four is not among the
  // reserved digits.
  for (const char* ok : {"COM0", "COM10", "console", "LPT", ".hidden", "a.b", "COM\u2074", "CONIN",
                         "\u00e9t\u00e9"}) {
    SCOPED_TRACE(ok);
    EXPECT_FALSE(ValidateKey(ok));
  }
}

TEST_F(StateTest, ListKeepsOnlyReadableVisibleJsonFilesInKeyOrder) {
  // Saved with "b" before "a", so the order expected below is not simply the order of creation.
  for (const char* key : {"b", "a", ".hidden"}) {
    Report r;
    r.Key = key;
    ASSERT_FALSE(Save(dir_, r));
  }
  // One entry for each reason to skip: a wrong ending, a folder, text that doesn't parse, and a
  // name that is nothing but the extension and so begins with a dot.
  write("c.txt", "{}");
  fs::create_directory(dir_ + "/d.json");
  write("e.json", "{not json");
  write(".json", "{}");
#ifndef _WIN32
  // A FIFO named like a report must not make the listing wait for a writer
  // (Windows keeps no FIFOs among files).
  ASSERT_EQ(::mkfifo((dir_ + "/f.json").c_str(), 0600), 0);
#endif
  auto listed = List(dir_);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> keys;
  for (const Report& r : *listed) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(Load(dir_, ".hidden")->Key, ".hidden");  // saved and loaded, never listed
  // The file that the listing passed over silently gives its parse error when loaded by key. Only
  // the start is compared, as the rest is the JSON parser's own wording.
  auto bad = Load(dir_, "e");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Message(),
              ::testing::StartsWith("parse " + dir_ + testing::Native("/e.json") + ": json: "));

  auto missing = List(dir_ + "/none");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
}

TEST_F(StateTest, NegativeOffsetsAreRefused) {
  for (const char* field : {"start_offset", "offset", "raw_sent"}) {
    SCOPED_TRACE(field);
    // Planted by hand because Save refuses negative offsets. The other fields are absent, so this
    // also shows that a missing field is not what makes the load fail.
    write("r.json", std::string("{\"key\":\"r\",\"") + field + "\":-5}");
    auto r = Load(dir_, "r");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "parse " + dir_ + testing::Native("/r.json") + ": " + field + " -5 is negative");
  }
  // On saving, the message names the report by key; on loading, it names the file by path.
  Report r{.Key = "r", .Offset = -1};
  EXPECT_EQ(Save(dir_, r).Message(), "state: report r: offset -1 is negative");
}

TEST(FightSetTest, AddsEachIndexOnceAndKeepsRangesJoined) {
  FightSet set;
  // The steps build on one another: `after` is the whole set once `add` has gone into the set left
  // by the previous step.
  struct Step {
    int64_t add;
    bool added;
    FightSet after;
  } steps[] = {
      {3, true, {{3, 3}}},         {3, false, {{3, 3}}},        {5, true, {{3, 3}, {5, 5}}},
      {4, true, {{3, 5}}},                                       // joins both neighbours
      {0, true, {{0, 0}, {3, 5}}}, {2, true, {{0, 0}, {2, 5}}},  // grows a range downwards
      {6, true, {{0, 0}, {2, 6}}}, {1, true, {{0, 6}}},         {4, false, {{0, 6}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.add);
    EXPECT_EQ(AddFight(&set, s.add), s.added);
    EXPECT_EQ(set, s.after);
  }
  // The single range 0 to 6 includes both ends, so it counts 6 - 0 + 1 = 7.
  EXPECT_EQ(CountFights(set), 7);
  EXPECT_TRUE(HasFight(set, 6));
  EXPECT_FALSE(HasFight(set, 7));
  // The two sets overlap only at 6. Adding 0 to 6 to 6 to 8 brings in 0 to 5 and leaves one range,
  // 0 to 8; a second pass finds nothing new and returns false.
  FightSet other{{6, 8}};
  EXPECT_TRUE(AddFights(&other, set));
  EXPECT_EQ(other, (FightSet{{0, 8}}));
  EXPECT_FALSE(AddFights(&other, set));
}

TEST_F(StateTest, UploadedFightsNextFightAndARefusedRawOffsetAreReadBack) {
  Report r = fullReport();
  // The numbers agree with each other: 0 to 2 is three fights and 5 is one, making 4, and the next
  // index after 5 is 6.
  r.Uploaded = 4;
  r.UploadedFights = {{0, 2}, {5, 5}};
  r.NextFight = 6;
  r.RawRefusedAt = 0;  // an offset of 0 is kept too
  ASSERT_FALSE(Save(dir_, r));
  base::Result<Report> back = Load(dir_, r.Key);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, r);
  std::string text = read(r.Key + ".json");
  // The closing quote in the first search keeps it from matching "uploaded_fights".
  EXPECT_LT(text.find("\"uploaded\": 4"), text.find("\"uploaded_fights\""));
  EXPECT_NE(text.find("\"raw_refused_at\": 0"), std::string::npos);

  // The loader accepts only the form that AddFight keeps, so a reversed range, adjacent ranges or
  // a bare number fails the whole report instead of being repaired.
  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"key":"r","uploaded_fights":[[2,1]]})", "uploaded_fights is not a list of fight ranges"},
      {R"({"key":"r","uploaded_fights":[[0,3],[4,5]]})",
       "uploaded_fights is not a list of fight ranges"},  // adjacent: one range
      {R"({"key":"r","uploaded_fights":[7]})", "uploaded_fights is not a list of fight ranges"},
      {R"({"key":"r","raw_refused_at":-1})", "raw_refused_at is not an offset"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json);
    write("r.json", b.json);
    base::Result<Report> got = Load(dir_, "r");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "parse " + dir_ + testing::Native("/r.json") + ": " + b.error);
  }
}

TEST_F(StateTest, MissingReportTestsAsNotExistAndRemoveIsIdempotent) {
  auto missing = Load(dir_, "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
  EXPECT_FALSE(Remove(dir_, "gone"));
  Report r;
  r.Key = "here";
  ASSERT_FALSE(Save(dir_, r));
  ASSERT_FALSE(Remove(dir_, "here"));
  EXPECT_FALSE(fs::exists(dir_ + "/here.json"));
}

TEST(NewKeyTest, IsTheUtcTimeAndEightHexDigits) {
  base::Time t = base::Time::FromCivil(2024, 7, 28, 23, 30, 5, 999000000, 120);  // 21:30:05Z
  std::string a = NewKey(t);
  std::string b = NewKey(t);
  // 8 date digits, a dash, 6 time digits, a dash and 8 hex digits: 24 characters.
  ASSERT_EQ(a.size(), 24u);
  EXPECT_EQ(a.substr(0, 16), "20240728-213005-");
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 16), std::string::npos) << a;
  // Both keys come from the same instant, so only the 4 random bytes can tell them apart.
  EXPECT_NE(a, b);
  // The time comes first at a fixed width, so a key from a later second sorts later whatever its
  // random part. This is what makes ascending key order oldest first.
  EXPECT_LT(NewKey(t), NewKey(t.Add(std::chrono::seconds(1))));
}

TEST_F(StateTest, AddonFilesAreCreatedInTheirFolderAndReadBack) {
  // Neither the files nor their folder exist yet, and both loads must still succeed with empty
  // records.
  EXPECT_EQ(*LoadLastSync(dir_), LastSync{});
  LoadedOutboxSent none = LoadOutboxSent(dir_);
  EXPECT_FALSE(none.Err);
  EXPECT_TRUE(none.Sent.empty());

  LastSync s{.Count = 4, .Refusal = "too many"};
  ASSERT_FALSE(SaveLastSync(dir_, s));
  // Both times are still zero here, so neither appears in the text; they are set further down and
  // read back.
  EXPECT_EQ(read("addon/last-sync.json"), "{\n  \"count\": 4,\n  \"refusal\": \"too many\"\n}\n");
  auto folder = platform::LinkStat(dir_ + "/addon");
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_TRUE(folder->IsDir);
  EXPECT_EQ(folder->Mode, testing::kOwnerOnlyDir);
  s.At = base::Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, 0);
  s.RefusedAt = s.At;
  ASSERT_FALSE(SaveLastSync(dir_, s));
  EXPECT_EQ(*LoadLastSync(dir_), s);

  // Listed with "b" first, but the map sorts by path, so the file has "a" first and its bytes
  // don't depend on insertion order.
  OutboxSent sent{{"b/Quorvane.lua", "k2"}, {"a/Quorvane.lua", "k1"}};
  ASSERT_FALSE(SaveOutboxSent(dir_, sent));
  EXPECT_EQ(read("addon/outbox-sent.json"),
            "{\n  \"a/Quorvane.lua\": \"k1\",\n  \"b/Quorvane.lua\": \"k2\"\n}\n");
  LoadedOutboxSent back = LoadOutboxSent(dir_);
  EXPECT_FALSE(back.Err);
  EXPECT_EQ(back.Sent, sent);
}

TEST_F(StateTest, BadAddonFilesGiveEmptyRecordsAndTheirErrors) {
  // Made by hand, since no save runs in this test to create it.
  fs::create_directory(dir_ + "/addon");
  std::string path = dir_ + testing::Native("/addon/outbox-sent.json");
  // Valid JSON, but not a map, so it gets its own message without the "parse" prefix.
  write("addon/outbox-sent.json", "null");
  LoadedOutboxSent null = LoadOutboxSent(dir_);
  EXPECT_TRUE(null.Sent.empty());
  EXPECT_EQ(null.Err.Message(), path + " holds null");

  write("addon/outbox-sent.json", "[\"a\"]");
  LoadedOutboxSent list = LoadOutboxSent(dir_);
  EXPECT_TRUE(list.Sent.empty());
  EXPECT_THAT(list.Err.Message(), ::testing::StartsWith("parse " + path + ": "));

  // A value that is not text: nothing of the file is used, not even the
  // good entries beside it.
  const std::string values[] = {"5", "null", "true", "{}", "[\"k2\"]"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    // The good entry stands before the bad one, so a loader that filled the result as it read
    // would leave "k1" behind.
    write("addon/outbox-sent.json", "{\"a/Quorvane.lua\": \"k1\", \"b/Quorvane.lua\": " + v + "}");
    LoadedOutboxSent odd = LoadOutboxSent(dir_);
    EXPECT_TRUE(odd.Sent.empty());
    EXPECT_THAT(odd.Err.Message(), ::testing::StartsWith("parse " + path +
                                                         ": json: field \"b/Quorvane.lua\": want "
                                                         "string, got "));
  }

  // Here the load returns either a record or an error, whereas the outbox load returns an empty
  // map together with its error.
  write("addon/last-sync.json", "{\"count\": \"x\"}");
  auto sync = LoadLastSync(dir_);
  ASSERT_FALSE(sync.has_value());
  EXPECT_THAT(
      sync.error().Message(),
      ::testing::StartsWith("parse " + dir_ + testing::Native("/addon/last-sync.json") + ": "));
}

}  // namespace
}  // namespace qv::state
