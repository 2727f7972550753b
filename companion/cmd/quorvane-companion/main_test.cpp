// The built program, run as a user would run it, with a data folder of the
// test's own (QV_COMPANION_HOME).
#include <gtest/gtest.h>
#ifdef _WIN32
#include "companion/platform/win32/win32.h"
#include "testing/hostrun/hostrun.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/testkit/testkit.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

constexpr std::chrono::seconds kPatience(20);

// The line end of the program's own output: standard output and error
// are text streams, which end a line with "\r\n" on Windows.
#ifdef _WIN32
constexpr std::string_view kEol = "\r\n";
#else
constexpr std::string_view kEol = "\n";
#endif

// The given variables replace inherited ones of the same name.
std::vector<std::string> withEnv(const std::vector<std::string>& inherited,
                                 const std::vector<std::string>& env) {
  auto named = [&](std::string_view entry) {
    for (const auto& e : env) {
      if (entry.substr(0, entry.find('=') + 1) == e.substr(0, e.find('=') + 1)) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (const auto& e : inherited) {
    if (!named(e)) out.push_back(e);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

#ifdef _WIN32
namespace win32 = qv::platform::win32;

// One run of the program with its output in files. On Windows it runs in a
// process group of its own, so that a Ctrl-Break reaches it alone. Wine
// delivers no console control event that another process generates (the
// call fails), but turns a SIGINT of the host into a Ctrl-C, which a new
// process group would ignore: there the program shares the test's group,
// and Stop interrupts its host process.
class Process {
 public:
  Process(const std::string& exe, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const fs::path& dir, int n) {
    out_ = dir / ("out" + std::to_string(n));
    err_ = dir / ("err" + std::to_string(n));
    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
    auto create = [&](const fs::path& p) {
      return win32::Handle(CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    win32::Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
    win32::Handle out = create(out_), err = create(err_);
    std::vector<std::string> inherited;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
        if (*e != L'=') inherited.push_back(win32::Narrow(e));  // not the drives' folders
      }
      FreeEnvironmentStringsW(block);
    }
    std::wstring block;
    for (const auto& e : withEnv(inherited, env)) block += win32::Widen(e) + L'\0';
    block += L'\0';
    std::wstring line = win32::CommandLine(exe, args);
    line_ = win32::Narrow(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    DWORD group = qv::hostrun::UnderWine() ? 0 : CREATE_NEW_PROCESS_GROUP;
    BOOL ok = CreateProcessW(win32::Widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE,
                             group | CREATE_UNICODE_ENVIRONMENT, block.data(),
                             dir.wstring().c_str(), &si, &pi);
    EXPECT_TRUE(ok) << "start " << exe << ": " << GetLastError();
    if (ok) {
      CloseHandle(pi.hThread);
      proc_ = win32::Handle(pi.hProcess);
      pid_ = pi.dwProcessId;
    }
  }
  ~Process() {
    if (proc_.get() != nullptr && status_ < 0) {
      TerminateProcess(proc_.get(), 137);
      Wait();
    }
  }
  int Wait() {
    if (status_ >= 0 || proc_.get() == nullptr) return status_;
    if (WaitForSingleObject(proc_.get(), 60'000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the program did not end";
      TerminateProcess(proc_.get(), 137);
      WaitForSingleObject(proc_.get(), INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(proc_.get(), &code);
    status_ = static_cast<int>(code);
    return status_;
  }
  bool Exited() {
    if (status_ >= 0) return true;
    if (proc_.get() == nullptr || WaitForSingleObject(proc_.get(), 0) != WAIT_OBJECT_0) {
      return proc_.get() == nullptr;
    }
    Wait();
    return true;
  }
  // What ends a console program on Windows: Ctrl-Break to its process group
  // (under Wine, Ctrl-C through the host; its command line, which holds the
  // test's own folder, names the one process).
  void Stop() {
    if (!qv::hostrun::UnderWine()) {
      EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_)) << GetLastError();
      return;
    }
    const std::string find =
        "n=0; for p in /proc/[0-9]*; do"
        " c=$(tr '\\0' ' ' 2>/dev/null <\"$p/cmdline\") || continue;"
        " case \"$c\" in \"$1\"*) kill -INT \"${p#/proc/}\" && n=$((n+1));; esac;"
        " done; echo $n";
    auto r = qv::hostrun::Run({"/bin/sh", "-c", find, "sh", line_});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Output, "1\n") << "processes interrupted, for " << line_;
  }
  std::string Out() const { return slurp(out_); }
  std::string Err() const { return slurp(err_); }

 private:
  win32::Handle proc_;
  DWORD pid_ = 0;
  std::string line_;  // its command line
  int status_ = -1;
  fs::path out_, err_;
};
#else
// One run of the program with its output in files.
class Process {
 public:
  Process(const std::string& exe, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const fs::path& dir, int n) {
    out_ = dir / ("out" + std::to_string(n));
    err_ = dir / ("err" + std::to_string(n));
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> inherited;
    for (char** e = environ; *e != nullptr; ++e) inherited.emplace_back(*e);
    std::vector<std::string> envs = withEnv(inherited, env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program blocks its stop signals itself; the child starts with none blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Process() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  int Wait() {
    if (status_ >= 0) return status_;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  bool Exited() {
    if (status_ >= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  // What the system sends a program it stops.
  void Stop() { ::kill(pid_, SIGTERM); }
  std::string Out() const { return slurp(out_); }
  std::string Err() const { return slurp(err_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  fs::path out_, err_;
};
#endif

// The address of a "Companion UI: <url>" line of `out`, when it has the
// form http://127.0.0.1:<port>/<32-character token>/; else empty.
std::string uiAddress(const std::string& out) {
  const std::string tag = "Companion UI: ";
  size_t at = out.find(tag);
  if (at == std::string::npos) return {};
  size_t end = out.find('\n', at);
  if (end == std::string::npos) return {};
  std::string url = out.substr(at + tag.size(), end - at - tag.size());
  if (url.ends_with('\r')) url.pop_back();  // a text stream's line end on Windows
  const std::string host = "http://127.0.0.1:";
  if (url.rfind(host, 0) != 0) return {};
  size_t slash = url.find('/', host.size());
  if (slash == std::string::npos || slash == host.size()) return {};
  for (size_t i = host.size(); i < slash; ++i)
    if (url[i] < '0' || url[i] > '9') return {};
  std::string token = url.substr(slash + 1);
  if (token.size() != 33 || token.back() != '/') return {};
  for (size_t i = 0; i < 32; ++i) {
    char c = token[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return {};
  }
  return url;
}

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = qv::testing::MakeTestDir("qv-main-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
    home_ = dir_ / "home";
    fs::create_directories(dir_ / "bin");
#ifdef _WIN32
    // The program starts the system's opener by its full path under
    // SystemRoot, which names a folder of the test's own holding a
    // recording opener (the real one would start a browser). A
    // rundll32.exe beside the program, which a bare name would find first,
    // must never run.
    exe_ = (dir_ / "bin" / "quorvane-companion.exe").string();
    fs::copy_file(QV_COMPANION_EXE, exe_);
    fs::create_directories(dir_ / "root" / "System32");
    fs::copy_file(QV_OPEN_RECORDER_EXE, dir_ / "root" / "System32" / "rundll32.exe");
    fs::copy_file(QV_OPEN_RECORDER_EXE, dir_ / "bin" / "rundll32.exe");
    env_ = {"QV_COMPANION_HOME=" + home_.string(), "SystemRoot=" + (dir_ / "root").string(),
            "QV_TEST_OPENED=" + (dir_ / "opened").string()};
#else
    // The program's PATH is a folder of the test's own, holding a recording
    // opener (the real one would start a browser) and no folder dialog: the
    // machine's programs never reach the program under test.
    exe_ = QV_COMPANION_EXE;
    std::ofstream(dir_ / "bin" / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> " << (dir_ / "opened").string() << "\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    env_ = {"QV_COMPANION_HOME=" + home_.string(), "PATH=" + (dir_ / "bin").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "HOME=" + dir_.string()};
#endif
  }
  void TearDown() override {
    if (!dir_.empty()) qv::testing::RemoveTestDir(dir_.string());
  }
  std::unique_ptr<Process> start(const std::vector<std::string>& args) {
    return std::make_unique<Process>(exe_, args, env_, dir_, n_++);
  }
  // Starts the program headless; `url` gets its page's address, empty
  // (with a failure) when none came.
  std::unique_ptr<Process> startHeadless(std::string* url) {
    auto p = start({"-headless"});
    EXPECT_TRUE(qv::testing::WaitFor([&] { return !uiAddress(p->Out()).empty() || p->Exited(); },
                                     kPatience))
        << p->Err();
    *url = uiAddress(p->Out());
    EXPECT_FALSE(url->empty()) << p->Out() << p->Err();
    return p;
  }
  fs::path dir_, home_;
  std::string exe_;
  std::vector<std::string> env_;
  int n_ = 0;
};

TEST_F(CompanionTest, VersionWinsAndCreatesNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"},
                                               {"-headless", "-version"},
                                               {"-version", "-uninstall"}}) {
    auto p = start(args);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(p->Out(), "0.2.66" + std::string(kEol));
    EXPECT_EQ(p->Err(), "");
  }
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(CompanionTest, ABadFlagPrintsTheUsageAndEndsWithStatusOne) {
  auto p = start({"-nope"});
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Out().find("Usage of quorvane-companion:"), std::string::npos) << p->Out();
  EXPECT_NE(p->Out().find("-headless"), std::string::npos);
  EXPECT_EQ(p->Err(),
            "quorvane-companion: flag provided but not defined: -nope" + std::string(kEol));
  auto help = start({"-help"});
  EXPECT_EQ(help->Wait(), 1);
  EXPECT_EQ(help->Err(), "quorvane-companion: flag: help requested" + std::string(kEol));
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(CompanionTest, ADamagedSettingsFileStopsTheStartUpAndSaysWhyInTheLog) {
  fs::create_directories(home_);
  std::ofstream(home_ / "config.json") << "{\"api_base_url\": ";
  auto p = start({"-headless"});
  EXPECT_EQ(p->Wait(), 1);
  // Standard error ends with the plain line, then what to do, in the words
  // of the message box that a windowed run on Windows shows; the log's
  // records come before them.
  const std::string err = p->Err();
  const std::string prefix = "\nquorvane-companion: ";
  size_t at = err.rfind(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  size_t end = err.find(kEol, at + prefix.size());
  ASSERT_NE(end, std::string::npos) << err;
  std::string why = err.substr(at + prefix.size(), end - at - prefix.size());
  EXPECT_NE(why.find("config.json"), std::string::npos) << why;
  const std::string advice = err.substr(end + kEol.size());
  EXPECT_TRUE(advice.starts_with("Quorvane could not read its settings file ")) << err;
  EXPECT_NE(advice.find("config.json, so it did not start."), std::string::npos) << err;
  ASSERT_NE(advice.find(" The file was kept"), std::string::npos) << err;
  EXPECT_EQ(advice.substr(advice.find(" The file was kept")),
            " The file was kept as it is: rename or delete it, then start Quorvane again." +
                std::string(kEol))
      << err;
  // The log holds the same reason (no console shows standard error on
  // Windows), after "launching"; the damaged file is left as it was.
  std::string log = slurp(home_ / "logs" / "companion.log");
  size_t launching = log.find("\"msg\":\"launching\"");
  size_t failed = log.find("\"level\":\"ERROR\",\"msg\":\"the companion could not start\"");
  ASSERT_NE(launching, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(launching, failed);
  // (From the file's name on: the log's JSON doubles a Windows path's backslashes.)
  const std::string cause = why.substr(why.find("config.json"));
  EXPECT_NE(log.find(cause.substr(0, cause.find('"')), failed), std::string::npos) << log;
  EXPECT_EQ(slurp(home_ / "config.json"), "{\"api_base_url\": ");
  EXPECT_FALSE(fs::exists(home_ / "ui-url"));
}

TEST_F(CompanionTest, HeadlessRunPublishesItsAddressAndEndsOnASignal) {
  std::string url;
  auto first = startHeadless(&url);
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(slurp(home_ / "ui-url"), url + "\n");
  EXPECT_TRUE(fs::exists(home_ / "companion.lock"));
  EXPECT_TRUE(qv::testing::WaitFor([&] { return fs::exists(home_ / "last-version"); }, kPatience));

  first->Stop();
  EXPECT_EQ(first->Wait(), 1);
  EXPECT_NE(first->Err().find("quorvane-companion: context canceled" + std::string(kEol)),
            std::string::npos)
      << first->Err();
  EXPECT_FALSE(fs::exists(home_ / "ui-url"));
  EXPECT_TRUE(fs::exists(home_ / "companion.lock"));
  EXPECT_NE(slurp(home_ / "logs" / "companion.log").find("\"the companion is running\""),
            std::string::npos);
}

TEST_F(CompanionTest, ASecondLaunchOpensTheRunningOnesPage) {
#ifdef _WIN32
  // The program starts the system's opener by its path under SystemRoot;
  // Wine sets SystemRoot afresh in every process it starts, so no
  // recording opener can stand in for it here, and the real one would open
  // a browser. testing/winlife checks the hand-off under Wine through the
  // browser of its own prefix.
  if (qv::hostrun::UnderWine()) GTEST_SKIP() << "Wine resets SystemRoot in the processes it starts";
#endif
  std::string url;
  auto first = startHeadless(&url);
  ASSERT_FALSE(url.empty());
  auto second = start({});
  EXPECT_EQ(second->Wait(), 0) << second->Err();
  EXPECT_TRUE(qv::testing::WaitFor([&] { return fs::exists(dir_ / "opened"); }, kPatience));
  EXPECT_EQ(slurp(dir_ / "opened"), url + "\n");
#ifdef _WIN32
  EXPECT_TRUE(fs::exists(dir_ / "root" / "System32" / "rundll32.exe.ran"));
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "rundll32.exe.ran"));
#endif
  EXPECT_EQ(slurp(home_ / "ui-url"), url + "\n");  // the first one's, untouched
  first->Stop();
  EXPECT_EQ(first->Wait(), 1);
}

#ifndef _WIN32
// FIFOs planted where the program keeps the running version and its page's
// address: the first once held the start for ever, before the address was
// published, so that a second launch found none. Neither holds the start
// now, and a second launch opens the page.
TEST_F(CompanionTest, FifosInTheDataFolderHoldNeitherTheStartNorASecondLaunch) {
  fs::create_directories(home_);
  for (const char* name : {"last-version", "ui-url"}) {
    ASSERT_EQ(mkfifo((home_ / name).c_str(), 0600), 0) << name;
  }
  std::string url;
  auto first = startHeadless(&url);
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(slurp(home_ / "ui-url"), url + "\n");
  auto second = start({});
  EXPECT_EQ(second->Wait(), 0) << second->Err();
  EXPECT_TRUE(qv::testing::WaitFor([&] { return fs::exists(dir_ / "opened"); }, kPatience));
  EXPECT_EQ(slurp(dir_ / "opened"), url + "\n");
  first->Stop();
  EXPECT_EQ(first->Wait(), 1);
  const std::string log = slurp(home_ / "logs" / "companion.log");
  EXPECT_NE(log.find("could not record the running version"), std::string::npos) << log;
  EXPECT_NE(log.find("last-version: not a regular file"), std::string::npos) << log;
}
#endif

}  // namespace
