/*
 * Runs the process functions against real children, mainly /bin/sh and /bin/sleep, and judges them
 * by exit codes, captured streams or files the children write. Where a child cannot be waited for,
 * the test polls for a bounded time; children made with fork are killed and reaped by the test
 * itself. Files go into fresh temporary folders that are removed at the end. The FindOnPath check
 * changes the PATH of this process and then puts it back, so nothing that depends on PATH may run
 * in another thread meanwhile.
 */
#include "companion/platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::platform {
namespace {

// The same kind of link that ListProcesses reads, so the two paths can be compared as they are.
std::string selfExe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(ListProcessesTest, FindsThisProcessByItsImageName) {
  std::string exe = selfExe();
  std::string name = std::filesystem::path(exe).filename().string();
  // A name taken from comm would be cut to 15 bytes and could not match, so a match proves that
  // the exe link was used.
  ASSERT_GT(name.size(), 15u) << "the name must be longer than comm keeps";

  auto all = ListProcesses();
  ASSERT_TRUE(all) << all.error().Message();
  bool found = false;
  for (const Proc& p : *all)
    if (p.Name == name && p.Path == exe && p.Pid == static_cast<uint32_t>(::getpid())) found = true;
  EXPECT_TRUE(found);

  // A filter that refuses every name must empty the paths only; the processes are still listed.
  auto noPaths = ListProcesses([](std::string_view) { return false; });
  ASSERT_TRUE(noPaths);
  for (const Proc& p : *noPaths) EXPECT_EQ(p.Path, "") << p.Name;
}

// A process whose image is named like Wine's loader and whose first
// argument is a Windows path, as a game client under Wine looks in /proc.
TEST(ListProcessesTest, AProgramUnderWineIsNamedByItsCommandLineWithoutAPath) {
  char tmpl[] = "/tmp/qv-wine-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string loader = dir + "/wine64-preloader";
  // A copy, not a symbolic link: /proc/<pid>/exe shows the resolved file, so a link would appear
  // under the name of its target.
  std::filesystem::copy_file("/bin/sleep", loader);
  std::filesystem::permissions(loader, std::filesystem::perms::owner_all);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The first entry is only the name the program is told it has; sleep takes the "5" as its
    // duration, so the child ends by itself even if the test stops early.
    const char* argv[] = {"C:\\Games\\World of Warcraft\\_forever_\\Wow.exe", "5", nullptr};
    ::execv(loader.c_str(), const_cast<char**>(argv));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  bool found = false;
  // Until execv has run, the child still shows the image of this test, so the list is taken again,
  // up to 100 times 10 ms apart.
  for (int i = 0; i < 100 && !found; ++i) {
    auto all = ListProcesses();
    ASSERT_TRUE(all) << all.error().Message();
    for (const Proc& p : *all)
      if (p.Name == "Wow.exe") {
        found = true;
        EXPECT_EQ(p.Path, "");
      }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}

// Waits for the word "end", which the script writes last, so that a half-written file is not
// returned. Gives up after 200 rounds of 20 ms, about 4 s, with an empty string.
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    std::stringstream buf;
    if (in) buf << in.rdbuf();
    if (buf.str().find("end") != std::string::npos) return buf.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(StartDetachedTest, RunsInItsFolderInANewSessionWithNullStreams) {
  char tmpl[] = "/tmp/qv-process-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string out = dir + "/out.txt";
  // The child writes its folder, whether its session differs from ours and
  // where its standard input points.
  std::string script = "pwd > " + out + "; ps -o sid= -p $$ >> " + out +
                       "; readlink /proc/$$/fd/0 >> " + out + "; echo \"$1\" >> " + out +
                       "; echo end >> " + out;
  // After -c and its script, sh takes the next word as $0; "an argument" therefore arrives as $1.
  ASSERT_FALSE(StartDetached("/bin/sh", {"-c", script, "sh", "an argument"}, dir));
  std::string got = waitForFile(out);
  ASSERT_FALSE(got.empty());
  std::istringstream lines(got);
  std::string cwd, sid, in, arg;
  std::getline(lines, cwd);
  std::getline(lines, sid);
  std::getline(lines, in);
  std::getline(lines, arg);
  // Both sides are resolved, since the shell may print the folder with links already followed.
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir));
  // stol skips the blanks that ps may pad the number with. A different session id shows that the
  // child left this session.
  EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0)));
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(arg, "an argument");
  std::filesystem::remove_all(dir);
}

TEST(StartDetachedTest, AMissingProgramIsAnError) {
  base::Error err = StartDetached("/nonexistent/quorvane-companion", {}, "/");
  ASSERT_TRUE(err);
  // The failed exec happens on the child's side, yet posix_spawn reports it to the caller, so the
  // reason appears here and not as an exit code.
  EXPECT_EQ(err.Message(), "start /nonexistent/quorvane-companion: No such file or directory");
}

