// Another companion in the Windows tests: a process that takes the instance
// lock of a data folder, says so and then holds it until it is killed.
//
//   qv-lock-holder <home>
//
// Writes "<pid>\n" to <home>/holder-ready once the lock is held ("no\n"
// when it could not be taken, and exits 1).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "companion/internal/instance/instance.h"
#include "companion/platform/process/process.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string home = argv[1];
  auto lock = qv::instance::Acquire(home);
  {
    std::ofstream ready(home + "/holder-ready.tmp", std::ios::binary | std::ios::trunc);
    ready << (lock ? std::to_string(qv::platform::SelfPid()) : std::string("no")) << "\n";
  }
  std::rename((home + "/holder-ready.tmp").c_str(), (home + "/holder-ready").c_str());
  if (!lock) return 1;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
