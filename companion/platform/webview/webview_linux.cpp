#include <condition_variable>
#include <deque>
#include <mutex>

#include "companion/platform/opener/opener.h"
#include "companion/platform/webview/webview.h"

namespace qv::platform {
namespace {

// The page opens in the user's browser; the "window" is the loop that runs
// dispatched work until it is terminated.
class BrowserView : public WebView {
 public:
  void SetTitle(const std::string&) override {}
  void SetSize(int, int, SizeHint) override {}
  void* Window() override { return nullptr; }
  void Navigate(const std::string& url) override {
    // No browser is not a failure of the companion: the address is also
    // printed and published for a second launch.
    (void)StartProgram(OpenerProgram(), OpenerArgs(url));
  }
  void Init(const std::string&) override {}
  void Eval(const std::string&) override {}
  base::Error Bind(const std::string& name, PageCall) override {
    return base::Error::New(
        "webview: cannot bind " + name +
        ": this system shows pages in the browser, which cannot call the program");
  }
  void Dispatch(std::function<void()> work) override {
    std::lock_guard lock(mu_);
    work_.push_back(std::move(work));
    cv_.notify_all();
  }
  void Run() override {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return ended_ || !work_.empty(); });
      if (ended_) return;
      auto work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  void Terminate() override {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool ended_ = false;
};

}  // namespace

base::Result<std::unique_ptr<WebView>> NewWebView() {
  return std::unique_ptr<WebView>(std::make_unique<BrowserView>());
}

}  // namespace qv::platform
