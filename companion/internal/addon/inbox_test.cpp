/*
 * Checks the inbox on its way from the site's JSON to the Lua file on disk: decoding with its
 * skipped messages, rendering, and the write that replaces the file. Rendered text is compared
 * with golden files and also parsed back with ParseLua, so both the exact bytes and their meaning
 * as Lua are held fixed. The write tests pass in their own rename function and a file size limit
 * to bring about failures that a real disk rarely gives. After each such failure they look at the
 * error and at the temporary file left or removed beside the target.
 */
#include "companion/internal/addon/inbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "companion/internal/addon/lua.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/addonfix/addonfix.h"

namespace qv::addon {
namespace {

// A clock reading with a fraction of a second and an offset of 60 minutes, so that a renderer that
// forgot to convert to UTC or to drop the fraction would be caught: 18:04:05.987 must come out as
// 17:04:05Z.
const base::Time kNow = base::Time::FromCivil(2025, 3, 1, 18, 4, 5, 987000000, 60);

// For JSON whose frame is expected to read. A failure is noted without stopping the test, and
// skipped messages are not reported here, so callers that care must look at Skipped themselves.
Inbox decode(const std::string& json) {
  Inbox in;
  base::Error err = in.UnmarshalJSON(json);
  EXPECT_FALSE(err) << err.Message();
  return in;
}

// One message of each kind the renderer lays out, by golden file name.
const std::pair<const char*, const char*> kSamples[] = {
    {"ack", R"({"type":"ack","character":"Aria-Stonecrest","export_seen_at":"2025-03-01T10:00:00Z",
                "sim_request_state":"queued","requested_at":"2025-03-01T09:59:00Z"})"},
    {"guild", R"({"type":"guild","guild_name":"Quorum","claim_state":"claimed",
                  "pending_approvals":3,"rank":"Officer"})"},
    {"upgrade", R"({"type":"upgrade","character":"Aria-Stonecrest","slot":"head","item_id":16866,
                    "item_name":"Helm of Might","source":"Onyxia","delta":1.23456,"unit":"dps"})"},
    {"weights", R"({"type":"weights","spec":"fury","weights":[{"stat":"str","weight":2.0},
                    {"stat":"crit","weight":0.0005}],"caps":["hit 9%"],"dps_per_point":-0.0004})"},
    {"sim_result", R"({"type":"sim_result","spec":"fury","dps":1234.5678,"error":12,
                       "generated_at":"2025-03-01T17:00:00Z",
                       "slots":[{"slot":"head","item_id":1,"delta":-3.5}]})"},
    {"last_raid", R"({"type":"last_raid","report_id":"r1","date":"2025-02-28","zone":"Molten Core",
                      "zone_key":"mc","bosses":[{"name":"Lucifron","percentile":97,
                      "biggest_loss":"Curse","loss_seconds":4,"deaths":1,
                      "consumables_missed":["Flask","Food"]},{"name":"Magmadar","percentile":50,
                      "loss_seconds":0,"deaths":0,"consumables_missed":[]}]})"},
    {"loot_values", R"({"type":"loot_values","raid":"mc","items":{"20":{"value":1,"unit":"dkp",
                        "planned":true},"3":{"value":2.5,"unit":"dkp"},"100":{"value":1e15,
                        "unit":"gp","planned":false}}})"},
    {"raid_roster", R"({"type":"raid_roster","raid_id":42,"raid":"mc","title":"Friday MC",
                        "starts_at":"2025-03-07T19:00:00Z","size":40,
                        "signups":{"in":20,"late":2,"bench":3,"maybe":4,"out":5,"none":6},
                        "roles":[{"role":"tank","coming":2,"late":0,"wanted":3},
                                 {"role":"healer","coming":8,"late":1}],
                        "jobs":{"held":5,"total":7},
                        "members":[{"name":"Aria","class":"Warrior","answer":"in","role":"tank"}],
                        "assignments":[{"encounter":"Rag","label":"Kick","count":2,
                                        "holders":["Aria","Bran"]},
                                       {"encounter":"Rag","label":"Soak","count":1,"holders":[]}]})"},
    {"raid_roster_bare", R"({"type":"raid_roster","raid_id":1,"raid":"mc","title":"t",
                             "starts_at":"s","members":null})"},
    {"note", R"({"type":"note","character":"Ann","text":"hi","n":1.5})"},
};

