// A prompt window's stand-in when its page shows in the user's browser:
// the page's bound functions become calls that the page makes to its own
// server, `Eval` becomes scripts the page fetches from there, and `Close`
// ends the page. A page that has stopped asking for a while was closed by
// the user; every request under the token counts as the page's presence,
// whatever its answer (the page asks again after one that failed, at most
// a few seconds later).
//
// The page reaches it under its own address, behind a per-prompt token
// that the browser is given in the address's query ("bridge=<token>"):
//
//   POST /<token>/call/<name>   body: the arguments as a JSON array
//                               → 200, the function's JSON result
//   GET  /<token>/events/<n>    held until more than n scripts wait or
//                               the prompt has ended, at most `Hold`
//                               → 200, {"scripts":<count>,"closed":<bool>}
//   GET  /<token>/script/<i>    → 200, the i-th script (from 0)
//
// Every request under the token must name the page's server as its Host
// (127.0.0.1:<port> or localhost:<port>), carry no Origin but that
// server's, and not come from another site (Sec-Fetch-Site: cross-site);
// else 403 "forbidden\n". An unknown token, path or function is 404 "not
// found\n"; requests outside the token are not its own (nullopt).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "companion/internal/localhttp/localhttp.h"
#include "companion/internal/shell/shell.h"

namespace qv::shell {

class BrowserPrompt : public PromptWindow {
 public:
  struct Timing {
    base::Duration Hold;          // how long an events request waits
    base::Duration Silence;       // no request for this long: the page was closed
    base::Duration FirstContact;  // the page must ask within this long
  };

  // `address`: the page server's "127.0.0.1:<port>".
  BrowserPrompt(std::string address, std::string token, Timing timing);

  // The page functions, by name; set once, before `Answer` is reachable.
  void SetCalls(std::map<std::string, platform::PageCall> calls);

  // The page's request when it is meant for this prompt; nullopt when not.
  std::optional<localhttp::Response> Answer(const localhttp::Request& req);

  // Runs the page's calls on the calling thread (the prompt's thread)
  // until `Close` or the page's silence. Errors: ErrNoWindow wrapped with
  // "the page did not open in the browser" when it never asked within
  // FirstContact.
  base::Error Run();

  void Close() override;
  void Eval(const std::string& script) override;

 private:
  struct Call {
    std::string name, args, result;
    bool done = false;
  };
  std::optional<localhttp::Response> route(const localhttp::Request& req, std::string_view rest);
  localhttp::Response call(const std::string& name, const std::string& args);
  localhttp::Response events(size_t seen);
  void noteSeen();  // REQUIRES: mu_ held

  const std::string address_, local_, token_;
  const Timing timing_;
  std::map<std::string, platform::PageCall> calls_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> scripts_;
  std::deque<std::shared_ptr<Call>> queue_;
  bool closing_ = false;  // Close was called
  bool ended_ = false;    // Run has returned: nothing more is answered
  bool seen_ = false;
  bool closeTaken_ = false;  // the page was told of the close
  std::chrono::steady_clock::time_point lastSeen_;
};

}  // namespace qv::shell