TEST(RunHiddenTest, GivesTheExitCodeAndKillEndsAProcess) {
  auto code = RunHidden("/bin/sh", {"-c", "exit 7"});
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 7);
  // The shell kills itself, so there is a signal and no exit status to report.
  auto killed = RunHidden("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed) << killed.error().Message();
  EXPECT_EQ(*killed, 128 + 9);
  EXPECT_TRUE(RunHidden("/nonexistent/program", {}).error());

  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  // KillProcess only sends the signal. The child stays as a zombie until the waitpid below
  // collects it, and only after that does its pid no longer exist for the second KillProcess.
  ASSERT_FALSE(KillProcess(static_cast<uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(KillProcess(static_cast<uint32_t>(child)));  // gone: success
  EXPECT_TRUE(StartHiddenCommandLine("/bin/sh", "sh -c true", "/"));
}

// The shell writes all 300000 bytes of output before the first byte of errors. A reader that
// drained the error stream first would wait forever on a child stuck at a full output pipe.
TEST(RunForOutputTest, GivesTheExitCodeAndBothStreamsWhole) {
  // More than a pipe holds on each stream: neither may stall the other.
  auto ran = RunForOutput("/bin/sh", {"-c",
                                      "head -c 300000 /dev/zero | tr '\\0' o; "
                                      "head -c 200000 /dev/zero | tr '\\0' e >&2; "
                                      "read line; echo \"[$line]\"; exit 3"});
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->ExitCode, 3);
  EXPECT_EQ(ran->Output, std::string(300000, 'o') + "[]\n");  // its input is empty
  EXPECT_EQ(ran->Errors, std::string(200000, 'e'));
  auto killed = RunForOutput("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->ExitCode, 128 + 9);
  auto missing = RunForOutput("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "run /nonexistent/program: No such file or directory");
}

// A program still running at its limit is killed; what it wrote comes back.
// One that ends in time is not marked.
TEST(RunForOutputTest, KillsAProgramPastItsTimeLimit) {
  // exec puts sleep in the place of the shell, so the kill hits the process that is running and
  // leaves no sleep behind.
  auto hung = RunForOutput("/bin/sh", {"-c", "echo started; exec /bin/sleep 60"},
                           std::chrono::milliseconds(200));
  ASSERT_TRUE(hung) << hung.error().Message();
  EXPECT_TRUE(hung->TimedOut);
  EXPECT_EQ(hung->ExitCode, 128 + 9);
  EXPECT_EQ(hung->Output, "started\n");
  // One that closes its streams and runs on is held to the limit too.
  auto quiet = RunForOutput("/bin/sh", {"-c", "exec >&- 2>&-; exec /bin/sleep 60"},
                            std::chrono::milliseconds(200));
  // With both streams closed the reading loop ends at once, so here the limit is kept by the
  // waitpid loop that follows it.
  ASSERT_TRUE(quiet) << quiet.error().Message();
  EXPECT_TRUE(quiet->TimedOut);
  EXPECT_EQ(quiet->ExitCode, 128 + 9);
  // The limit is an upper bound, not a delay: the call returns as soon as the program has ended.
  auto quick = RunForOutput("/bin/sh", {"-c", "echo done"}, std::chrono::seconds(60));
  ASSERT_TRUE(quick) << quick.error().Message();
  EXPECT_FALSE(quick->TimedOut);
  EXPECT_EQ(quick->Output, "done\n");
}

TEST(FindInTest, TheFirstExecutableFileOfThatNameInListOrder) {
  char tmpl[] = "/tmp/qv-path-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  // The mode is set by chmod after the file is written, because the umask would alter a mode given
  // at creation.
  auto make = [&](const std::string& path, unsigned mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  };
  make(root + "/a/tool", 0644);                           // not executable
  std::filesystem::create_directories(root + "/b/tool");  // a folder
  make(root + "/c/tool", 0755);
  make(root + "/d/tool", 0755);
  // Holds a case to pass over at each step: a file without the execute bit, an empty entry, a
  // folder of that name. The tool in /c is then the first match, and the one in /d shows that list
  // order decides.
  const std::string list = root + "/a::" + root + "/b:" + root + "/c:" + root + "/d";
  EXPECT_EQ(FindIn(list, "tool"), root + "/c/tool");
  EXPECT_EQ(SearchIn(list)("tool"), root + "/c/tool");
  EXPECT_EQ(FindIn(list, "other"), "");
  EXPECT_EQ(FindIn(list, "c/tool"), "");  // names only
  EXPECT_EQ(FindIn("", "tool"), "");
  EXPECT_EQ(FindIn(root + "/a", "tool"), "");
  // FindOnPath reads the PATH of the moment.
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", list.c_str(), 1);
  EXPECT_EQ(FindOnPath("tool"), root + "/c/tool");
  ::setenv("PATH", "", 1);
  // An empty PATH is an empty list: the loop in FindIn does not run, and the working folder is not
  // searched instead.
  EXPECT_EQ(FindOnPath("tool"), "");
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qv::platform
