// qv-fake-site: the fake site as a program of its own, for the tests that
// run the whole companion as a user starts it and for trying the companion
// without an account. It listens on 127.0.0.1 and a free port, prints its
// address, and answers lines on standard input (control.cpp lists them):
//
//   qv-fake-site [-limit SECONDS]
//   > site http://127.0.0.1:<port>          (first line of standard output)
//   < code QV-TRY                            (accept QV-TRY as a pairing code)
//   > code QV-TRY accepted
//   < approve                                (approve the waiting browser sign-in)
//   > approved c-1
//   < requests                               (how many requests each route had)
//   > requests {"addons":1,"raw":2,...}
//   < dump <folder>                          (write what the site holds)
//   > dumped
//   < quit                                   (or the end of standard input)
//
// On standard error it says what to put in a companion's config.json to
// use it, and the commands. It ends by itself: at the end of standard
// input (the test that started it is gone) or after the time limit (600 s
// by default, exit status 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "testing/fakesite/fakesite.h"

int main(int argc, char** argv) {
  int limit = 600;
  if (argc == 3 && std::string(argv[1]) == "-limit") {
    limit = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: qv-fake-site [-limit SECONDS]\n");
    return 2;
  }
  std::thread([limit] {
    std::this_thread::sleep_for(std::chrono::seconds(limit));
    std::fprintf(stderr, "qv-fake-site: ran out of its %d s\n", limit);
    std::_Exit(3);
  }).detach();

  qv::fakesite::Server site;
  site.RecordBodies(false);  // the routes keep what they hold; the log need not
  std::printf("site %s\n", site.URL().c_str());
  std::fflush(stdout);
  std::fprintf(stderr,
               "qv-fake-site: to use this site, put these keys in the companion's config.json:\n"
               "  \"api_base_url\": \"%s\", \"site_base_url\": \"%s\"\n"
               "Commands: code WORD (accept WORD as a pairing code), approve (approve the\n"
               "waiting browser sign-in), requests, dump FOLDER, quit. It ends by itself "
               "after %d s.\n",
               site.URL().c_str(), site.URL().c_str(), limit);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    if (line.empty()) continue;
    std::printf("%s\n", qv::fakesite::Control(site, line).c_str());
    std::fflush(stdout);
  }
  return 0;
}
