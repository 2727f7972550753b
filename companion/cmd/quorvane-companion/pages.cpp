#include "companion/cmd/quorvane-companion/pages.h"

#include <chrono>
#include <string>
#include <utility>

#include "companion/internal/localhttp/localhttp.h"
#include "companion/ui/tree.h"

namespace qv::cmd {
namespace {

constexpr size_t kSetupBody = 4096;

class LoopbackPages : public install::PageServer {
 public:
  explicit LoopbackPages(std::unique_ptr<localhttp::Server> srv) : srv_(std::move(srv)) {}
  std::string Address() const override { return "127.0.0.1:" + std::to_string(srv_->Port()); }

 private:
  std::unique_ptr<localhttp::Server> srv_;
};

}  // namespace

install::PageFiles SetupPageFiles() {
  return [](std::string_view path) -> std::optional<install::PageFile> {
    auto file = ui::Find(path);
    if (!file) return std::nullopt;
    return install::PageFile{file->Bytes, std::string(file->ContentType)};
  };
}

base::Result<std::unique_ptr<install::PageServer>> ServeSetupPages(install::PageHandler handler) {
  // The page's calls carry their few arguments (a boolean) and nothing
  // else; the server's own limits hold the rest (a head's 5 s and 8 KiB, a
  // body's time and rate, the connections at once).
  auto srv =
      localhttp::Server::Open({.HeadTimeout = std::chrono::seconds(5), .MaxBody = kSetupBody});
  if (!srv) return base::Fail(srv.error());
  auto serve = [handler = std::move(handler)](const localhttp::Request& req,
                                              localhttp::Response& res) {
    install::PageAnswer answer = handler(req);
    res.Status = answer.Status;
    for (const auto& [name, value] : answer.Headers) res.SetHeader(name, value);
    res.Body = std::move(answer.Body);
  };
  if (base::Error err = (*srv)->Serve(std::move(serve))) return base::Fail(err);
  return std::unique_ptr<install::PageServer>(std::make_unique<LoopbackPages>(std::move(*srv)));
}

}  // namespace qv::cmd
