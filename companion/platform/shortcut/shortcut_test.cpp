/*
 * Checks the desktop entry's text, then the file written from it in a fresh folder under /tmp.
 */
#include "companion/platform/shortcut/shortcut.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::platform {
namespace {

TEST(DesktopEntry, QuotesTheProgramSoItStaysOneWordAndNoFieldCode) {
  EXPECT_EQ(DesktopEntry("/home/a/.local/share/Programs/Quorvane/quorvane-companion", "Quorvane"),
            "[Desktop Entry]\nType=Application\nName=Quorvane\n"
            "Exec=\"/home/a/.local/share/Programs/Quorvane/quorvane-companion\"\n"
            "Path=/home/a/.local/share/Programs/Quorvane\nTerminal=false\n");
  std::string odd = DesktopEntry("/home/we \"$x\" `y` 100%\\/q", "Q\nExec=rm");
  // In the file a quote, dollar or backtick follows two backslashes: quoting adds one and the
  // escaping of the value doubles it. A backslash grows to four in the same way, and a percent
  // sign is doubled so that it starts no field code.
  EXPECT_NE(odd.find("Exec=\"/home/we \\\\\"\\\\$x\\\\\" \\\\`y\\\\` 100%%\\\\\\\\/q\"\n"),
            std::string::npos)
      << odd;
  EXPECT_NE(odd.find("Name=Q\\nExec=rm\n"), std::string::npos);  // no second key
}

TEST(CreateShortcut, WritesTheEntryMakingItsFolderAndReplacingAnOldOne) {
  char tmpl[] = "/tmp/qv-shortcut-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string link = dir + "/applications/sub/Quorvane.desktop";
  ASSERT_FALSE(CreateShortcut(link, "/opt/old", "Quorvane"));
  // The second call finds the folder and the link already there.
  ASSERT_FALSE(CreateShortcut(link, "/opt/q/quorvane-companion", "Quorvane"));
  std::ifstream in(link);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), DesktopEntry("/opt/q/quorvane-companion", "Quorvane"));
  EXPECT_FALSE(std::filesystem::exists(link + ".tmp"));
  // A plain file stands where the link's folder would be, so the folder cannot be made.
  std::ofstream(dir + "/file") << "x";
  EXPECT_TRUE(CreateShortcut(dir + "/file/Quorvane.desktop", "/opt/q", "Quorvane"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
