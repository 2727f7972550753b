/*
 * Checks how exports are written, cut into batches and ordered around an outbox, and how the
 * site's answer is decoded and put into log lines. The size tests build exports of an exact
 * encoded length with `sized`, working back from the length of the empty body, so that one byte
 * decides between one batch and two. The order and count tests use very small exports, which keeps
 * the byte limit out of play. Expected texts are written out in full, so a change of wording or of
 * JSON layout fails here.
 */
#include "companion/internal/addon/exports.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv::addon {
namespace {

Export tiny(int i) { return {.Name = "n" + std::to_string(i), .Export = "x"}; }

// An export whose encoding is exactly `bytes` long.
Export sized(size_t bytes, std::string name = "big") {
  // Encodes the export once with an empty text to learn the length of everything around it, then
  // fills up the rest. Each 'e' needs no escape and adds one byte. `bytes` must be at least the
  // frame's length, or the unsigned subtraction wraps.
  Export e{.Name = std::move(name)};
  size_t frame = encodeExport(e).size();
  e.Export.assign(bytes - frame, 'e');
  return e;
}

TEST(ExportsBody, Layout) {
  // The second export has quotes in its name, to show the escaping, and no ruleset or region, to
  // show that empty fields are still written.
  std::vector<Export> two = {
      {.Name = "Aria", .Ruleset = "Stonecrest", .Region = "eu", .Export = "c1"},
      {.Name = "\"q\"", .Export = "c2"}};
  Outbox box{.Body = "{\"format\":1}"};
  EXPECT_EQ(*ExportsBody({}, nullptr), "{\"characters\":[]}");
  EXPECT_EQ(*ExportsBody({}, &box), "{\"characters\":[],\"outbox\":{\"format\":1}}");
  EXPECT_EQ(*ExportsBody(two, nullptr),
            "{\"characters\":[{\"name\":\"Aria\",\"ruleset\":\"Stonecrest\",\"region\":\"eu\","
            "\"export\":\"c1\"},{\"name\":\"\\\"q\\\"\",\"ruleset\":\"\",\"region\":\"\","
            "\"export\":\"c2\"}]}");
}

// 201 tiny exports stay far below the byte limit, so only the count can cut them: indexes 0 to 199
// go first and "n200" is left over.
TEST(Batches, AtMost200Exports) {
  std::vector<Export> list;
  for (int i = 0; i < 201; ++i) list.push_back(tiny(i));
  auto batches = exportBatches(list);
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->size(), 2u);
  EXPECT_EQ((*batches)[0].size(), 200u);
  EXPECT_EQ((*batches)[1].size(), 1u);
  EXPECT_EQ((*batches)[1][0].Name, "n200");
  list.pop_back();
  EXPECT_EQ(exportBatches(list)->size(), 1u);
  EXPECT_TRUE(exportBatches({})->empty());
}

TEST(Batches, ExactlyTheBodyLimit) {
  // The empty body is 17 bytes long, so the second export below gets 921600 - 17 - 400000 - 1 =
  // 521582 bytes.
  const size_t base = ExportsBody({}, nullptr)->size();
  // Two exports and their comma fill a body to exactly 921600 bytes.
  const size_t first = 400000;
  std::vector<Export> exact = {sized(first, "a"), sized(kBodyLimit - base - first - 1, "b")};
  EXPECT_EQ(*fill(exact, base), 2u);
  auto batches = exportBatches(exact);
  ASSERT_EQ(batches->size(), 1u);
  // The body that fill measured is the body that is sent.
  EXPECT_EQ(ExportsBody((*batches)[0], nullptr)->size(), kBodyLimit);

  // One byte more and the second goes in a batch of its own.
  exact[1] = sized(kBodyLimit - base - first, "b");
  // The sum is now 921601, so `fill` stops before the second export.
  EXPECT_EQ(*fill(exact, base), 1u);
  EXPECT_EQ(exportBatches(exact)->size(), 2u);
}

TEST(Batches, OversizedExportGoesAlone) {
  const size_t base = ExportsBody({}, nullptr)->size();
  // The middle export's encoding alone is 921600 bytes, and the 17 bytes around it take the body
  // past the limit.
  std::vector<Export> list = {tiny(0), sized(kBodyLimit), tiny(1)};
  // Starting at the large export gives 0, the case that exportBatches must turn into a batch of
  // one.
  EXPECT_EQ(*fill(std::span<const Export>(list).subspan(1), base), 0u);
  auto batches = exportBatches(list);
  // The large export ends the first batch early and shares its own with neither neighbour.
  ASSERT_EQ(batches->size(), 3u);
  EXPECT_EQ((*batches)[0].size(), 1u);
  EXPECT_EQ((*batches)[1][0].Name, "big");
  EXPECT_EQ((*batches)[2][0].Name, "n1");
}

