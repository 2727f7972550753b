/*
 * Gives a shell a window, tray and frame that exist only in memory, so a test can drive them and
 * read back what the shell did. World::System hands out factories; each makes a shared fake, keeps
 * a reference in World and returns a proxy that forwards to it, so the fake can still be read
 * after the shell destroys its proxy. The fakes guard their state with a mutex but release it
 * before running callbacks, because those may call back in. Window work is queued by Dispatch and
 * run by the thread inside Run until Terminate.
 */
#include "testing/shellfake/shellfake.h"

#include <chrono>

#include "testing/testkit/testkit.h"

namespace qv::shellfake {
namespace {

const char* hintName(platform::SizeHint hint) {
  switch (hint) {
    case platform::SizeHint::kNone:
      return "none";
    case platform::SizeHint::kMin:
      return "min";
    case platform::SizeHint::kFixed:
      return "fixed";
  }
  return "?";
}

// What the shell holds: destroying it destroys the window.
class ViewProxy : public platform::WebView {
 public:
  explicit ViewProxy(std::shared_ptr<FakeView> view) : v_(std::move(view)) {}
  // destroy_ must be set before the proxy dies: calling an empty std::function throws, and a throw
  // out of a destructor ends the process. NewWebView sets it right after construction.
  ~ViewProxy() override { destroy_(); }
  void SetTitle(const std::string& t) override { v_->SetTitle(t); }
  void SetSize(int w, int h, platform::SizeHint hint) override { v_->SetSize(w, h, hint); }
  void* Window() override { return v_->Window(); }
  void Navigate(const std::string& url) override { v_->Navigate(url); }
  void Init(const std::string& s) override { v_->Init(s); }
  void Eval(const std::string& s) override { v_->Eval(s); }
  base::Error Bind(const std::string& n, platform::PageCall fn) override {
    return v_->Bind(n, std::move(fn));
  }
  void Dispatch(std::function<void()> work) override { v_->Dispatch(std::move(work)); }
  void Run() override { v_->Run(); }
  void Terminate() override { v_->Terminate(); }
  std::function<void()> destroy_;

 private:
  std::shared_ptr<FakeView> v_;
};

class TrayProxy : public platform::Tray {
 public:
  explicit TrayProxy(std::shared_ptr<FakeTray> tray) : t_(std::move(tray)) {}
  ~TrayProxy() override { t_->Shutdown(); }
  base::Error Register(std::function<void()> r, std::function<void()> e) override {
    return t_->Register(std::move(r), std::move(e));
  }
  void SetIcon(std::string_view ico) override { t_->SetIcon(ico); }
  void SetTooltip(const std::string& s) override { t_->SetTooltip(s); }
  int AddItem(const std::string& t, const std::string& tip, std::function<void()> fn) override {
    return t_->AddItem(t, tip, std::move(fn));
  }
  void Disable(int i) override { t_->Disable(i); }
  void SetTitle(int i, const std::string& t) override { t_->SetTitle(i, t); }
  void AddSeparator() override { t_->AddSeparator(); }
  void Quit() override { t_->Quit(); }

