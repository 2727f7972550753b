// The capture path under kills and network faults: a raid night appended to
// a temporary install at accelerated speed, captured by a child process
// (qv-capture-child) that is killed by force (SIGKILL; TerminateProcess on
// Windows) at random moments and started again, uploading to a fake site in
// this process that fails a share of its calls. Test support only.
//
//   capturerig::SoakOptions o{.Child = QV_CAPTURE_CHILD, .Bytes = 20 << 20, .Kills = 5};
//   capturerig::SoakResult r = capturerig::RunSoak(o);
//   EXPECT_TRUE(r.Problems.empty()) << r.Text();
//
// May use: base, client, fakesite, layout, logging, logwriter, pipeline, queue, session, state,
// units, watch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::capturerig {

struct SoakOptions {
  std::string Child;         // the qv-capture-child executable
  uint64_t Seed = 1;         // the log, the kill moments and the faults
  int64_t Bytes = 20 << 20;  // the log's size
  int Segments = 3;          // parts of the log, 40 quiet minutes apart
  int Kills = 5;
  double Faults = 0.3;              // share of the site's answers that fail
  double Speed = 600;               // the children's clock against the machine's
  int64_t AppendBytes = 256 << 10;  // appended every 10 ms
  int FinalSeconds = 180;           // the most the last, unkilled run may take
  bool Keep = false;                // keep the home folder (its path is in Text)
};

struct SoakResult {
  int KillsSurvived = 0;
  int64_t BytesChecked = 0;  // raw bytes the site holds, compared with the log
  int64_t Reports = 0;       // completed reports
  int64_t Abandoned = 0;     // abandoned reports, each logged with its reason
  int64_t Fights = 0;
  int64_t FaultsInjected = 0;
  int64_t RawRequests = 0;
  int64_t RawRepeats = 0;  // chunks sent again (at-least-once)
  double Seconds = 0;
  std::string Home;
  std::vector<std::string> Problems;  // empty when everything held

  std::string Text() const;
};

SoakResult RunSoak(const SoakOptions& o);

}  // namespace qv::capturerig