TEST(OwnFirst, CaseFoldedNameFirstKeepingOrder) {
  // Ruleset serves as a tag here, so the order can be checked even where names differ only in
  // case.
  std::vector<Export> list = {{.Name = "Aria", .Ruleset = "1"},
                              {.Name = "thrall", .Ruleset = "2"},
                              {.Name = "Bran", .Ruleset = "3"},
                              {.Name = "THRALL", .Ruleset = "4"},
                              {.Name = "Élodie", .Ruleset = "5"}};
  std::vector<Export> got = ownFirst(list, Outbox{.Character = "Thrall-Stonecrest"});
  std::vector<std::string> order;
  for (const Export& e : got) order.push_back(e.Ruleset);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "4", "1", "3", "5"}));
  EXPECT_EQ(list[0].Name, "Aria");  // the input is unchanged

  // No "-" here, so the whole text is the name, and the accented capital must fold as well.
  got = ownFirst(list, Outbox{.Character = "ÉLODIE"});
  EXPECT_EQ(got[0].Ruleset, "5");
  // Case folding, not lower-casing: the two lower-case sigmas match.
  got = ownFirst({{.Name = "Νικοσ", .Ruleset = "a"}, {.Name = "ΝΙΚΟΣ", .Ruleset = "b"}},
                 Outbox{.Character = "Νικος-Realm"});
  EXPECT_EQ(got[0].Ruleset, "a");
  EXPECT_EQ(got[1].Ruleset, "b");
  // In the case before, both names match and the input order alone would pass; here the match has
  // to move ahead of "Zed".
  got = ownFirst({{.Name = "Zed"}, {.Name = "ΝΙΚΟΣ", .Ruleset = "b"}},
                 Outbox{.Character = "Νικος-Realm"});
  EXPECT_EQ(got[0].Ruleset, "b");
}

TEST(OutboxBatches, OwnCharacterRidesWithTheOutbox) {
  std::vector<Export> list;
  for (int i = 0; i < 250; ++i) list.push_back(tiny(i));
  // Added last of 251, so without the reordering it would fall outside the first 200. The other 51
  // make up the one batch in Rest.
  list.push_back({.Name = "Thrall", .Export = "own"});
  Outbox box{.Character = "thrall-X", .Body = "{\"format\":1}"};
  auto split = outboxBatches(list, box);
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->Fits);
  ASSERT_EQ(split->First.size(), 200u);
  EXPECT_EQ(split->First[0].Name, "Thrall");
  ASSERT_EQ(split->Rest.size(), 1u);
  EXPECT_EQ(split->Rest[0].size(), 51u);
}

TEST(OutboxBatches, NoRoomBesideTheOutbox) {
  // This Body is 921570 bytes long and the empty body around it adds 27, which leaves 3 bytes
  // below the limit, too few for even a tiny export.
  Outbox box{.Character = "a", .Body = "{\"big\":\"" + std::string(kBodyLimit - 40, 'x') + "\"}"};
  auto split = outboxBatches({tiny(0), tiny(1)}, box);
  ASSERT_TRUE(split);
  EXPECT_FALSE(split->Fits);
  EXPECT_TRUE(split->First.empty());
  EXPECT_TRUE(split->Rest.empty());
}

TEST(OutboxResult, Lines) {
  struct Row {
    OutboxResult result;
    std::vector<std::string> lines;
  };
  // The rows cover the ignored outbox hiding its other fields, "member" against "members", unknown
  // words passed through, and a bare "ok" that gives no line.
  const Row rows[] = {
      {{.Status = "ignored", .Export = "stored", .SimRequest = "queued"},
       {"The site does not read this outbox format, so it was ignored"}},
      {{.Status = "ok", .RosterSnapshot = "stored", .DroppedMembers = 1},
       {"Roster snapshot stored, 1 member dropped"}},
      {{.RosterSnapshot = "weird", .DroppedMembers = 3},
       {"Roster snapshot answered: weird, 3 members dropped"}},
      {{.Export = "unknown_character",
        .SimRequest = "premium_required",
        .RosterSnapshot = "invalid"},
       {"Export not stored, the site has not seen this character yet",
        "Sim request needs a premium account",
        "Roster snapshot invalid, nothing in it could be stored"}},
      {{.Export = "later", .SimRequest = "soon"},
       {"Export answered: later", "Sim request answered: soon"}},
      {{.RaidAnswer = {{.Status = "accepted"}, {.Status = "refused"}, {.Status = "later"}}},
       {"Raid answers: 1 taken, 1 refused, 1 to send again"}},
      {{.Status = "ok"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.lines));
    EXPECT_EQ(row.result.Lines(), row.lines);
  }
}

TEST(ExportsResult, Decode) {
  // One result serves all three calls, so the later ones also start from a used value.
  ExportsResult r;
  ASSERT_FALSE(DecodeExportsResult(nlohmann::json(nullptr), &r));
  EXPECT_EQ(r, ExportsResult{});
  ASSERT_FALSE(DecodeExportsResult(nlohmann::json::parse(R"({"stored": 2, "outbox": {
      "status": "ok", "sim_request": "queued", "dropped_members": 4,
      "raid_answer": [{"character": "A-B", "raid_id": 7, "answered_at": 100, "status": "accepted"}]}})"),
                                   &r));
  EXPECT_EQ(r.Stored, 2);
  ASSERT_TRUE(r.Outbox.has_value());
  EXPECT_EQ(r.Outbox->SimRequest, "queued");
  EXPECT_EQ(r.Outbox->DroppedMembers, 4);
  ASSERT_EQ(r.Outbox->RaidAnswer.size(), 1u);
  // The answer above has no "reason", which reads as an empty text, not as an error.
  EXPECT_EQ(
      r.Outbox->RaidAnswer[0],
      (RaidAnswerResult{.Character = "A-B", .RaidID = 7, .AnsweredAt = 100, .Status = "accepted"}));
  // A number given as text is refused, not converted.
  base::Error bad = DecodeExportsResult(nlohmann::json::parse(R"({"stored": "2"})"), &r);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message(), "json: field \"stored\": want integer, got string");
}

}  // namespace
}  // namespace qv::addon
