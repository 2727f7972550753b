#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "companion/platform/window/window.h"

namespace qv::platform {
namespace {

// The page shows in the browser: there is no native frame to dress.
class LinuxFrame : public Frame {
 public:
  void SetIcons(void*) override {}
  void ApplyChrome(void*) override {}
  void DialogChrome(void*) override {}
  std::optional<CloseHook> InstallCloseHook(void*, std::function<bool()>) override {
    return std::nullopt;
  }
  // No messages: the wait ends when `d` passes or Wake is called.
  void Serve(base::Duration d) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [this] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

void PrepareWebViewBackground() {
  ::setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", WebViewColor(kCanvas).c_str(), /*overwrite=*/0);
}

Frame& SystemFrame() {
  static LinuxFrame frame;
  return frame;
}

}  // namespace qv::platform
