#include "companion/platform/webview/webview.h"

namespace qv::platform {

// The embedded view needs the Edge WebView2 SDK, which this build does not
// carry; without it there is no window, and the shell opens the page in the
// browser instead.
base::Result<std::unique_ptr<WebView>> NewWebView() {
  return base::Fail(base::Error::New(
      "webview: this build has no Edge WebView2 support, so it cannot show its window"));
}

}  // namespace qv::platform
