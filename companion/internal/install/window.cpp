// The setup and uninstall window: the page server's answers from the
// embedded page tree (no token; the caller's server listens on loopback
// only), after the prompter's own route while it has one (the page's calls
// when it shows in the browser), the two page functions and the run on a
// background task that reports into the page.
#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/jsonread.h"
#include "base/tasks.h"
#include "companion/internal/install/install.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::install {
namespace {

constexpr char kText[] = "text/plain; charset=utf-8";

// Answers a request of the page from the page tree: every file of the tree
// is reachable, nothing else.
PageAnswer answerPage(const PageFiles& files, const PageRequest& req) {
  std::string_view path = req.Path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::optional<PageFile> file;
  if ((req.Method == "GET" || req.Method == "HEAD") && files) file = files(path);
  if (!file) return {404, {{"Content-Type", kText}}, "not found\n"};
  return {200,
          {{"Content-Type", file->ContentType}, {"X-Content-Type-Options", "nosniff"}},
          std::string(file->Content)};
}

// The prompter's route on the page server, while it has one.
class RouteSlot {
 public:
  void Set(PageRoute route) {
    std::lock_guard lock(mu_);
    route_ = route ? std::make_shared<PageRoute>(std::move(route)) : nullptr;
  }
  std::optional<PageAnswer> Answer(const PageRequest& req) {
    std::shared_ptr<PageRoute> route;
    {
      std::lock_guard lock(mu_);
      route = route_;
    }
    if (!route) return std::nullopt;
    return (*route)(req);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<PageRoute> route_;
};

// What a run on its background task shares with the window's side; it
// outlives ShowSetup when the window closes during a run (the process then
// ends, and the rest of the steps never happen). The window is reached
// only while it exists.
struct RunShared : Window {
  SetupOptions options;
  std::atomic<bool> running{false};
  std::mutex mu;
  std::shared_ptr<Window> window;  // guarded by mu; null once the window has ended

  void Close() override {
    std::lock_guard lock(mu);
    if (window) window->Close();
  }
  void Eval(const std::string& script) override {
    std::lock_guard lock(mu);
    if (window) window->Eval(script);
  }
};

void sleepFor(const SetupOptions& o, base::Duration d) {
  if (d <= base::Duration::zero()) return;
  if (o.Sleep) {
    o.Sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

void runInWindow(Window& window, bool flag, const SetupOptions& o) {
  auto start = std::chrono::steady_clock::now();
  Progress progress = [&window](int step, int count, std::string_view key) {
    window.Eval(base::Sprintf("window.qvProgress(%d, %d, %q)", step, count, key));
  };
  bool uninstall = o.Mode == "uninstall";
  base::Error err = uninstall
                        ? RunUninstall(*o.System, o.Folders, flag, progress, o.Log)
                        : RunSetup(*o.System, o.Folders, flag, o.Self, o.Version, progress, o.Log);
  if (err) {
    o.Log.Warn("the " + o.Mode + " did not finish", {{"err", err}});
    window.Eval("window.qvFailed()");
    return;
  }
  window.Eval("window.qvDone()");
  if (uninstall) {
    sleepFor(o, o.UninstallDoneShown);
  } else {
    sleepFor(o, o.MinSetupShown - (std::chrono::steady_clock::now() - start));
  }
  window.Close();
}

}  // namespace

base::Error ShowSetup(const SetupOptions& options) {
  auto routes = std::make_shared<RouteSlot>();
  auto server = options.ServePages([files = options.Files, routes](const PageRequest& req) {
    if (std::optional<PageAnswer> answer = routes->Answer(req)) return std::move(*answer);
    return answerPage(files, req);
  });
  if (!server) return base::Errorf("listen for the install window: %w", server.error());
  std::string url = "http://" + (*server)->Address() + "/install.html?mode=" + options.Mode;
  auto shared = std::make_shared<RunShared>();
  shared->options = options;
  // The run's task; the window's end waits for a run under way.
  base::TaskGroup run;
  Binder bind = [shared, &run](const std::shared_ptr<Window>& window) {
    {
      std::lock_guard lock(shared->mu);
      shared->window = window;
    }
    std::map<std::string, PageFunction> fns;
    fns["qvSetupInfo"] = [shared](const std::string&) {
      bool upgrade = platform::SystemFileSystem().Stat(shared->options.Folders.Exe()).has_value();
      bool startup = shared->options.System->StartupEnabled();
      return base::Sprintf("{\"upgrade\":%t,\"startup\":%t}", upgrade, startup);
    };
    fns["qvSetupRun"] = [shared, &run](const std::string& argsJson) {
      bool flag = false;
      if (auto args = base::jsonread::Parse(argsJson);
          args && args->is_array() && !args->empty() && (*args)[0].is_boolean()) {
        flag = (*args)[0].get<bool>();
      }
      // One run at a time: the page hides its button while one is under way.
      if (shared->running.exchange(true)) return std::string("null");
      if (!run.Go([shared, flag] {
            runInWindow(*shared, flag, shared->options);
            shared->running = false;
          }))
        shared->running = false;
      return std::string("null");
    };
    return fns;
  };
  base::Error err =
      options.Prompt(url, bind, [routes](PageRoute route) { routes->Set(std::move(route)); });
  routes->Set(nullptr);
  {
    std::lock_guard lock(shared->mu);
    shared->window = nullptr;
  }
  run.Stop();
  return err;
}

}  // namespace qv::install
