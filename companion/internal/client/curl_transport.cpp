// The libcurl transport. Each request takes an easy handle that no other
// request uses meanwhile: one that an earlier request gave back (reset to
// no options, and keeping its open connection, so that a site that keeps
// connections alive is not connected to, nor shaken hands with, again for
// every call), or a new one. A handle serves one thread at a time, as
// libcurl requires; a few are kept. The request's method, headers and body
// are set as given, curl's own defaults removed ("Expect:"
// and, for a body without a type, "Content-Type:"); the answer's head is
// collected line by line (a new status line, such as after a 1xx, starts a
// new head) and its body appended up to the limit, where the write callback
// stops the transfer on purpose. The progress callback ends the transfer
// when the caller's context ends. Client::New is here too: this transport
// is its default, which the client's core leaves out.
#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/time.h"
#include "companion/internal/client/client.h"
#include "companion/internal/client/transport.h"

namespace qv::client {

namespace {

struct Transfer {
  const base::Context* ctx;
  size_t maxBody;
  HttpResponse res;
  bool headDone = false;
  bool cut = false;  // the body reached the limit and the transfer was stopped
};

// A header line's text without the blanks before it and the blanks and
// line end after it.
std::string_view trimSpace(std::string_view s) {
  return base::TrimRightASCII(base::TrimLeftASCII(s, base::kSpaceTab), base::kSpaceTabCRLF);
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->res.Headers.clear();
    t->headDone = false;
    return line.size();
  }
  std::string_view body = trimSpace(line);
  if (body.empty()) {
    t->headDone = true;
    return line.size();
  }
  size_t colon = body.find(':');
  if (colon != std::string_view::npos) {
    t->res.Headers.emplace_back(std::string(trimSpace(body.substr(0, colon))),
                                std::string(trimSpace(body.substr(colon + 1))));
  }
  return line.size();
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->maxBody - t->res.Body.size();
  if (len > room) {
    t->res.Body.append(data, room);
    t->cut = true;
    return 0;  // stops the transfer: the rest is not read
  }
  t->res.Body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// How many idle handles (and so open connections) a transport keeps.
constexpr size_t kIdleHandles = 4;

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(base::Duration timeout) : timeout_(timeout) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  ~CurlTransport() override {
    for (CURL* c : idle_) curl_easy_cleanup(c);
  }

  base::Result<HttpResponse> RoundTrip(const base::Context& ctx, const HttpRequest& req,
                                       size_t maxBody) override {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    std::unique_ptr<CURL, Giver> h(take(), Giver{this});
    if (!h) return base::Fail(base::Error::New("curl: cannot create a handle"));
    CURL* c = h.get();
    Transfer t{.ctx = &ctx, .maxBody = maxBody, .res = {}};

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs(ctx)));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    bool hasType = false;
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.Headers) {
      std::string line = k + ": " + v;
      list = curl_slist_append(list, line.c_str());
      if (strcaseEq(k, "Content-Type")) hasType = true;
    }
    list = curl_slist_append(list, "Expect:");
    if (!hasType) list = curl_slist_append(list, "Content-Type:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    const std::string& m = req.Method;
    if (req.Body || m == "POST" || m == "PUT" || m == "PATCH") {
      const std::string& body = req.Body ? *req.Body : empty_;
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (m != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.res.Status = static_cast<int>(status);
    // A connection is used again only after a whole, ordinary answer: an
    // answer of a status without a body (204, 304) may still have sent one,
    // which would be read as the next request's answer.
    if (rc != CURLE_OK || status == 204 || status == 304) h.get_deleter().keep = false;
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.cut)) return std::move(t.res);

    base::Error cause = failure(ctx, rc, errbuf);
    if (t.headDone && status > 0) {
      t.res.BodyErr = cause;
      return std::move(t.res);
    }
    return base::Fail(cause);
  }

 private:
  // Hands a handle back when its request is done.
  struct Giver {
    CurlTransport* t;
    bool keep = true;  // false: the handle and its connections are closed
    void operator()(CURL* c) const {
      if (keep) {
        t->give(c);
      } else {
        curl_easy_cleanup(c);
      }
    }
  };

  // An idle handle, or a new one (null when libcurl cannot make one).
  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }

  // Its options, which point into the finished request, are reset first;
  // its connections stay.
  void give(CURL* c) {
    curl_easy_reset(c);
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kIdleHandles) {
        idle_.push_back(c);
        return;
      }
    }
    curl_easy_cleanup(c);
  }

  static bool strcaseEq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && curl_strnequal(a.data(), b.data(), a.size());
  }

  // The try's limit, shortened to the context's deadline; at least 1 ms.
  int64_t timeoutMs(const base::Context& ctx) const {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    if (auto dl = ctx.Deadline()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*dl - base::Context::Clock::now())
              .count();
      if (left < ms) ms = left;
    }
    return ms < 1 ? 1 : ms;
  }

  base::Error failure(const base::Context& ctx, CURLcode rc, const char* detail) const {
    if (base::Error err = ctx.Err()) return err;
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return base::Errorf("request time limit of %v exceeded: %w", timeout_,
                          base::ErrDeadlineExceeded);
    }
    return base::Error::New(std::string("curl: ") + (detail[0] ? detail : curl_easy_strerror(rc)));
  }

  base::Duration timeout_;
  const std::string empty_;
  std::mutex mu_;  // guards idle_
  std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(base::Duration timeout) {
  return std::make_shared<CurlTransport>(timeout);
}

base::Result<Client> Client::New(std::string_view baseUrl, Options options) {
  if (!options.HTTP) options.HTTP = NewCurlTransport();
  return NewWithTransport(baseUrl, std::move(options));
}

}  // namespace qv::client
