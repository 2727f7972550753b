/*
 * Checks the settings file through real files in a temporary folder: the exact bytes Save writes,
 * what Load makes of missing, partial and damaged files, and that a refused save leaves the old
 * file alone. An Error counts as true when it holds a failure, so ASSERT_FALSE(Save(...)) expects
 * success. Where bytes are compared the tests set their own addresses, since the defaults depend
 * on the build.
 */
#include "companion/internal/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"
#include "testing/testkit/testkit.h"

namespace qv::config {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder; path_ names a config.json that does not exist until the
// test writes it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::MakeTempDir(fs::temp_directory_path().string(), "qv-config-", 0700);
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
    path_ = dir_ + "/config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps "\n" from becoming "\r\n" on Windows. The temporary stream closes at the end
  // of the statement, so the text is in the file before Load reads it.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() { return *fileio::ReadFile(path_); }
  // Counts what is in the folder, so a temporary file left behind by a save shows up as an extra
  // entry.
  size_t entries() { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  std::string dir_, path_;
};

// The empty account label and the two absent optionals leave their keys out, so five of the eight
// keys remain; the empty token and path list are still written.
TEST_F(ConfigTest, SavesTheFiveKeysOfTheDefaultsExactly) {
  Config cfg = Default();
  cfg.APIBaseURL = "https://api.example.com";
  cfg.SiteBaseURL = "https://example.com";
  ASSERT_FALSE(Save(path_, cfg));
  EXPECT_EQ(read(),
            "{\n"
            "  \"api_base_url\": \"https://api.example.com\",\n"
            "  \"site_base_url\": \"https://example.com\",\n"
            "  \"device_token\": \"\",\n"
            "  \"wow_paths\": [],\n"
            "  \"report_visibility\": \"public\"\n"
            "}\n");
  auto st = platform::SystemFileSystem().Stat(path_);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->Mode, testing::kOwnerOnlyFile);
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

// Sets all eight fields, so the comparison after Load covers each of them. KeepAddonUpdated is
// false because an absent value would read as true and hide a lost key.
TEST_F(ConfigTest, SavesEveryKeyInOrderAndReadsItBack) {
  Config cfg = Default();
  cfg.APIBaseURL = "https://api.example.com";
  cfg.SiteBaseURL = "https://example.com";
  cfg.DeviceToken = "tok";
  cfg.AccountLabel = "Ann & <Bob>";
  cfg.WoWPaths = {"C:\\Games\\World of Warcraft\\_forever_", "/wine"};
  cfg.ReportVisibility = "guild";
  cfg.LoggingCharacter = character::Character{"eu", "normal", "Ann"};
  cfg.KeepAddonUpdated = false;
  ASSERT_FALSE(Save(path_, cfg));
  EXPECT_EQ(read(),
            "{\n"
            "  \"api_base_url\": \"https://api.example.com\",\n"
            "  \"site_base_url\": \"https://example.com\",\n"
            "  \"device_token\": \"tok\",\n"
            "  \"account_label\": \"Ann \\u0026 \\u003cBob\\u003e\",\n"
            "  \"wow_paths\": [\n"
            "    \"C:\\\\Games\\\\World of Warcraft\\\\_forever_\",\n"
            "    \"/wine\"\n"
            "  ],\n"
            "  \"report_visibility\": \"guild\",\n"
            "  \"logging_character\": {\n"
            "    \"region\": \"eu\",\n"
            "    \"ruleset\": \"normal\",\n"
            "    \"name\": \"Ann\"\n"
            "  },\n"
            "  \"keep_addon_updated\": false\n"
            "}\n");
  auto back = Load(path_);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, cfg);
  EXPECT_FALSE(back->AddonUpdates());
}

TEST_F(ConfigTest, LoadFillsDefaultsAndIgnoresUnknownKeys) {
  auto missing = Load(path_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, Default());
  EXPECT_EQ(entries(), 0u);  // nothing written

  write(
      R"({"wow_paths": null, "logging_character": null, "keep_addon_updated": null, "extra": 1})");
  auto cfg = Load(path_);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(*cfg, Default());
  EXPECT_TRUE(cfg->AddonUpdates());
}

// In the damaged-file row the column is that of the bare word: two spaces, fourteen characters of
// quoted key, the colon and a space fill columns 1 to 18, so the value starts at 19.
TEST_F(ConfigTest, LoadRefusesBadFilesWithThePath) {
  struct Row {
    std::string text;
    std::string want;  // after "<path>"
  } rows[] = {
      {"", "parse %s: json: syntax error at line 1, column 1: unexpected end of input"},
      // A damaged file: the error names the place, never the text there
      // (which can be the token, and the error reaches the log).
      {"{\n  \"device_token\": qvd_0123456789abcdef,\n}",
       "parse %s: json: syntax error at line 2, column 19: invalid literal"},
      {"[1]", "parse %s: json: want an object, got array"},
      {R"({"wow_paths": "x"})", "parse %s: json: field \"wow_paths\": want array, got string"},
      {R"({"report_visibility": "Public"})",
       "%s: report_visibility \"Public\" is not one of [public unlisted private guild]"},
      {R"({"api_base_url": "ftp://x"})",
       "%s: api_base_url must be an http or https URL, not \"ftp\""},
      {R"({"site_base_url": "https://"})", "%s: site_base_url has no host"},
      {R"({"api_base_url": ""})", "%s: api_base_url is empty"},
      {R"({"api_base_url": "://x"})",
       "%s: api_base_url is not a URL: parse \"://x\": missing protocol scheme"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    write(row.text);
    auto cfg = Load(path_);
    ASSERT_FALSE(cfg.has_value());
    std::string want = row.want;
    // The path is known only at run time, so it is put in here; StartsWith then allows further
    // detail after the expected text.
    want.replace(want.find("%s"), 2, path_);
    EXPECT_THAT(cfg.error().Message(), ::testing::StartsWith(want));
    EXPECT_THAT(cfg.error().Message(), ::testing::Not(::testing::HasSubstr("qvd_")));
    EXPECT_EQ(read(), row.text);  // left untouched
  }
}

// Parsing lowers the scheme, so "HTTPS" passes Validate. The second half saves over text that is
// not even JSON: Save does not read the old file, and validation fails before a temporary file is
// made.
TEST_F(ConfigTest, UpperCaseSchemePassesAndInvalidConfigIsNeverWritten) {
  Config cfg = Default();
  cfg.APIBaseURL = "HTTPS://api.example.com";
  EXPECT_FALSE(cfg.Validate());
  write("previous");
  cfg.ReportVisibility = "friends";
  base::Error err = Save(path_, cfg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "report_visibility \"friends\" is not one of [public unlisted private guild]");
  EXPECT_EQ(read(), "previous");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace qv::config