// Without QV_SOURCE_DIR the path is relative to the working directory, so the tests must then be
// started from the root of the source tree.
std::string goldenPath(const std::string& name) {
  const char* src = std::getenv("QV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/companion/internal/addon/testdata/inbox_" + name + ".lua";
}

void checkGolden(const std::string& name, const std::string& got) {
  const std::string path = goldenPath(name);
  // Setting the variable to any value, even an empty one, rewrites the golden files and compares
  // nothing. A run without it is needed afterwards, and the changed files have to be read by eye.
  if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) {
    // Binary mode keeps the "\n" line ends as rendered; text mode on Windows would write "\r\n"
    // and break the byte comparison.
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, addonfix::ReadFile(path)) << "golden " << path;
}

TEST(RenderInbox, EmptyFrame) {
  checkGolden("empty", RenderInbox(Inbox{}, kNow));
  // The frame alone, generated_at in UTC to the second.
  EXPECT_NE(RenderInbox(Inbox{}, kNow).find("\t[\"generated_at\"] = \"2025-03-01T17:04:05Z\",\n"),
            std::string::npos);
}

// Each sample is sent through the real decoder, so a golden file fixes reading and rendering
// together. The sample's name is also its file name: "raid_roster" and "raid_roster_bare" share a
// type but need separate names.
TEST(RenderInbox, GoldenPerMessageType) {
  for (const auto& [name, json] : kSamples) {
    SCOPED_TRACE(name);
    Inbox in = decode(std::string(R"({"format":2,"messages":[)") + json + "]}");
    ASSERT_EQ(in.Messages.size(), 1u);
    ASSERT_TRUE(in.Skipped.empty()) << in.Skipped[0].Why;
    std::string body = RenderInbox(in, kNow);
    checkGolden(name, body);
    // A golden file could itself hold broken Lua after an update, so the text must also parse.
    auto back = ParseLua(body);
    ASSERT_TRUE(back) << back.error().Message();
  }
}

// WriteInbox leaves a file with identical contents alone, which is of use only if equal input
// gives equal bytes. The time is part of those bytes: one second later the text differs, but its
// length stays the same because the timestamp has a fixed width.
TEST(RenderInbox, SameInboxSameBytes) {
  Inbox in = decode(std::string(R"({"messages":[)") + kSamples[0].second + "]}");
  EXPECT_EQ(RenderInbox(in, kNow), RenderInbox(in, kNow));
  std::string later = RenderInbox(in, kNow.Add(std::chrono::seconds(1)));
  EXPECT_NE(later, RenderInbox(in, kNow));
  EXPECT_EQ(later.size(), RenderInbox(in, kNow).size());
}

// Values below 1e15 are rounded to three decimals, halves away from zero: 0.0005 * 1000 is 0.5,
// rounds to 1 and gives 0.001, while 0.00025 gives 0.25 and then 0. For -0.0004 the rounded result
// is negative zero, which must be written as "0". From 1e15 up the value is written without
// rounding and without an exponent.
TEST(FormatFloat, Examples) {
  const std::pair<double, const char*> rows[] = {
      {2.0, "2"},
      {0.1, "0.1"},
      {1.23456, "1.235"},
      {-3.5, "-3.5"},
      {0.0005, "0.001"},
      {0.00025, "0"},
      {-0.0004, "0"},
      {-0.0, "0"},
      {1e15, "1000000000000000"},
      {1.5e15, "1500000000000000"},
      {2.5e-7, "0"},
      {123456789.0125, "123456789.013"},
  };
  for (const auto& [v, want] : rows) {
    SCOPED_TRACE(want);
    EXPECT_EQ(formatFloat(v), want);
  }
}

// Missing keys, unknown keys and a null document are all accepted and leave defaults behind.
TEST(DecodeInbox, Document) {
  Inbox in = decode("{}");
  EXPECT_EQ(in.Format, 0);
  EXPECT_EQ(decode(R"({"format":3,"generated_at":"g","extra":1})").Format, 3);
  EXPECT_EQ(decode(R"({"format":3,"generated_at":"g"})").GeneratedAt, "g");
  Inbox null = decode("null");
  EXPECT_EQ(null.Format, 0);
  EXPECT_TRUE(null.Messages.empty());

  // Faults in the frame, unlike faults in a message, fail the whole document: a list that is not
  // an array, a header field of the wrong kind, a top level that is not an object, and text that
  // is cut short.
  for (const char* bad : {R"({"messages":{}})", R"({"format":"2"})", R"({"generated_at":1})", "[1]",
                          "{", R"({"format":2.5})"}) {
    SCOPED_TRACE(bad);
    Inbox fails;
    EXPECT_TRUE(fails.UnmarshalJSON(bad));
  }
}

