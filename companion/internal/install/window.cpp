// The setup and uninstall window: a page server for the embedded page
// tree (no token, loopback only), the two page functions and the run on a
// background task that reports into the page.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/jsonread.h"
#include "companion/internal/install/install.h"

namespace qv::install {
namespace {

// Serves the page tree on 127.0.0.1 and a port the system picks.
class PageServer {
 public:
  base::Error Start(const PageFiles& files) {
    files_ = files;
    http_.set_read_timeout(5, 0);
    http_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.matches[1];
      std::optional<PageFile> file = files_ ? files_(path) : std::nullopt;
      if (!file) {
        res.status = 404;
        res.set_content("not found\n", "text/plain; charset=utf-8");
        return;
      }
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(std::string(file->Content), file->ContentType);
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      return base::Errorf("listen for the install window: %w",
                          base::Error::New("no loopback port could be bound"));
    }
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    return {};
  }
  ~PageServer() {
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Address() const { return base::Sprintf("127.0.0.1:%d", port_); }

 private:
  PageFiles files_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
};

// What a run on its background task shares with the window's side; it
// outlives ShowSetup when the window closes during a run (the process then
// ends, and the rest of the steps never happen). The window is reached
// only while it exists.
struct RunShared : Window {
  SetupOptions options;
  std::atomic<bool> running{false};
  std::mutex mu;
  Window* window = nullptr;  // guarded by mu; null once the window has ended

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
  PageServer server;
  if (base::Error err = server.Start(options.Files)) return err;
  std::string url = "http://" + server.Address() + "/install.html?mode=" + options.Mode;
  auto shared = std::make_shared<RunShared>();
  shared->options = options;
  Binder bind = [shared](Window& window) {
    {
      std::lock_guard lock(shared->mu);
      shared->window = &window;
    }
    std::map<std::string, PageFunction> fns;
    fns["qvSetupInfo"] = [shared](const std::string&) {
      std::error_code ec;
      bool upgrade = std::filesystem::exists(shared->options.Folders.Exe(), ec);
      bool startup = shared->options.System->StartupEnabled();
      return base::Sprintf("{\"upgrade\":%t,\"startup\":%t}", upgrade, startup);
    };
    fns["qvSetupRun"] = [shared](const std::string& argsJson) {
      bool flag = false;
      if (auto args = base::jsonread::Parse(argsJson);
          args && args->is_array() && !args->empty() && (*args)[0].is_boolean()) {
        flag = (*args)[0].get<bool>();
      }
      // One run at a time: the page hides its button while one is under way.
      if (shared->running.exchange(true)) return std::string("null");
      std::thread([shared, flag] {
        runInWindow(*shared, flag, shared->options);
        shared->running = false;
      }).detach();
      return std::string("null");
    };
    return fns;
  };
  base::Error err = options.Prompt(url, bind);
  std::lock_guard lock(shared->mu);
  shared->window = nullptr;
  return err;
}

}  // namespace qv::install
