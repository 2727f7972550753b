// The notification-area icon: a hidden top-level window of the thread that
// registers it receives the icon's mouse messages and the taskbar's
// re-creation; the menu is built when it opens; clicks run on a task of
// their own, one after another.
#include <windows.h>
//
#include <shellapi.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "companion/platform/tray/ico.h"
#include "companion/platform/tray/tray.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

// Messages from WM_APP up are left to applications, so this number cannot clash with a system
// message.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kClassName[] = L"QuorvaneTray";

struct Item {
  std::wstring title;
  std::string tooltip;  // menus show none; kept for the record
  bool enabled = true;
  bool separator = false;
  std::function<void()> onClick;
};

class Win32Tray : public Tray {
 public:
  // The order matters: the icon goes first, then both threads are joined, and only then are the
  // window and icon they may still use through this object destroyed. The joins wait for a running
  // callback to return. DestroyWindow works only on the thread that created the window, so the
  // tray must be destroyed on the thread that called Register.
  ~Win32Tray() override {
    Quit();
    if (ready_.joinable()) ready_.join();
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (clicks_.joinable()) clicks_.join();
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  base::Error Register(std::function<void()> ready, std::function<void()> exit) override {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW cls{};
    cls.lpfnWndProc = &Win32Tray::proc;
    cls.hInstance = module;
    cls.lpszClassName = kClassName;
    RegisterClassW(&cls);  // already registered by an earlier tray: fine
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // It is never shown, yet it is not a message-only window: broadcasts such as TaskbarCreated
    // reach top-level windows only.
    hwnd_ = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module,
                            nullptr);
    if (hwnd_ == nullptr) return win32::LastError("tray: create its window", "");
    // Until this is set, proc finds no object and hands the messages sent during creation to
    // DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    exit_ = std::move(exit);
    {
      std::lock_guard lock(mu_);
      // An icon or tooltip set before Register was only stored; this first notify carries it.
      if (!notify(NIM_ADD)) {
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        return base::Error::New("tray: the notification area refused the icon");
      }
      added_ = true;
    }
    // Both threads start only after the icon is in place, so the error returns above leave nothing
    // to join.
    clicks_ = std::thread([this] { serveClicks(); });
    ready_ = std::thread(std::move(ready));
    return {};
  }

  void SetIcon(std::string_view ico) override {
    int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    // An empty image, or one that Windows cannot turn into an icon, leaves the present icon as it
    // was.
    std::string_view image = IcoImage(ico, cx);
    if (image.empty()) return;
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, cx,
                                          cy, LR_DEFAULTCOLOR);
    if (icon == nullptr) return;
    std::lock_guard lock(mu_);
    HICON old = icon_;
    icon_ = icon;
    if (added_) notify(NIM_MODIFY);
    // The old handle is destroyed last, once icon_ and the notification area have been given the
    // new one.
    if (old != nullptr) DestroyIcon(old);
  }

  void SetTooltip(const std::string& text) override {
    std::wstring tip = win32::Widen(text);
    // szTip holds 128 units, the last for the terminator. If unit 126 is the first half of a
    // surrogate pair, the text is cut to 126 units instead of 127.
    if (tip.size() > 127) {
      size_t cut = 127;
      if (tip[cut - 1] >= 0xD800 && tip[cut - 1] <= 0xDBFF) --cut;  // keep pairs whole
      tip.resize(cut);
    }
    std::lock_guard lock(mu_);
    tip_ = tip;
    if (added_) notify(NIM_MODIFY);
  }

  int AddItem(const std::string& title, const std::string& tooltip,
              std::function<void()> onClick) override {
    std::lock_guard lock(mu_);
    items_.push_back({win32::Widen(title), tooltip, true, false, std::move(onClick)});
    // The number returned is the position in items_, and separators take one too: after one item
    // and a separator the next item is 2.
    return static_cast<int>(items_.size()) - 1;
  }

  void Disable(int item) override {
    std::lock_guard lock(mu_);
    if (item >= 0 && item < static_cast<int>(items_.size())) items_[item].enabled = false;
  }

  void SetTitle(int item, const std::string& title) override {
    std::lock_guard lock(mu_);
    if (item >= 0 && item < static_cast<int>(items_.size()))
      items_[item].title = win32::Widen(title);
  }

  void AddSeparator() override {
    std::lock_guard lock(mu_);
    items_.push_back({L"", "", false, true, nullptr});
  }

  void Quit() override {
    bool removed = false;
    {
      std::lock_guard lock(mu_);
      if (added_) {
        // Clearing added_ under the lock makes a second Quit, such as the destructor's, do
        // nothing, and stops later SetIcon or SetTooltip calls from touching a removed icon.
        notify(NIM_DELETE);
        added_ = false;
        removed = true;
      }
    }
    // Called without mu_, so that the callback may use the tray's methods; the mutex is not
    // recursive.
    if (removed && exit_) exit_();
  }

 private:
  // REQUIRES: mu_ held.
  bool notify(DWORD what) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    // Copies at most 127 units; the zeroed struct supplies the terminator.
    wcsncpy(data.szTip, tip_.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
    return Shell_NotifyIconW(what, &data) != FALSE;
  }

  void showMenu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    {
      // The lock covers only the filling of the menu. TrackPopupMenu runs a message loop of its
      // own, and proc takes mu_ on this same thread when the taskbar returns, so holding it there
      // would deadlock.
      std::lock_guard lock(mu_);
      for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (item.separator) {
          AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
          // Command ids are the index plus one, because TrackPopupMenu returns 0 when nothing is
          // chosen. The item at index 2 gets id 3, and 3 - 1 finds it again below.
          AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), i + 1, item.title.c_str());
        }
      }
    }
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(hwnd_);  // so that the menu closes when the user clicks elsewhere
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y,
                                 0, hwnd_, nullptr);
    // The customary partner of SetForegroundWindow above: without it the next menu may vanish as
    // soon as it opens.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == 0) return;
    std::lock_guard lock(mu_);
    size_t index = chosen - 1;
    if (index < items_.size() && items_[index].onClick) {
      // A copy is queued, since the item stays in the menu and can be clicked again.
      pending_.push_back(items_[index].onClick);
      cv_.notify_all();
    }
  }

  void serveClicks() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      // Checked before the queue, so clicks still waiting at shutdown are dropped.
      if (stopping_) return;
      auto click = std::move(pending_.front());
      pending_.pop_front();
      // The click runs unlocked: it may change items or call Quit, and a slow one does not block
      // the window's thread.
      lock.unlock();
      click();
      lock.lock();
    }
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (msg == kIconMessage && (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_RBUTTONUP)) {
        self->showMenu();
        return 0;
      }
      // taskbarCreated_ is 0 if its registration failed; the second test then keeps WM_NULL, which
      // is also 0 and is posted by showMenu, from matching.
      if (msg == self->taskbarCreated_ && msg != 0) {
        std::lock_guard lock(self->mu_);
        // A restarted taskbar has lost its icons, so this is an add and not a modify.
        if (self->added_) self->notify(NIM_ADD);
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  UINT taskbarCreated_ = 0;
  std::function<void()> exit_;
  std::thread ready_, clicks_;

  std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  // added_ is true from a successful NIM_ADD until Quit.
  bool added_ = false, stopping_ = false;
  HICON icon_ = nullptr;
  std::wstring tip_;
  // Entries are only appended, so an index handed out by AddItem stays valid.
  std::vector<Item> items_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace

std::unique_ptr<Tray> NewTray() { return std::make_unique<Win32Tray>(); }

}  // namespace qv::platform