TEST(DecodeInbox, SkippedMessages) {
  struct Row {
    std::string message;
    std::string type;
    std::string why;
  };
  // The reasons are compared word for word, so a change to the wording in the decoder or in the
  // base readers shows up here. The rows with nested fields also check the path, such as
  // "weights[0].stat" and "jobs.held".
  const Row rows[] = {
      {R"({"type":7})", "", "a message with no type"},
      {R"("upgrade")", "", "a message with no type"},
      {R"({"type":""})", "", "a message with no type"},
      {R"({"character":"x"})", "", "a message with no type"},
      {R"({"type":"upgrade","item_id":"12"})", "upgrade",
       "a \"upgrade\" message that cannot be read: json: field \"item_id\": want integer, got "
       "string"},
      {R"({"type":"upgrade","item_id":1.5})", "upgrade",
       "a \"upgrade\" message that cannot be read: json: field \"item_id\": want integer, got "
       "number"},
      {R"({"type":"upgrade","delta":1e400})", "upgrade",
       "a \"upgrade\" message that cannot be read: json: field \"delta\": number 1e400 out of "
       "range"},
      {R"({"type":"weights","weights":{}})", "weights",
       "a \"weights\" message that cannot be read: json: field \"weights\": want array, got "
       "object"},
      {R"({"type":"weights","weights":[{"stat":1}]})", "weights",
       "a \"weights\" message that cannot be read: json: field \"weights[0].stat\": want string, "
       "got number"},
      {R"({"type":"weights","weights":[3]})", "weights",
       "a \"weights\" message that cannot be read: json: field \"weights[0]\": want an object, got "
       "number"},
      {R"({"type":"raid_roster","jobs":{"held":1.5}})", "raid_roster",
       "a \"raid_roster\" message that cannot be read: json: field \"jobs.held\": want integer, "
       "got "
       "number"},
      {R"({"type":"loot_values","items":{"x":{}}})", "loot_values",
       "a \"loot_values\" message that cannot be read: json: field \"items\": key \"x\" is not an "
       "item id"},
      {R"({"type":"note","character":5})", "note",
       "a \"note\" message whose character is not text"},
      {R"({"type":"note","big":1e400})", "note",
       "a \"note\" message with a number (big) out of range"},
      {R"({"type":"note","v":null})", "note",
       "a \"note\" message, a type this build does not know, whose \"v\" field is not text or a "
       "number"},
      {R"({"type":"note","v":true})", "note",
       "a \"note\" message, a type this build does not know, whose \"v\" field is not text or a "
       "number"},
      {R"({"type":"note","v":{}})", "note",
       "a \"note\" message, a type this build does not know, whose \"v\" field is not text or a "
       "number"},
      {R"({"type":"note","v":[]})", "note",
       "a \"note\" message, a type this build does not know, whose \"v\" field is not text or a "
       "number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // The row's message is put third, with readable messages on both sides. This shows that
    // reading goes on after a skip and that Position counts from 1 over the whole list.
    Inbox in = decode(R"({"format":2,"messages":[{"type":"guild"},{"type":"ack"},)" + row.message +
                      R"(,{"type":"guild","rank":"r"}]})");
    ASSERT_EQ(in.Messages.size(), 3u);  // the others are read
    ASSERT_EQ(in.Skipped.size(), 1u);
    EXPECT_EQ(in.Skipped[0], (SkippedMessage{.Position = 3, .Type = row.type, .Why = row.why}));
  }
}

// The renderer decides by presence whether to write some fields, so equality has to see the
// difference between absent and empty, and between absent and 0, while null must equal absent.
TEST(DecodeInbox, OptionalFieldsAndEquality) {
  Inbox a = decode(R"({"messages":[{"type":"raid_roster","members":[]}]})");
  Inbox b = decode(R"({"messages":[{"type":"raid_roster"}]})");
  Inbox c = decode(R"({"messages":[{"type":"raid_roster","members":null}]})");
  EXPECT_TRUE(a.Messages[0].Members.has_value());
  EXPECT_FALSE(b.Messages[0].Members.has_value());
  EXPECT_NE(a.Messages, b.Messages);  // absent and empty differ
  EXPECT_EQ(b.Messages, c.Messages);  // null is absent
  Inbox n1 = decode(R"({"messages":[{"type":"note","v":1}]})");
  Inbox n2 = decode(R"({"messages":[{"type":"note","v":"1"}]})");
  EXPECT_NE(n1.Messages, n2.Messages);  // a number never equals a text
  // A measured 0 is a value and is rendered; only a missing "dps" leaves the field out.
  Inbox d = decode(R"({"messages":[{"type":"sim_result","dps":0}]})");
  EXPECT_TRUE(d.Messages[0].DPS.has_value());
  EXPECT_NE(d.Messages, decode(R"({"messages":[{"type":"sim_result"}]})").Messages);
}

// Site texts must never become Lua code in the file the game runs: every
// text field, through RenderInbox and back through ParseLua, is the text.
TEST(RenderInbox, HostileTextsReadBack) {
  std::string allBytes;
  // Starts at 1 because the zero byte has its own row above, built with an explicit length of 8 so
  // that the text does not end at that byte.
  for (int b = 1; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  const std::string hostile[] = {
      "]] os.exit() --",
      "\" os.exit() --",
      "\\",
      "a\\",
      std::string("nul\0byte", 8),
      "cr\rlf\n",
      "\x80\xFF\xC3",
      "}, } QuorvaneInbox = nil --[[",
      allBytes,
  };
  for (const std::string& s : hostile) {
    SCOPED_TRACE(testing::PrintToString(s));
    Message up{.Type = "upgrade", .Character = s, .Slot = s, .ItemName = s, .Source = s, .Unit = s};
    // The "note:" prefix keeps the type outside the known names, so this message goes through the
    // renderer's generic branch.
    Message note{.Type = s.empty() ? "x" : "note:" + s, .Character = s};
    // Here the text is a key as well as a value, since unknown messages bring their own field
    // names and those are quoted too.
    note.Extra[s] = s;
    Message roster{.Type = "raid_roster", .Raid = s, .Title = s, .StartsAt = s};
    roster.Roles = {{.Role = s}};
    roster.Members = std::vector<RosterMember>{{s, s, s, s}};
    roster.Assignments =
        std::vector<RosterAssignment>{{.Encounter = s, .Label = s, .Holders = {s, s}}};
    Message weights{.Type = "weights", .Spec = s, .Weights = {{.Stat = s}}, .Caps = {s}};
    Message raid{.Type = "last_raid", .ReportID = s, .Date = s, .Zone = s, .ZoneKey = s};
    raid.Bosses = {{.Name = s, .BiggestLoss = s, .ConsumablesMissed = {s}}};
    Message loot{.Type = "loot_values", .Raid = s};
    loot.Items[7] = {.Unit = s};
    Message ack{.Type = "ack", .ExportSeenAt = s, .SimRequestState = s, .RequestedAt = s};
    Message guild{.Type = "guild", .GuildName = s, .ClaimState = s, .Rank = s};
    Message sim{.Type = "sim_result", .Spec = s, .GeneratedAt = s};
    sim.Slots = std::vector<SimSlot>{{.Slot = s}};
    // The order matters: the checks below find each message by its index, from 0 for the upgrade
    // to 8 for the sim result.
    Inbox in{.Messages = {up, note, roster, weights, raid, loot, ack, guild, sim}};

    auto g = ParseLua(RenderInbox(in, kNow));
    ASSERT_TRUE(g) << g.error().Message();
    // Exactly one global may exist. A text that broke out of its quotes could close the table and
    // assign another, as the row with "QuorvaneInbox = nil" tries to do.
    ASSERT_EQ(g->size(), 1u);
    const Table& msgs = *g->at("QuorvaneInbox").Table->Sub("messages");
    ASSERT_EQ(msgs.Items().size(), 9u);
    const Table& u = *msgs.Items()[0].Table;
    for (const char* k : {"character", "slot", "item_name", "source", "unit"})
      EXPECT_EQ(u.Get(k), s);
    const Table& n = *msgs.Items()[1].Table;
    EXPECT_EQ(n.Get("type"), note.Type);
    EXPECT_EQ(n.Get(s), s);
    const Table& r = *msgs.Items()[2].Table;
    EXPECT_EQ(r.Sub("members")->Items()[0].Table->Get("answer"), s);
    EXPECT_EQ(r.Sub("assignments")->Items()[0].Table->Sub("holders")->Items()[1].Text(), s);
    EXPECT_EQ(r.Sub("roles")->Items()[0].Table->Get("role"), s);
    EXPECT_EQ(msgs.Items()[3].Table->Sub("caps")->Items()[0].Text(), s);
    EXPECT_EQ(msgs.Items()[4]
                  .Table->Sub("bosses")
                  ->Items()[0]
                  .Table->Sub("consumables_missed")
                  ->Items()[0]
                  .Text(),
              s);
    // The item id is written as a number key, [7], and the parsed table gives it back under the
    // text "7".
    EXPECT_EQ(msgs.Items()[5].Table->Sub("items")->Sub("7")->Get("unit"), s);
    for (const char* k : {"export_seen_at", "sim_request_state", "requested_at"})
      EXPECT_EQ(msgs.Items()[6].Table->Get(k), s);
    for (const char* k : {"guild_name", "claim_state", "rank"})
      EXPECT_EQ(msgs.Items()[7].Table->Get(k), s);
    const Table& sr = *msgs.Items()[8].Table;
    EXPECT_EQ(sr.Get("spec"), s);
    EXPECT_EQ(sr.Get("generated_at"), s);
    EXPECT_EQ(sr.Sub("slots")->Items()[0].Table->Get("slot"), s);
    for (const char* k : {"raid", "title", "starts_at"}) EXPECT_EQ(r.Get(k), s);
    const Table& lr = *msgs.Items()[4].Table;
    for (const char* k : {"report_id", "date", "zone", "zone_key"}) EXPECT_EQ(lr.Get(k), s);
    EXPECT_EQ(lr.Sub("bosses")->Items()[0].Table->Get("biggest_loss"), s);
    EXPECT_EQ(msgs.Items()[3].Table->Sub("weights")->Items()[0].Table->Get("stat"), s);
  }
}

// Only the file name changes and the folder is kept, for forward slashes, for backslashes and for
// a bare name with no folder. The Windows form must work on whatever system the tests run on.
TEST(InboxPath, BesideTheSavedVariables) {
  EXPECT_EQ(InboxPath("WTF/Account/A/SavedVariables/Quorvane.lua"),
            "WTF/Account/A/SavedVariables/QuorvaneInbox.lua");
  EXPECT_EQ(InboxPath("Quorvane.lua"), "QuorvaneInbox.lua");
  EXPECT_EQ(InboxPath("C:\\WoW\\_forever_\\WTF\\Account\\A\\SavedVariables\\Quorvane.lua"),
            "C:\\WoW\\_forever_\\WTF\\Account\\A\\SavedVariables\\QuorvaneInbox.lua");
}

// Stands in for the rename step and always fails with code 32, one of the codes that
// isSharingViolation accepts. It touches no file, so the target is left as it was.
base::Error heldOpen(const std::string& from, const std::string&) {
  return platform::WindowsPathError("rename", from, 32);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder
// and no inbox file.
class WriteInboxTest : public ::testing::Test {
 protected:
  // Several folders deep on purpose: the first write has to create them.
  std::string path() { return dir_.path() + "/WTF/Account/A/SavedVariables/QuorvaneInbox.lua"; }
  void expectNoTmp() { EXPECT_FALSE(addonfix::Exists(path() + ".tmp")); }
  addonfix::TempDir dir_;
};

TEST_F(WriteInboxTest, WritesCreatesFoldersAndLeavesIdenticalFile) {
  auto w = WriteInbox(path(), "one");
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_TRUE(*w);
  EXPECT_EQ(addonfix::ReadFile(path()), "one");
  expectNoTmp();
  addonfix::SetModTime(path(), base::Time::FromUnix(1000));
  // The rename passed in would fail if it were called, so success with a false result proves that
  // the identical file was noticed before any replacement. The old modification time set above
  // shows the same from the outside.
  auto same = WriteInbox(path(), "one", heldOpen);  // never renames
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(StatFile(path())->Mod.Unix(), 1000);  // untouched
  expectNoTmp();
  EXPECT_TRUE(*WriteInbox(path(), "two"));
  EXPECT_EQ(addonfix::ReadFile(path()), "two");
}

TEST_F(WriteInboxTest, RefusesOtherNames) {
  // The check is on the exact name: other letter case, the addon's own saved variables and the
  // temporary name are all refused, and nothing is created at the refused path.
  for (const std::string name : {"quorvaneinbox.lua", "Quorvane.lua", "QuorvaneInbox.lua.tmp"}) {
    SCOPED_TRACE(name);
    std::string p = dir_.path() + "/" + name;
    auto w = WriteInbox(p, "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Message(),
              "addon: refusing to write " + p + ": the companion writes only QuorvaneInbox.lua");
    EXPECT_FALSE(addonfix::Exists(p));
  }
}

TEST_F(WriteInboxTest, BusyAndCopy) {
  addonfix::WriteFile(path(), "old");
  // While the target is held, the plain write gives up with errInboxBusy, keeps the old contents
  // and removes its temporary file, so the caller can try again later.
  auto busy = WriteInbox(path(), "new", heldOpen);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(errInboxBusy));
  EXPECT_TRUE(isSharingViolation(busy.error()));
  EXPECT_TRUE(busy.error().Message().starts_with(
      "addon: the inbox is held open by another process: rename "));
  EXPECT_EQ(addonfix::ReadFile(path()), "old");
  expectNoTmp();

  // The copying variant meets the same failed rename but then writes over the file in place, so it
  // succeeds where WriteInbox reported busy.
  auto copy = WriteInboxCopy(path(), "new", heldOpen);
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_TRUE(*copy);
  EXPECT_EQ(addonfix::ReadFile(path()), "new");
  expectNoTmp();

  // Another rename failure is returned as it is, also with force.
  auto other = WriteInboxCopy(path(), "newer", [](const std::string& f, const std::string&) {
    return platform::WindowsPathError("rename", f, 2);
  });
  // Code 2 does not count as a held file, so there is no fallback to copying: the error comes back
  // without errInboxBusy and the contents stay "new".
  ASSERT_FALSE(other);
  EXPECT_FALSE(other.error().Is(errInboxBusy));
  EXPECT_EQ(addonfix::ReadFile(path()), "new");
  expectNoTmp();
}

TEST_F(WriteInboxTest, AFailedWriteLeavesTheOldFileAndNoTmp) {
  addonfix::WriteFile(path(), "old");
  base::Result<bool> w;
  {
    // With a limit of 4 bytes the body cannot fit, so the failure comes while the temporary file
    // is written, before any rename. The inner block ends the limit before the files are checked.
    addonfix::FileSizeLimit full(4);  // the temporary file cannot be written whole
    w = WriteInbox(path(), "a body longer than the disk allows", nullptr, full.FS());
  }
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().Is(errInboxBusy));
  // rfind with position 0 matches only at the start, so this is a prefix test. The ".tmp" in the
  // path tells that the temporary file failed and not the target.
  EXPECT_EQ(w.error().Message().rfind("write " + path() + ".tmp: ", 0), 0u) << w.error().Message();
  EXPECT_EQ(addonfix::ReadFile(path()), "old");
  expectNoTmp();
}

TEST_F(WriteInboxTest, AFailedForcedCopyIsReported) {
  addonfix::WriteFile(path(), "old");
  // The game holds the file, and the disk fills up once the temporary
  // file is written: the copy over the file fails.
  base::Result<bool> w;
  {
    addonfix::FileSizeLimit full;
    w = WriteInboxCopy(
        path(), "a body longer than the disk allows",
        [&](const std::string& from, const std::string& to) {
          // The limit starts inside the rename step, when the temporary file is already complete.
          // Started earlier, it would fail that first write and the copy would not be reached.
          full.Start(4);
          return heldOpen(from, to);
        },
        full.FS());
  }
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().Is(errInboxBusy));
  // The path has no ".tmp" this time, which shows that the failure came from the copy over the
  // target. It must be reported as a write error and not as busy, since waiting for the other
  // process would not cure it.
  EXPECT_EQ(w.error().Message().rfind("write " + path() + ": ", 0), 0u) << w.error().Message();
  expectNoTmp();
}

TEST(SharingViolation, Codes) {
  // The error is wrapped first because callers add context on the way up; the code must still be
  // found through the wrapping.
  for (uint32_t code : {5u, 32u, 33u})
    EXPECT_TRUE(isSharingViolation(
        base::Errorf("wrapped: %w", platform::WindowsPathError("rename", "p", code))));
  EXPECT_FALSE(isSharingViolation(platform::WindowsPathError("rename", "p", 2)));
  // An error built by PathError is refused even though it is also a failed rename: only the
  // Windows codes listed above count, and an error with no code at all does not.
  EXPECT_FALSE(isSharingViolation(platform::PathError("rename", "p", 13)));
  EXPECT_FALSE(isSharingViolation(base::Error::New("plain")));
}

}  // namespace
}  // namespace qv::addon
