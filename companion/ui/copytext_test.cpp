/*
 * Checks the copy functions against the generated table. Expected words and the key order are
 * written out here, so a change to a covered text or to the key list has to be made here too.
 * Several tests walk Keys() or FaultTable() and look each item up again, which ties the tables to
 * their lookups. The time tests pass in a fixed `now`, so their results don't depend on the clock.
 * Tests driven by rows open a trace for each row, so a failure names its row.
 */
#include "companion/ui/copytext.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::copytext {
namespace {

using base::Time;

// The table's keys in their order.
constexpr std::string_view kKeys[] = {
    "title",
    "joint",
    "signIn",
    "copyLink",
    "copied",
    "countFights",
    "countReports",
    "countCharacters",
    "reportsOpen",
    "reportsOnSite",
    "dmgHint",
    "trayTooltip",
    "trayOpen",
    "trayOpenTip",
    "trayReportsTip",
    "trayQuit",
    "trayQuitTip",
    "trayNotice",
    "navStatus",
    "navReports",
    "navDevice",
    "navSettings",
    "pagesStatus",
    "pagesReports",
    "pagesDevice",
    "pagesSettings",
    "localDown",
    "dismiss",
    "checking",
    "footerProduct",
    "footerSite",
    "footerUpdateReady",
    "footerJustUpdated",
    "statusReportLogging",
    "statusUnavailableTitle",
    "statusUnavailableSub",
    "statusLastKnown",
    "statusNoFightsYet",
    "statusNoFightsHelp",
    "statusInProgress",
    "statusRowsReport",
    "statusRowsFights",
    "statusRowsQueued",
    "statusRowsAddon",
    "statusRowsLastSync",
    "statusCreditNotYet",
    "statusCreditNoName",
    "statusCreditNotYetHelp",
    "statusCheckNow",
    "statusChecking",
    "statusInstallingAddon",
    "statusNoReport",
    "statusStarting",
    "statusFolders",
    "statusNoFolders",
    "statusNoInstall",
    "statusNoInstallLink",
    "statusWatching",
    "statusLastPlayed",
    "statusNotPlayed",
    "statusWatchingTitle",
    "statusAdvancedOffWatched",
    "statusAdvancedOff",
    "statusAdvancedOn",
    "statusAdvancedUnknown",
    "statusFolderUnusable",
    "reportsEmptyTitle",
    "reportsEmptyBody",
    "reportsUnpairedTitle",
    "reportsUnnamed",
    "reportsInProgress",
    "reportsNotOnSite",
    "reportsNotOnSiteWhen",
    "reportsToday",
    "reportsYesterday",
    "deviceNotConnected",
    "chipIdle",
    "chipDown",
    "deviceIntro",
    "deviceSignInNote",
    "deviceFallbackToggle",
    "deviceFallbackLabel",
    "deviceFallbackPlaceholder",
    "deviceFallbackHelp",
    "deviceFallbackButton",
    "deviceFallbackBusy",
    "deviceTryAgain",
    "deviceStarting",
    "deviceWaiting",
    "deviceCheckCode",
    "deviceOpened",
    "deviceReopen",
    "deviceCancel",
    "deviceTrouble",
    "deviceBlocked",
    "deviceLinkLabel",
    "deviceFlash",
    "deviceSavedIn",
    "deviceEngine",
    "deviceUploaded",
    "deviceAddonSeen",
    "deviceForget",
    "deviceForgetTitle",
    "deviceForgetBody",
    "deviceForgetYes",
    "deviceForgetNo",
    "deviceForgottenRemoved",
    "deviceForgottenLocal",
    "deviceForgottenLink",
    "deviceForgottenLocalEnd",
    "deviceForgetting",
    "settingsVisibility",
    "settingsVisibilityOptionsPublic",
    "settingsVisibilityOptionsUnlisted",
    "settingsVisibilityOptionsPrivate",
    "settingsVisibilityOptionsGuild",
    "settingsVisibilityHelpPublic",
    "settingsVisibilityHelpUnlisted",
    "settingsVisibilityHelpPrivate",
    "settingsVisibilityHelpGuild",
    "settingsVisibilitySavedPublic",
    "settingsVisibilitySavedUnlisted",
    "settingsVisibilitySavedPrivate",
    "settingsVisibilitySavedGuild",
    "settingsFolders",
    "settingsFoundAutomatically",
    "settingsRemove",
    "settingsRemoving",
    "settingsAddFolder",
    "settingsAdding",
    "settingsFolderAdded",
    "settingsFolderAddedPending",
    "settingsFolderRemoved",
    "settingsNoFolders",
    "settingsCharacter",
    "settingsCharacterAuto",
    "settingsCharacterHelp",
    "settingsCharactersLeftOut",
    "settingsKeepAddon",
    "settingsKeepAddonHelp",
    "settingsSavedKeepOn",
    "settingsSavedKeepOff",
    "settingsSave",
    "settingsNoChanges",
    "settingsUnsaved",
    "settingsSaving",
    "settingsSaved",
    "settingsRulesetsNormal",
    "settingsRulesetsPvp",
    "settingsRulesetsRp",
    "settingsRulesetsHardcore",
    "installMoveTitle",
    "installMoveLede",
    "installMoveToggle",
    "installMoveAction",
    "installMoveBusy",
    "installMoveFailed",
    "installSetupTitle",
    "installSetupLede",
    "installSetupTitleUpgrade",
    "installSetupLedeUpgrade",
    "installSetupToggle",
    "installSetupAction",
    "installSetupActionUpgrade",
    "installSetupBusy",
    "installSetupBusyUpgrade",
    "installSetupDone",
    "installSetupDoneUpgrade",
    "installSetupFailed",
    "installUninstallTitle",
    "installUninstallLede",
    "installUninstallToggle",
    "installUninstallAction",
    "installUninstallBusy",
    "installUninstallFailed",
    "installUninstallDone",
    "installStepsStop",
    "installStepsCopy",
    "installStepsShortcut",
    "installStepsRegister",
    "installStepsStart",
    "installStepsRemove",
    "footerVersion",
    "statusFigFightsOne",
    "statusFigFightsOther",
    "statusHeldFight",
    "statusHeldRawLog",
    "statusHeldTimes",
    "statusHeld",
    "statusLogWritten",
    "statusUploadingFights",
    "statusLastSyncSent",
    "statusCreditCredited",
    "statusChecked",
    "deviceSignedOutBar",
    "deviceSignedOutBarAs",
    "deviceCountdown",
    "deviceConnected",
    "deviceConnectedAs",
    "deviceUploadedValue",
    "reportsBand",
    "settingsCharacterAutoNow",
    "settingsSavedVisibility",
    "addonLastSynced",
    "addonNeverSynced",
    "addonNeverSyncedHelp",
    "addonNoCharacterYetHelp",
    "addonStaleHelp",
    "addonSimQueued",
    "addonSimNeedsPremium",
    "addonSimDuplicate",
    "addonSimInvalid",
    "addonNoCharactersSent",
    "addonSiteRefused",
    "addonNotFound",
    "addonInstall",
    "addonFileSkipped",
    "versionAddon",
    "versionData",
    "versionUpToDate",
    "versionTakesEffect",
    "versionInstallsWhenClosed",
    "versionInstalled",
    "versionReady",
    "headlineConnectingTitle",
    "headlineConnectingSub",
    "headlineConnectingButton",
    "headlineNotConnectedTitle",
    "headlineNotConnectedSub",
    "headlineSignedOutTitle",
    "headlineSignedOutSub",
    "headlineNoFolderTitle",
    "headlineNoFolderSub",
    "headlineNoFolderButton",
    "headlineAdvancedOffTitle",
    "headlineAdvancedOffSub",
    "headlineAdvancedHow",
    "headlineReadyTitle",
    "headlineReadySub",
    "headlineLoggingTitle",
    "headlineLoggingHeld",
    "headlineLoggingNotCredited",
    "headlineLoggingSub",
    "headlineLoggingSubNotMatched",
    "headlineLoggingSubNoName",
    "headlineLoggingAs",
    "headlineBehindTitle",
    "headlineBehindOffline",
    "headlineBehindOfflineSub",
    "headlineBehindServer",
    "headlineBehindServerSub",
    "headlineBehindDiskFull",
    "headlineBehindDiskFullSub",
    "headlineBehindLog",
    "headlineBehindLogSub",
    "headlineBehindQueue",
    "headlineBehindQueueSub",
    "headlineSignedOutSince",
    "connectDenied",
    "connectExpired",
    "failureBadCode",
    "failureEmptyCode",
    "failureOffline",
    "failureServer",
    "failureSave",
    "failureNotWoW",
    "failureKnownFolder",
    "failureNoPicker",
    "failureNoDialogProgram",
    "failureNoCharacter",
    "failureSettings",
    "failureConnected",
    "failureNoConnect",
    "failureBadURL",
    "failureNoBrowser",
    "failureBadRequest",
    "failureNotAdded",
    "failureNotPaired",
    "failureInternal",
    "failureGameRunning",
    "failureAddonDownload",
    "failureAddonInstall",
    "deviceDefaultName",
    "pickerTitle",
    "folderPick",
    "folderThatIs",
    "folderNoWTF",
    "folderUnusableGone",
    "folderUnusableUnreadable",
    "folderUnusableNoWTF",
    "folderUnusableNoInstall",
    "flavorAnniversary",
    "flavorClassicEra",
    "flavorForever",
    "flavorClassicBeta",
    "flavorRetail",
    "secretFile",
    "secretWindows",
    "secretMac",
    "secretLinux",
    "secretUnavailable",
    "secretWindowsNote",
    "boxSettings",
    "boxDataFolder",
    "boxNoFolders",
    "boxNotReached",
    "boxOther",
    "boxSetup",
    "boxUninstall",
    "boxWhyNoBrowser",
    "boxWhyNoFolders",
    "boxWhyOther",
};

// The order is pinned as well as the content: a key added, removed or moved in the table needs the
// same edit in kKeys.
TEST(CopyTextTest, HoldsEveryKeyInOrder) {
  std::vector<std::string_view> keys = Keys();
  // This is an ASSERT because the loop below indexes kKeys by positions in `keys`; a longer table
  // would read past the array's end.
  ASSERT_EQ(keys.size(), std::size(kKeys));
  // A mismatch doesn't stop the loop, so two swapped keys show up as two failures, each with its
  // index.
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(keys[i], kKeys[i]) << "at " << i;
}

// Finds the plural forms by their empty Text. A plain text left blank in the table would land in
// the same list and fail the comparison, so one check covers both halves of the test's name.
TEST(CopyTextTest, EveryTextIsNonEmptyAndOnlyFourArePlurals) {
  std::vector<std::string_view> plurals;
  for (std::string_view key : Keys()) {
    if (Text(key).empty()) plurals.push_back(key);
  }
  // Vector equality is ordered, so the four keys also have to stand in the table in this sequence.
  EXPECT_EQ(plurals, (std::vector<std::string_view>{"countFights", "countReports",
                                                    "countCharacters", "statusHeldTimes"}));
}

// The rows reach the three outcomes of Plural: the one-text, the other-text and the empty string.
// The choice doesn't go by size, so 0 and -1 both take the other-text, and -1 gives "-1
// characters". "title" exists but is a plain text, and "noSuchKey" isn't in the table; both end at
// the same early return.
TEST(CopyTextTest, PluralForms) {
  struct Row {
    std::string_view key;
    int64_t n;
    std::string_view want;
  } rows[] = {
      {"countFights", 0, "0 fights"},
      {"countFights", 1, "1 fight"},
      {"countFights", 12, "12 fights"},
      {"countReports", 1, "1 report"},
      {"countReports", 2, "2 reports"},
      {"countCharacters", 1, "1 character"},
      {"countCharacters", -1, "-1 characters"},
      {"statusHeldTimes", 1, "1 time"},
      {"statusHeldTimes", 3, "3 times"},
      {"title", 1, ""},
      {"noSuchKey", 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(Plural(row.key, row.n), row.want);
  }
}

// Compares whole texts, so the host has to stand in the right place with the right punctuation
// around it, not merely appear.
TEST(CopyTextTest, SiteHostIsBakedIntoItsSixTexts) {
  EXPECT_EQ(Text("footerSite"), "quorvane.com");
  EXPECT_EQ(Text("deviceIntro"),
            "Sign in on quorvane.com so the companion can upload your fights and keep the addon up "
            "to date.");
  EXPECT_EQ(Text("deviceFallbackHelp"), "On quorvane.com open Logs and press Pair a device.");
  // The leading blank belongs to the text; a generator that trimmed its values would fail here.
  EXPECT_EQ(Text("deviceForgottenLocalEnd"), " on quorvane.com.");
  EXPECT_EQ(Text("installUninstallLede"), "Your reports on quorvane.com stay.");
  EXPECT_EQ(Text("failureOffline"),
            "Could not reach quorvane.com. Check your connection and try again.");
  // Looks for an unreplaced marker in the text of each key, which also covers texts not spelled
  // out above.
  for (std::string_view key : Keys()) {
    EXPECT_EQ(Text(key).find("@SITE_HOST@"), std::string_view::npos) << key;
  }
}

// Walks the rows that FaultTable returns and looks each code up again through FaultSentence, so
// the data and the lookup are checked against each other.
TEST(CopyTextTest, FaultTable) {
  std::span<const FaultRow> rows = FaultTable();
  // The number is fixed, so adding a failure code to the table means raising it here.
  ASSERT_EQ(rows.size(), 21u);
  std::set<std::string_view> codes;
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.Code);
    // insert gives false in `second` for a code already in the set. FaultSentence stops at the
    // first match, so a repeated code would leave its later row unreachable.
    EXPECT_TRUE(codes.insert(row.Code).second);
    // A key that the text table doesn't hold gives an empty view, so this catches a mistyped key
    // in a row.
    EXPECT_FALSE(Text(row.Key).empty());
    EXPECT_EQ(FaultSentence(row.Code), Text(row.Key));
  }
  EXPECT_EQ(FaultSentence("bad_code"),
            "That code is not valid. A code works once and expires after 10 minutes. Get a new one "
            "on the site.");
  // A code outside the table falls back to the "internal" sentence. It is spelled out here, so the
  // words are checked as well as the fallback.
  EXPECT_EQ(FaultSentence("no_such_code"),
            "The companion hit a problem. Details are in logs/companion.log.");
  // The empty code matches no row, while "internal" is a real row, so the two sides reach the same
  // text by different paths.
  EXPECT_EQ(FaultSentence(""), FaultSentence("internal"));
}

