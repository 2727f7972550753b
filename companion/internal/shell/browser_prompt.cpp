// The browser's transport for a prompt page (see internal/browser_prompt.h).
//
// Threads: the page server's threads run `Answer`; a call waits there until
// the prompt's thread (in `Run`) has run the function, so page functions run
// on the prompt's thread as they do in a web view. `Eval` and `Close` come
// from any thread.
#include "companion/internal/shell/internal/browser_prompt.h"

#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "companion/platform/crypto/crypto.h"

namespace qv::shell {
namespace {

constexpr char kText[] = "text/plain; charset=utf-8";
// After Close, how long the page has to fetch what is left and learn of the end.
constexpr auto kCloseGrace = std::chrono::seconds(2);

localhttp::Response plain(int status, std::string body) {
  localhttp::Response res;
  res.Status = status;
  res.SetContent(std::move(body), kText);
  return res;
}

bool parseIndex(std::string_view text, size_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string portOf(const std::string& address) {
  size_t colon = address.rfind(':');
  return colon == std::string::npos ? std::string() : address.substr(colon + 1);
}

}  // namespace

BrowserPrompt::BrowserPrompt(std::string address, std::string token, Timing timing)
    : address_(std::move(address)),
      local_("localhost:" + portOf(address_)),
      token_(std::move(token)),
      timing_(timing) {}

void BrowserPrompt::SetCalls(std::map<std::string, platform::PageCall> calls) {
  calls_ = std::move(calls);
}

void BrowserPrompt::noteSeen() {
  seen_ = true;
  lastSeen_ = std::chrono::steady_clock::now();
  cv_.notify_all();
}

std::optional<localhttp::Response> BrowserPrompt::Answer(const localhttp::Request& req) {
  // Only what lies under "/<token>/" is this prompt's.
  std::string_view path = req.Path;
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view seg = path.substr(1, slash - 1);
  if (seg.size() != token_.size() || !platform::SecretsEqual(seg, token_)) return std::nullopt;

  const std::string host = req.Header("Host");
  const std::string origin = req.Header("Origin");
  if ((host != address_ && host != local_) ||
      (req.HasHeader("Origin") && origin != "http://" + address_ && origin != "http://" + local_) ||
      req.Header("Sec-Fetch-Site") == "cross-site") {
    return plain(403, "forbidden\n");
  }
  {
    // Only the page holds the token: whatever it asks, and whatever the
    // answer, the page is there. A request of its that fails is no closed
    // tab: the page asks again.
    std::lock_guard lock(mu_);
    noteSeen();
  }
  std::optional<localhttp::Response> res = route(req, path.substr(slash + 1));
  if (!res) res = plain(404, "not found\n");
  res->SetHeader("Cache-Control", "no-store");
  res->SetHeader("X-Content-Type-Options", "nosniff");
  res->SetHeader("Referrer-Policy", "no-referrer");
  return res;
}

std::optional<localhttp::Response> BrowserPrompt::route(const localhttp::Request& req,
                                                        std::string_view rest) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view kind = rest.substr(0, slash);
  std::string_view arg = rest.substr(slash + 1);
  if (kind == "call" && req.Method == "POST") {
    return call(std::string(arg), req.Body.empty() ? "[]" : req.Body);
  }
  if (req.Method != "GET" && req.Method != "HEAD") return std::nullopt;
  size_t n = 0;
  if (!parseIndex(arg, &n)) return std::nullopt;
  if (kind == "events") return events(n);
  if (kind == "script") {
    std::lock_guard lock(mu_);
    if (n >= scripts_.size()) return std::nullopt;
    localhttp::Response res;
    res.SetContent(scripts_[n], "text/javascript; charset=utf-8");
    return res;
  }
  return std::nullopt;
}

localhttp::Response BrowserPrompt::call(const std::string& name, const std::string& args) {
  if (calls_.find(name) == calls_.end()) return plain(404, "not found\n");
  auto job = std::make_shared<Call>();
  job->name = name;
  job->args = args;
  std::unique_lock lock(mu_);
  if (ended_ || closing_) return plain(410, "the window has closed\n");
  queue_.push_back(job);
  cv_.notify_all();
  cv_.wait(lock, [&] { return job->done || ended_; });
  if (!job->done) return plain(410, "the window has closed\n");
  localhttp::Response res;
  res.SetContent(job->result, "application/json");
  return res;
}

localhttp::Response BrowserPrompt::events(size_t seen) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timing_.Hold, [&] { return scripts_.size() > seen || closing_ || ended_; });
  noteSeen();  // a held request counts as the page's presence until it returns
  bool closed = closing_ || ended_;
  if (closed && seen >= scripts_.size()) closeTaken_ = true;
  cv_.notify_all();
  std::string body = base::Sprintf("{\"scripts\":%d,\"closed\":%t}",
                                   static_cast<int64_t>(scripts_.size()), closed);
  localhttp::Response res;
  res.SetContent(std::move(body), "application/json");
  return res;
}

base::Error BrowserPrompt::Run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::unique_lock lock(mu_);
  for (;;) {
    if (closing_) break;
    if (!queue_.empty()) {
      std::shared_ptr<Call> job = queue_.front();
      queue_.pop_front();
      const platform::PageCall& fn = calls_.at(job->name);
      lock.unlock();
      std::string result = fn(job->args);
      lock.lock();
      job->result = result.empty() ? "null" : std::move(result);
      job->done = true;
      cv_.notify_all();
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (!seen_) {
      if (now - start >= timing_.FirstContact) {
        ended_ = true;
        cv_.notify_all();
        return base::Error::Wrap(
            base::Sprintf("%s: the page did not open in the browser", ErrNoWindow.Message()),
            ErrNoWindow);
      }
      cv_.wait_until(lock, start + timing_.FirstContact);
      continue;
    }
    if (now - lastSeen_ >= timing_.Silence) break;  // the user closed the page
    cv_.wait_until(lock, lastSeen_ + timing_.Silence);
  }
  if (closing_) {
    // The page runs what is left, then learns of the end and closes itself.
    cv_.wait_for(lock, kCloseGrace, [&] { return closeTaken_; });
  }
  ended_ = true;
  cv_.notify_all();
  return {};
}

void BrowserPrompt::Close() {
  std::lock_guard lock(mu_);
  closing_ = true;
  cv_.notify_all();
}

void BrowserPrompt::Eval(const std::string& script) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  scripts_.push_back(script);
  cv_.notify_all();
}

}  // namespace qv::shell
