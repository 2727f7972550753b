/*
 * Runs the flag parser over tables of argument lists and compares the values, the leftover
 * arguments and the printed text with what each row expects. Every row goes through `parse`, which
 * builds a new set with the same three flags, so no value carries over between rows. One test
 * covers lists that succeed and print nothing; the other covers failures and help requests, which
 * print the usage.
 */
#include "companion/internal/flags/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv::flags {
namespace {

struct Parsed {
  bool headless = false, debug = false;
  std::string eject;
  std::vector<std::string> rest;
  std::string out;
  base::Error err;
};

// The registered pointers lead into `set`, which ends with this function, so the values are copied
// into the result after parsing. On an error they hold whatever was set before it.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out;
  FlagSet set("quorvane-companion", &out);
  bool* headless = set.Bool("headless", false, "run without a tray icon or a window");
  bool* debug = set.Bool("debug", false, "log at debug level");
  std::string* eject = set.String("eject", "", "with -installed: the disk image volume to eject");
  Parsed p;
  p.err = set.Parse(args);
  p.headless = *headless;
  p.debug = *debug;
  p.eject = *eject;
  p.rest = set.Args();
  p.out = out.str();
  return p;
}

TEST(FlagSetTest, AcceptedForms) {
  struct Row {
    std::vector<std::string> args;
    bool headless, debug;
    std::string eject;
    std::vector<std::string> rest;
  } rows[] = {
      {{}, false, false, "", {}},
      {{"-headless"}, true, false, "", {}},
      {{"--headless", "-debug"}, true, true, "", {}},
      {{"-headless=false", "-debug=1"}, false, true, "", {}},
      {{"-eject", "/Volumes/Q"}, false, false, "/Volumes/Q", {}},
      {{"-eject=a=b"}, false, false, "a=b", {}},
      {{"-eject", "-debug"}, false, false, "-debug", {}},  // a text flag takes the next argument
      // Parsing stops at the first non-flag, or after "--".
      {{"-debug", "file", "-headless"}, false, true, "", {"file", "-headless"}},
      {{"--", "-headless"}, false, false, "", {"-headless"}},
      {{"-", "-headless"}, false, false, "", {"-", "-headless"}},
  };
  for (const Row& row : rows) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(testing::PrintToString(row.args));
    Parsed p = parse(row.args);
    ASSERT_FALSE(p.err) << p.err.Message();
    EXPECT_EQ(p.headless, row.headless);
    EXPECT_EQ(p.debug, row.debug);
    EXPECT_EQ(p.eject, row.eject);
    EXPECT_EQ(p.rest, row.rest);
    EXPECT_EQ(p.out, "");
  }
}

TEST(FlagSetTest, ErrorsPrintTheirMessageAndTheUsage) {
  // The flags appear by name (debug, eject, headless), not in the order `parse` registers them. No
  // default is shown, because the switches are false and the text is empty.
  const std::string usage =
      "Usage of quorvane-companion:\n"
      "  -debug\n    \tlog at debug level\n"
      "  -eject string\n    \twith -installed: the disk image volume to eject\n"
      "  -headless\n    \trun without a tray icon or a window\n";
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-eject"}, "flag needs an argument: -eject"},
      {{"-debug=maybe"}, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Parsed p = parse(row.args);
    ASSERT_TRUE(p.err);
    EXPECT_EQ(p.err.Message(), row.message);
    // The message comes first on its own line, then the whole usage.
    EXPECT_EQ(p.out, row.message + "\n" + usage);
  }
  // Help prints the usage alone, without the error's message, and is recognised through `Is`.
  for (const char* help : {"-h", "-help", "--help"}) {
    Parsed p = parse({help});
    EXPECT_TRUE(p.err.Is(ErrHelp));
    EXPECT_EQ(p.err.Message(), "flag: help requested");
    EXPECT_EQ(p.out, usage);
  }
}

}  // namespace
}  // namespace qv::flags