// The last two checks matter to AddonLine: an empty result is its signal to leave out both the
// separator and the sim text.
TEST(CopyTextTest, SimRequestTexts) {
  EXPECT_EQ(SimRequestText("queued"), "Sim queued");
  EXPECT_EQ(SimRequestText("needs_premium"), "Sim needs premium");
  EXPECT_EQ(SimRequestText("duplicate"), "Sim already running");
  EXPECT_EQ(SimRequestText("invalid"), "Sim request invalid");
  EXPECT_EQ(SimRequestText("done"), "");
  EXPECT_EQ(SimRequestText(""), "");
}

// Tests Since on both sides of each limit: 59 and 60 seconds, 59:59 minutes and 1 hour, 23:59
// hours and 1 day, 29 days 23 hours and 30 days. Between limits the value is cut, not rounded: 59
// min 59 s is 3599 s, and 3599 / 60 gives 59.
TEST(CopyTextTest, SinceSteps) {
  // The last argument is the UTC offset in minutes, so this is 12:00 at +01:00, which is 11:00
  // UTC.
  Time now = Time::FromCivil(2026, 3, 5, 12, 0, 0, 0, 60);
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // Thirty days back from 5 March 2026 is 3 February: five days lead to 28 February, the month's
  // last day, and 25 more to the 3rd. The negative row puts `then` five minutes after `now`; its
  // age of -300 seconds is clamped to 0.
  struct Row {
    base::Duration back;
    std::string_view want;
  } rows[] = {
      {seconds(0), "just now"},   {seconds(59), "just now"},
      {seconds(60), "1 min ago"}, {minutes(59) + seconds(59), "59 min ago"},
      {hours(1), "1 h ago"},      {hours(23) + minutes(59), "23 h ago"},
      {hours(24), "1 d ago"},     {hours(29 * 24 + 23), "29 d ago"},
      {hours(30 * 24), "3 Feb"},  {-minutes(5), "just now"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    // Adding the negated duration steps back in time, so a positive `back` lies in the past.
    EXPECT_EQ(Since(now.Add(-row.back), now), row.want);
  }
  // The date is the UTC date of `then`: 00:30 at +01:00 is the day before.
  Time early = Time::FromCivil(2026, 1, 10, 0, 30, 0, 0, 60);
  // In UTC `early` is 9 January, 23:30. That is about 54 days before `now`, past the 30-day limit,
  // so the date form applies.
  EXPECT_EQ(Since(early, now), "9 Jan");
}

TEST(CopyTextTest, AddonLineAndStaleness) {
  Time now = Time::FromCivil(2026, 3, 5, 12, 0, 0, 0);
  Time seen = now.Add(-std::chrono::minutes(5));
  // A zero `seen` wins over the state: "queued" adds nothing when there has been no sync.
  EXPECT_EQ(AddonLine(Time(), "queued", now), "Not synced yet");
  EXPECT_EQ(AddonLine(seen, "queued", now), "Last synced 5 min ago · Sim queued");
  // An unknown state and an empty one both leave the bare age, with no separator after it.
  EXPECT_EQ(AddonLine(seen, "done", now), "Last synced 5 min ago");
  EXPECT_EQ(AddonLine(seen, "", now), "Last synced 5 min ago");

  Time day = now.Add(-std::chrono::hours(24));
  // A zero time returns early as not stale, before any age is computed.
  EXPECT_FALSE(AddonStale(Time(), now));
  // `day` is exactly 24 hours old, which isn't stale because the comparison is strict. One
  // nanosecond more tips it over, so the check works on the full duration and not on whole hours
  // or seconds.
  EXPECT_FALSE(AddonStale(day, now));
  EXPECT_TRUE(AddonStale(day.Add(-std::chrono::nanoseconds(1)), now));
}

// The rows put separators at the start, middle and end. In "a--b c " the second hyphen and the end
// of the string each close an empty piece, which is dropped, so a, b and c remain. A name made
// only of blanks has no pieces and gives an empty string, without a stray blank.
TEST(CopyTextTest, SpacedName) {
  struct Row {
    std::string_view in, want;
  } rows[] = {
      {"Thrall", "Thrall"}, {"", ""},     {"Mal-Ganis", "Mal Ganis"},
      {"a--b c ", "a b c"}, {"-x-", "x"}, {"  ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(SpacedName(row.in), row.want);
  }
}

// Checks finished sentences, so the templates, the filled values and the joint text are tested
// together.
TEST(CopyTextTest, Builders) {
  EXPECT_EQ(CopyLoggingSubAs("Anna-Lena"),
            "Uploading your fights as they end · logging as Anna Lena");
  // Only {reason} is replaced, so braces inside the value itself come out unchanged.
  EXPECT_EQ(CopySiteRefused("too many {characters}"),
            "The site refused the last character list: too many {characters}");
  EXPECT_EQ(CopyVersionLine("Addon", "2.0.16", "ready"),
            "Addon 2.0.16 ready · installs when the game closes");
  EXPECT_EQ(CopyVersionLine("Addon", "2.0.16", "installed"),
            "Addon 2.0.16 installed · takes effect at your next login");
  // "current" has no branch of its own in CopyVersionLine; a state other than "ready" and
  // "installed" gets this ending.
  EXPECT_EQ(CopyVersionLine("Data", "2026.11.09", "current"), "Data 2026.11.09 · up to date");
  // A folder name goes in as given; unlike a character name it doesn't pass through SpacedName.
  EXPECT_EQ(CopyAddonNotFound("WoW Forever"), "Addon not found in WoW Forever");
  EXPECT_EQ(CopyInstallAddon("WoW Forever"), "Install the addon into WoW Forever");
}

// The keys the program reads by name outside the builders above.
TEST(CopyTextTest, ProgramKeysExist) {
  constexpr std::string_view kProgramKeys[] = {
      "title",
      "joint",
      "signIn",
      "reportsOpen",
      "trayNotice",
      "versionUpToDate",
      "failureEmptyCode",
      "trayTooltip",
      "trayOpen",
      "trayOpenTip",
      "trayReportsTip",
      "trayQuit",
      "trayQuitTip",
      "addonNeverSyncedHelp",
      "addonNoCharacterYetHelp",
      "addonStaleHelp",
      "addonNoCharactersSent",
      "versionAddon",
      "versionData",
      "headlineConnectingTitle",
      "headlineConnectingSub",
      "headlineConnectingButton",
      "headlineNotConnectedTitle",
      "headlineNotConnectedSub",
      "headlineSignedOutTitle",
      "headlineSignedOutSub",
      "headlineNoFolderTitle",
      "headlineNoFolderSub",
      "headlineNoFolderButton",
      "headlineAdvancedOffTitle",
      "headlineAdvancedOffSub",
      "headlineAdvancedHow",
      "headlineReadyTitle",
      "headlineReadySub",
      "headlineLoggingTitle",
      "headlineLoggingHeld",
      "headlineLoggingNotCredited",
      "headlineLoggingSubNotMatched",
      "headlineLoggingSubNoName",
      "connectDenied",
      "connectExpired",
      "deviceDefaultName",
      "pickerTitle",
      "folderPick",
      "folderThatIs",
      "folderNoWTF",
      "folderNoWTF",
      "folderUnusableGone",
      "folderUnusableUnreadable",
      "folderUnusableNoWTF",
      "folderUnusableNoInstall",
      "flavorAnniversary",
      "flavorClassicEra",
      "flavorForever",
      "flavorClassicBeta",
      "flavorRetail",
      "secretFile",
      "secretWindows",
      "secretMac",
      "secretLinux",
      "secretUnavailable",
      "secretWindowsNote",
  };
  // Text is empty for a missing key and for a plural form alike, so a key listed here has to exist
  // as a plain text. Its wording isn't checked, so these texts can be reworded without touching
  // this test.
  for (std::string_view key : kProgramKeys) EXPECT_FALSE(Text(key).empty()) << key;
}

}  // namespace
}  // namespace qv::copytext
