// The built program, run as a user would run it, with a data folder of the
// test's own (QV_COMPANION_HOME).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

constexpr std::chrono::seconds kPatience(20);

// One run of the program with its output in files.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const fs::path& dir, int n) {
    out_ = dir / ("out" + std::to_string(n));
    err_ = dir / ("err" + std::to_string(n));
    std::string exe = QV_COMPANION_EXE;
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The given variables replace inherited ones of the same name (getenv
    // answers the first entry of a name).
    auto named = [&](std::string_view entry) {
      for (const auto& e : env) {
        if (entry.substr(0, entry.find('=') + 1) == e.substr(0, e.find('=') + 1)) return true;
      }
      return false;
    };
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!named(*e)) envs.emplace_back(*e);
    }
    for (const auto& e : env) envs.push_back(e);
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
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string Out() const { return slurp(out_); }
  std::string Err() const { return slurp(err_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  fs::path out_, err_;
};

// The address of a "Companion UI: <url>" line of `out`, when it has the
// form http://127.0.0.1:<port>/<32-character token>/; else empty.
std::string uiAddress(const std::string& out) {
  const std::string tag = "Companion UI: ";
  size_t at = out.find(tag);
  if (at == std::string::npos) return {};
  size_t end = out.find('\n', at);
  if (end == std::string::npos) return {};
  std::string url = out.substr(at + tag.size(), end - at - tag.size());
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
    char tmpl[] = "/tmp/qv-main-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    home_ = dir_ / "home";
    // The program's PATH is a folder of the test's own, holding a recording
    // opener (the real one would start a browser) and no folder dialog: the
    // machine's programs never reach the program under test.
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> " << (dir_ / "opened").string() << "\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    env_ = {"QV_COMPANION_HOME=" + home_.string(), "PATH=" + (dir_ / "bin").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "HOME=" + dir_.string()};
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<Process> start(const std::vector<std::string>& args) {
    return std::make_unique<Process>(args, env_, dir_, n_++);
  }
  fs::path dir_, home_;
  std::vector<std::string> env_;
  int n_ = 0;
};

TEST_F(CompanionTest, VersionWinsAndCreatesNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"},
                                               {"-headless", "-version"},
                                               {"-version", "-uninstall"}}) {
    auto p = start(args);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(p->Out(), "0.2.66\n");
    EXPECT_EQ(p->Err(), "");
  }
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(CompanionTest, ABadFlagPrintsTheUsageAndEndsWithStatusOne) {
  auto p = start({"-nope"});
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Out().find("Usage of quorvane-companion:"), std::string::npos) << p->Out();
  EXPECT_NE(p->Out().find("-headless"), std::string::npos);
  EXPECT_EQ(p->Err(), "quorvane-companion: flag provided but not defined: -nope\n");
  auto help = start({"-help"});
  EXPECT_EQ(help->Wait(), 1);
  EXPECT_EQ(help->Err(), "quorvane-companion: flag: help requested\n");
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(CompanionTest, ADamagedSettingsFileStopsTheStartUpAndSaysWhyInTheLog) {
  fs::create_directories(home_);
  std::ofstream(home_ / "config.json") << "{\"api_base_url\": ";
  auto p = start({"-headless"});
  EXPECT_EQ(p->Wait(), 1);
  // Standard error ends with the one plain line; the log's records come before it.
  const std::string err = p->Err();
  const std::string prefix = "\nquorvane-companion: ";
  size_t at = err.rfind(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  ASSERT_EQ(err.back(), '\n');
  std::string why = err.substr(at + prefix.size(), err.size() - at - prefix.size() - 1);
  EXPECT_NE(why.find("config.json"), std::string::npos) << why;
  // The log holds the same reason (no console shows standard error on
  // Windows), after "launching"; the damaged file is left as it was.
  std::string log = slurp(home_ / "logs" / "companion.log");
  size_t launching = log.find("\"msg\":\"launching\"");
  size_t failed = log.find("\"level\":\"ERROR\",\"msg\":\"the companion could not start\"");
  ASSERT_NE(launching, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(launching, failed);
  EXPECT_NE(log.find(why.substr(0, why.find('"')), failed), std::string::npos) << log;
  EXPECT_EQ(slurp(home_ / "config.json"), "{\"api_base_url\": ");
  EXPECT_FALSE(fs::exists(home_ / "ui-url"));
}

TEST_F(CompanionTest, HeadlessRunHandsOffASecondLaunchAndEndsOnASignal) {
  auto first = start({"-headless"});
  ASSERT_TRUE(qv::testing::WaitFor(
      [&] { return !uiAddress(first->Out()).empty() || first->Exited(); }, kPatience))
      << first->Err();
  std::string url = uiAddress(first->Out());
  ASSERT_FALSE(url.empty()) << first->Out() << first->Err();
  EXPECT_EQ(slurp(home_ / "ui-url"), url + "\n");
  EXPECT_TRUE(fs::exists(home_ / "companion.lock"));
  EXPECT_TRUE(qv::testing::WaitFor([&] { return fs::exists(home_ / "last-version"); }, kPatience));

  auto second = start({});
  EXPECT_EQ(second->Wait(), 0) << second->Err();
  EXPECT_TRUE(qv::testing::WaitFor([&] { return fs::exists(dir_ / "opened"); }, kPatience));
  EXPECT_EQ(slurp(dir_ / "opened"), url + "\n");
  EXPECT_EQ(slurp(home_ / "ui-url"), url + "\n");  // the first one's, untouched

  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(), 1);
  EXPECT_NE(first->Err().find("quorvane-companion: context canceled\n"), std::string::npos)
      << first->Err();
  EXPECT_FALSE(fs::exists(home_ / "ui-url"));
  EXPECT_TRUE(fs::exists(home_ / "companion.lock"));
  EXPECT_NE(slurp(home_ / "logs" / "companion.log").find("\"the companion is running\""),
            std::string::npos);
}

}  // namespace