 private:
  std::shared_ptr<FakeTray> t_;
};

}  // namespace

// FakeView

void FakeView::SetTitle(const std::string& title) {
  std::lock_guard lock(mu_);
  title_ = title;
}

void FakeView::SetSize(int width, int height, platform::SizeHint hint) {
  std::lock_guard lock(mu_);
  // Every call is kept in order, as text such as "800x600 min".
  sizes_.push_back(std::to_string(width) + "x" + std::to_string(height) + " " + hintName(hint));
}

void FakeView::Navigate(const std::string& url) {
  std::lock_guard lock(mu_);
  url_ = url;
}

void FakeView::Init(const std::string& script) {
  std::lock_guard lock(mu_);
  inits_.push_back(script);
}

void FakeView::Eval(const std::string& script) {
  std::lock_guard lock(mu_);
  evals_.push_back(script);
}

base::Error FakeView::Bind(const std::string& name, platform::PageCall fn) {
  std::lock_guard lock(mu_);
  // A refused name leaves the table as it was; an accepted one replaces any earlier binding of
  // that name.
  for (const std::string& bad : failBinds_) {
    if (bad == name) return base::Error::New("bind " + name + ": refused");
  }
  binds_[name] = std::move(fn);
  return {};
}

void FakeView::Dispatch(std::function<void()> work) {
  std::lock_guard lock(mu_);
  // Work sent after the destroy is dropped, matching the clearing of the queue when the proxy
  // goes.
  if (destroyed_) return;
  work_.push_back(std::move(work));
  cv_.notify_all();
}

void FakeView::Run() {
  std::unique_lock lock(mu_);
  running_ = true;
  for (;;) {
    cv_.wait(lock, [&] { return ended_ || !work_.empty(); });
    // The end is checked before the queue, so work still waiting at Terminate is not run. ended_
    // stays set, so a Terminate before Run makes Run return at once.
    if (ended_) break;
    auto work = std::move(work_.front());
    work_.pop_front();
    // The work runs unlocked so that it can dispatch more work, terminate the loop or show the
    // window, and so that other threads can use the view meanwhile.
    lock.unlock();
    work();
    lock.lock();
  }
  running_ = false;
}

void FakeView::Terminate() {
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

// The close is queued like any other work, so the hook runs on the thread inside Run and nothing
// happens until that loop reaches it.
void FakeView::UserClose() {
  Dispatch([this] {
    std::function<bool()> onClose;
    {
      std::lock_guard lock(mu_);
      // The hook is copied out and called unlocked, as it may use the Show and Hide functions,
      // which take the same mutex.
      onClose = onClose_;
    }
    if (onClose) {
      // True from the hook hides the window and false leaves it as it is; either way the loop goes
      // on.
      if (onClose()) {
        std::lock_guard lock(mu_);
        shown_ = false;
      }
      return;
    }
    Terminate();  // no hook: the close destroys the window, ending its loop
  });
}

void FakeView::Minimise() {
  std::lock_guard lock(mu_);
  minimised_ = true;
}

// Runs the bound function on the caller's thread, not the one inside Run. It works on a copy, so a
// Bind during the call cannot replace the function being run.
std::string FakeView::CallPage(const std::string& name, const std::string& args) {
  platform::PageCall fn;
  {
    std::lock_guard lock(mu_);
    auto it = binds_.find(name);
    if (it == binds_.end()) return "<unbound>";
    fn = it->second;
  }
  return fn(args);
}

std::string FakeView::Title() const {
  std::lock_guard lock(mu_);
  return title_;
}
std::string FakeView::URL() const {
  std::lock_guard lock(mu_);
  return url_;
}
std::vector<std::string> FakeView::InitScripts() const {
  std::lock_guard lock(mu_);
  return inits_;
}
std::vector<std::string> FakeView::Evals() const {
  std::lock_guard lock(mu_);
  return evals_;
}
std::vector<std::string> FakeView::Sizes() const {
  std::lock_guard lock(mu_);
  return sizes_;
}
bool FakeView::Shown() const {
  std::lock_guard lock(mu_);
  // Destroying the view does not clear shown_, so both flags have to be asked.
  return shown_ && !destroyed_;
}
bool FakeView::Minimised() const {
  std::lock_guard lock(mu_);
  return minimised_;
}
bool FakeView::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}
bool FakeView::Destroyed() const {
  std::lock_guard lock(mu_);
  return destroyed_;
}

// FakeTray

void FakeTray::Shutdown() {
  // A std::thread destroyed while joinable ends the process, so the proxy's destructor joins here.
  // The check covers a tray that was never registered or was refused.
  if (readyTask_.joinable()) readyTask_.join();
}

base::Error FakeTray::Register(std::function<void()> ready, std::function<void()>) {
  if (!registers_) return base::Error::New("tray: no notification area");
  // ready runs on its own thread and unlocked, so it can add items, perhaps before Register has
  // returned. Ready() turns true only once the callback has finished. Registering again without
  // Shutdown between would assign over a joinable thread and end the process.
  readyTask_ = std::thread([this, ready = std::move(ready)] {
    ready();
    std::lock_guard lock(mu_);
    ready_ = true;
  });
  return {};
}

void FakeTray::SetIcon(std::string_view ico) {
  std::lock_guard lock(mu_);
  icon_ = std::string(ico);
  // The count rises with each change to icon, tooltip or items, even one that sets the same value;
  // Register and Quit leave it alone.
  ++calls_;
}

void FakeTray::SetTooltip(const std::string& text) {
  std::lock_guard lock(mu_);
  tooltip_ = text;
  ++calls_;
}

int FakeTray::AddItem(const std::string& title, const std::string& tooltip,
                      std::function<void()> onClick) {
  std::lock_guard lock(mu_);
  items_.push_back({title, tooltip});
  clicks_.push_back(std::move(onClick));
  ++calls_;
  // The number is the position in items_, where separators count too: after an item and a
  // separator, the next item is 2.
  return static_cast<int>(items_.size()) - 1;
}

void FakeTray::Disable(int item) {
  std::lock_guard lock(mu_);
  // A number that AddItem never gave makes at() throw before anything is counted.
  items_.at(item).Enabled = false;
  ++calls_;
}

void FakeTray::SetTitle(int item, const std::string& title) {
  std::lock_guard lock(mu_);
  items_.at(item).Title = title;
  ++calls_;
}

void FakeTray::AddSeparator() {
  std::lock_guard lock(mu_);
  items_.push_back({"", "", false, true});
  // The empty click keeps clicks_ in step with items_, as Click uses one index for both.
  clicks_.push_back(nullptr);
  ++calls_;
}

void FakeTray::Quit() {
  std::lock_guard lock(mu_);
  removed_ = true;
}

void FakeTray::Click(const std::string& title) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < items_.size(); ++i) {
      // The search does not stop at a match, so of several enabled items with the same title the
      // last one is clicked. A disabled or unknown title does nothing.
      if (items_[i].Title == title && items_[i].Enabled) fn = clicks_[i];
    }
  }
  if (fn) fn();
}

