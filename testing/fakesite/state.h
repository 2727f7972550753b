// The fake site's inner state (internal to fakesite).
//
// May use: no other component.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "testing/fakesite/fakesite.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qv::fakesite {

// A request's route and its unescaped path arguments.
struct Call {
  Route route = Route::kUnknown;
  std::string id;     // connect id or report id
  int64_t index = 0;  // fight index
};

// Which route `method` and the raw `path` name.
Call parseCall(const std::string& method, const std::string& path);

struct Server::State {
  mutable std::mutex mu;
  std::condition_variable wake;  // ends hanging answers
  bool stopping = false;
  int port = 0;
  std::unique_ptr<httplib::Server> http;
  std::thread thread;

  std::string token = Device{}.Token;
  std::map<Route, std::deque<Step>> scripts;
  Faults faults;
  uint64_t faultRng = 0;
  int64_t faultsInjected = 0;
  bool recordBodies = true;
  // How long answers leave their connection open; 0: every answer closes
  // its connection. Read when the listener starts and for every answer.
  std::atomic<int> keepAliveSeconds{0};
  // The next random fault, if this request gets one; `lost` for an answer
  // replaced after the route's work.
  bool randomFault(Step* step, bool* lost);
  int forcedStatus = 0;
  std::vector<Recorded> requests;
  int requestSeq = 0;

  std::map<std::string, Device> claimCodes;
  ConnectAnswer connectAnswer;
  int connectSeq = 0;
  struct SignIn {
    std::string status = "pending";
    Device device;
  };
  std::map<std::string, SignIn> connects;

  std::string nextReportId;
  int reportSeq = 0;
  std::map<std::string, Report> reports;

  std::string exportsAnswer = "{}";
  std::string inboxAnswer = "{}";
  std::vector<std::string> addons;
  std::vector<std::string> exports;

  void start();
  void stop();
  void handle(const httplib::Request& req, httplib::Response& res);
  bool scripted(std::unique_lock<std::mutex>& lock, Route route, httplib::Response& res);
  // The route's own answer. REQUIRES: mu held.
  void answer(const Call& call, const httplib::Request& req, const Recorded& r,
              httplib::Response& res);

  std::string envelopeOk(std::string_view dataJson);
  std::string envelopeError(std::string_view message,
                            const std::map<std::string, std::string>& fields = {});
  static std::string quote(std::string_view s);
};

}  // namespace qv::fakesite
