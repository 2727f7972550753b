#include "companion/platform/tray/tray.h"

namespace qv::platform {
namespace {

// No notification area: the icon is never added, so nothing else is ever
// asked of it.
class LinuxTray : public Tray {
 public:
  base::Error Register(std::function<void()>, std::function<void()>) override {
    return base::Error::New("tray: this system has no notification area for the companion");
  }
  void SetIcon(std::string_view) override {}
  void SetTooltip(const std::string&) override {}
  int AddItem(const std::string&, const std::string&, std::function<void()>) override { return -1; }
  void Disable(int) override {}
  void SetTitle(int, const std::string&) override {}
  void AddSeparator() override {}
  void Quit() override {}
};

}  // namespace

std::unique_ptr<Tray> NewTray() { return std::make_unique<LinuxTray>(); }

}  // namespace qv::platform
