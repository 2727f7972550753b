// The fight bundle's multipart body and the raw chunks' hash.
#include <gtest/gtest.h>

#include <string>

#include "companion/internal/client/records.h"

namespace qv::client {
namespace {

// Compares the whole body as one string, so a change in part order, header text, line endings or
// number formatting shows up here.
TEST(BundleTest, EncodesTheExactMultipartBody) {
  // Events is built with an explicit length of 7 (P, A, R, 1, NUL, CR, LF) because the NUL would
  // otherwise end the string early. The CR LF at its end checks that binary data looking like a
  // line break passes through untouched.
  FightBundle b{.Summary = R"({"name":"Boss"})",
                .Events = std::string("PAR1\0\r\n", 7),
                .Metrics = {{.PlayerGUID = "Player-1-0A",
                             .Name = "Aria",
                             .Class = "MAGE",
                             .Spec = "Fire",
                             .Role = "dps",
                             .ItemLevel = 639,
                             .MetricDPS = 1234.5,
                             .MetricHPS = 0,
                             .DamageTaken = 77,
                             .ActiveMS = 90000,
                             .Deaths = 1,
                             .EncounterID = 2902,
                             .Difficulty = 16,
                             .Size = 20,
                             .DurationMS = 91000,
                             .Kill = true}},
                .Range = {.StartOffset = 10, .EndOffset = 20, .SHA256 = "ab"}};
  auto enc = b.Encode();
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->ContentType, "multipart/form-data; boundary=quorvane-fight-bundle");
  // JSON parts end in a line feed of their own, followed by the CR LF that belongs to the next
  // boundary. The events part has only that CR LF, since an extra byte would become part of the
  // parquet data.
  EXPECT_EQ(enc->Body,
            "--quorvane-fight-bundle\r\n"
            "Content-Disposition: form-data; name=\"summary\"\r\n"
            "\r\n"
            "{\"name\":\"Boss\"}\n"
            "\r\n--quorvane-fight-bundle\r\n"
            "Content-Disposition: form-data; name=\"events\"; filename=\"events.parquet\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n" +
                std::string("PAR1\0\r\n", 7) +
                "\r\n--quorvane-fight-bundle\r\n"
                "Content-Disposition: form-data; name=\"metrics\"\r\n"
                "\r\n"
                "[{\"player_guid\":\"Player-1-0A\",\"name\":\"Aria\",\"class\":\"MAGE\","
                "\"spec\":\"Fire\",\"role\":\"dps\",\"ilvl\":639,\"metric_dps\":1234.5,"
                "\"metric_hps\":0,\"damage_taken\":77,\"active_ms\":90000,\"deaths\":1,"
                "\"encounter_id\":2902,\"difficulty\":16,\"size\":20,\"duration_ms\":91000,"
                "\"kill\":true}]\n"
                "\r\n--quorvane-fight-bundle\r\n"
                "Content-Disposition: form-data; name=\"raw_range\"\r\n"
                "\r\n"
                "{\"start_offset\":10,\"end_offset\":20,\"sha256\":\"ab\"}\n"
                "\r\n--quorvane-fight-bundle--\r\n");

  // A bare word is not valid JSON, so Encode fails before it assembles any part of the body.
  EXPECT_EQ(FightBundle{.Summary = "nope"}.Encode().error().Message(),
            "fight bundle: the summary is not JSON");
}

TEST(HashTest, SHA256IsLowerCaseHex) {
  // Empty input is valid and has its own digest. Both values are the standard SHA-256 results,
  // written as 64 lower-case hex digits.
  EXPECT_EQ(SHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qv::client
