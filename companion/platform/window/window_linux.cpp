#include <cstdlib>
#include <thread>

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
  void Serve(base::Duration d) override { std::this_thread::sleep_for(d); }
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