std::vector<FakeTray::Item> FakeTray::Items() const {
  std::lock_guard lock(mu_);
  return items_;
}
std::string FakeTray::Tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}
std::string FakeTray::Icon() const {
  std::lock_guard lock(mu_);
  return icon_;
}
int FakeTray::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
bool FakeTray::Removed() const {
  std::lock_guard lock(mu_);
  return removed_;
}
bool FakeTray::Ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

// FakeFrame

void FakeFrame::ApplyChrome(void* window) {
  if (window != nullptr) ++chromed_;
}

void FakeFrame::DialogChrome(void* window) {
  if (window != nullptr) ++dialogs_;
}

std::optional<platform::CloseHook> FakeFrame::InstallCloseHook(void* window,
                                                               std::function<bool()> onClose) {
  if (!hooks_ || window == nullptr) return std::nullopt;
  // The cast is unchecked, so window must be a pointer to a FakeView.
  auto* view = static_cast<FakeView*>(window);
  {
    std::lock_guard lock(view->mu_);
    view->onClose_ = std::move(onClose);
  }
  platform::CloseHook hook;
  // The hook holds a plain pointer, so the view must outlive it; World's own reference keeps the
  // view alive after the proxy is gone.
  hook.Show = [view] {
    std::lock_guard lock(view->mu_);
    view->minimised_ = false;
    view->shown_ = true;
  };
  hook.Hide = [view] {
    std::lock_guard lock(view->mu_);
    view->shown_ = false;
  };
  return hook;
}

void FakeFrame::Serve(base::Duration d) {
  std::unique_lock lock(wakeMu_);
  // A Wake that came before Serve is remembered and makes it return at once. Several wakes before
  // one Serve count as one.
  woke_.wait_for(lock, d, [this] { return woken_; });
  woken_ = false;
}

void FakeFrame::Wake() {
  std::lock_guard lock(wakeMu_);
  woken_ = true;
  woke_.notify_all();
}

// World

World::World(Setup setup) : setup_(std::move(setup)), frame_(setup_.Hooks) {}

// The functions hold this World's address and sys.Frame points into it, so the World must stay in
// place and outlive the shell that uses them.
shell::System World::System() {
  shell::System sys;
  sys.NewWebView = [this]() -> base::Result<std::unique_ptr<platform::WebView>> {
    if (setup_.ViewsFail) return base::Fail(base::Error::New("no web view runtime"));
    auto view = std::make_shared<FakeView>();
    // Set without the view's lock, which is fine only because no other thread can reach the view
    // before it joins views_.
    view->failBinds_ = setup_.FailBinds;
    {
      std::lock_guard lock(mu_);
      views_.push_back(view);
    }
    auto proxy = std::make_unique<ViewProxy>(view);
    proxy->destroy_ = [view] {
      std::lock_guard lock(view->mu_);
      view->destroyed_ = true;
      view->work_.clear();
    };
    return std::unique_ptr<platform::WebView>(std::move(proxy));
  };
  sys.NewTray = [this]() -> std::unique_ptr<platform::Tray> {
    auto tray = std::make_shared<FakeTray>(setup_.TrayRegisters);
    {
      std::lock_guard lock(mu_);
      // A second tray replaces the first here, so Tray() gives the latest.
      tray_ = tray;
    }
    return std::make_unique<TrayProxy>(tray);
  };
  sys.Frame = &frame_;
  sys.Start = [this](const std::string& program, const std::vector<std::string>& args) {
    // Accepts only the platform's opener with its usual number of arguments, and records the last
    // argument as what was opened.
    if (program != platform::OpenerProgram() || args.size() != platform::OpenerArgs("").size())
      return base::Error::New("shellfake: not the opener");
    std::lock_guard lock(mu_);
    opened_.push_back(args.back());
    return base::Error();
  };
  sys.NoticeDelay = std::chrono::milliseconds(300);
  sys.StatusEvery = std::chrono::milliseconds(50);
  return sys;
}

int World::Windows() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(views_.size());
}

FakeView& World::Window(int i) {
  std::lock_guard lock(mu_);
  // at() throws for a window not yet made. The reference stays good as more windows open, because
  // views_ holds pointers.
  return *views_.at(i);
}

std::vector<std::string> World::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

FakeTray& World::Tray() {
  std::lock_guard lock(mu_);
  // Needs a tray already made by NewTray; ask HasTray first.
  return *tray_;
}

bool World::HasTray() const {
  std::lock_guard lock(mu_);
  return tray_ != nullptr;
}

bool World::WaitFor(const std::function<bool()>& done) {
  return testing::WaitFor(done, std::chrono::seconds(60), std::chrono::milliseconds(5));
}

}  // namespace qv::shellfake
