// The device's pairing with the user's account: the device-token cache, the
// pairing by a pasted code, the browser sign-in with its poll, unpairing,
// and the sign-out after the site refused the token in use.
//
//   auto tokens = std::make_shared<device::TokenCache>(store, log);
//   // ... the site client asks tokens->Token() for every call ...
//   device::Device dev({.Tokens = tokens, .Settings = settings, .Client = client, ...});
//   if (base::Error err = dev.Pair(ctx, " ABCD-1234 ")) ... a fault::Fault ...
//   dev.View();                              // the sign-in as the window shows it
//
// Both ways end in one step that stores the token, ends a sign-out, calls
// `Options::Paired` (the service resumes the open report's heartbeat) and
// saves the account label. The browser sign-in's view moves idle ->
// (minting) -> waiting/blocked -> idle (paired) or failed (save, denied,
// expired, offline, server); every end raises a generation, and a poll task,
// a start answer or a reopen that finds the generation changed leaves the
// view alone, so a late answer of an older attempt never changes what the
// window shows.
//
// Failures that reach the local API are fault::Faults: "empty_code",
// "bad_code", "offline", "server", "save", "already_connected",
// "no_connect". Records are written with the logger handed in (the
// service's, component "app").
//
// Threads: every method from any thread. A sign-in's poll runs as a task
// started through `Options::Go`, under a child of `Options::Context`.
// Lock order (a lock is taken only after the ones left of it):
//   the device's lock -> the token cache's lock -> the settings store's lock
//   the device's lock -> whatever `Paired` takes (the pipeline's lock)
// The device's lock is never held while the site or the browser is called,
// nor while `Go` runs a task.
//
// May use: base, character, client, config, fault, logging, secret, state, ui.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "companion/internal/client/client.h"
#include "companion/internal/config/store.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/secret/secret.h"

namespace qv::device {

// The platform the site is told of when pairing.
inline constexpr std::string_view kPlatform = "windows/amd64";

// The sign-out after the site refused the token in use.
struct SignedOut {
  std::string Reason;  // "revoked"
  std::string AccountLabel;
  base::Time At;
};

// The browser sign-in's state. SignInText gives its text in the snapshot:
// "idle", "waiting", "blocked", "failed".
enum class SignIn { kIdle, kWaiting, kBlocked, kFailed };
std::string_view SignInText(SignIn s);
// Whether the sign-in waits for the browser (kWaiting or kBlocked: its poll runs).
bool SignInActive(SignIn s);

// Why a sign-in failed. SignInReasonText gives its text in the snapshot:
// "save", "denied", "expired", "offline", "server" (kNone: left out).
enum class SignInReason { kNone, kSave, kDenied, kExpired, kOffline, kServer };
std::string_view SignInReasonText(SignInReason r);

// The browser sign-in as the window sees it.
struct ConnectView {
  SignIn State = SignIn::kIdle;
  std::string UserCode;
  std::string URL;
  std::optional<base::Time> Expires;
  bool Trouble = false;
  SignInReason Reason = SignInReason::kNone;
  std::string Message;  // filled when read, never stored
};

// The device token as the store holds it, read once and kept until it is
// forgotten (after every change of the store).
class TokenCache {
 public:
  TokenCache(std::shared_ptr<secret::Store> store, logging::Logger log)
      : store_(std::move(store)), log_(std::move(log)) {}

  // The token; empty when there is none or the store cannot be read (then
  // logged "could not read the device token" and asked again next time).
  std::string Token();
  // The next Token reads the store again.
  void Forget();
  secret::Store& Store() { return *store_; }

 private:
  std::shared_ptr<secret::Store> store_;
  logging::Logger log_;
  std::mutex mu_;
  bool known_ = false;  // guarded by mu_
  std::string tok_;     // guarded by mu_
};

struct Options {
  std::shared_ptr<TokenCache> Tokens;
  // The settings file's one owner: the account label is kept there.
  std::shared_ptr<config::Store> Settings;
  // The site; lives as long as the device.
  client::Client* Client = nullptr;
  // The report state folder: a device with reports there had been
  // connected before.
  std::string StateDir;
  logging::Logger Log;
  std::function<base::Time()> Now;
  // Opens the sign-in link in the browser.
  std::function<base::Error(const std::string& link)> Open;
  // The name the site shows for this device.
  std::function<std::string()> DeviceName;
  // The sign-in poll period; zero or less: the site's.
  base::Duration ConnectInterval{};
  // Called once a token is saved, with the device's lock held.
  std::function<void()> Paired;
  // Runs a background task; false when it could not start.
  std::function<bool(std::function<void()>)> Go;
  // The background context; a sign-in's poll runs under a child of it.
  base::Context Context;
};

class Device {
 public:
  // REQUIRES: every field of `o` set but ConnectInterval.
  explicit Device(Options o) : o_(std::move(o)) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Pairs by a code the user pasted (trimmed first). Faults: "empty_code";
  // the claim's failure as "offline", "server" or "bad_code"; "save".
  base::Error Pair(const base::Context& ctx, const std::string& code);
  // Asks the site to revoke the device (10 s at most), then forgets the
  // token locally whatever the site said. Returns whether the site revoked
  // it (true when there was no token), and the local failure ("save").
  std::pair<bool, base::Error> Unpair(const base::Context& ctx);
  // Starts a browser sign-in and its poll; a sign-in under way is left
  // alone. Fault: "already_connected" while a token is stored; a failed
  // start shows in the view, not here.
  base::Error StartConnect(const base::Context& ctx);
  // Ends a browser sign-in.
  void CancelConnect();
  // Opens the running sign-in's link again. Fault: "no_connect" when none
  // waits.
  base::Error ReopenConnect();

  // A copy of the sign-in's view, its message filled for a failed one.
  ConnectView View();
  // Whether a sign-in waits for the browser.
  bool Active();
  // The sign-out in force, if any.
  std::optional<device::SignedOut> SignedOut();

  // When `err` is the site's 401 or 403 for `tokInUse` (the token the
  // failed step began with): forgets the stored token, signs out a device
  // that had been connected before (a token left by an earlier install is
  // dropped as on a first run) and returns true; true too when that token
  // is no longer the one in use or the device is signed out already.
  bool SignOutIfRefused(const base::Error& err, const std::string& tokInUse);

 private:
  struct ConnectState {
    ConnectView view;
    std::string id;
    bool minting = false;
    int64_t gen = 0;
    int failures = 0;
    base::Context::CancelFunc cancel;
  };

  // device.cpp
  base::Error saveDevice(const std::string& token, const std::string& label);  // takes mu_
  base::Error saveDeviceLocked(const std::string& token, const std::string& label);
  base::Error writeLabel(const std::string& label);
  base::Error clearLocal();
  bool connectedBefore();  // mu_ held

  // connect.cpp
  void pollConnect(base::Context ctx, int64_t gen, std::string id, base::Time expiry,
                   base::Duration period);
  void failConnect(int64_t gen, SignInReason reason);
  void finishConnect(int64_t gen, const std::string& deviceId, const std::string& token,
                     const std::string& label);
  void endConnect(SignIn state, SignInReason reason);  // mu_ held
  void cancelConnect();

  const Options o_;
  std::mutex mu_;
  std::optional<device::SignedOut> signedOut_;  // guarded by mu_
  ConnectState conn_;                           // guarded by mu_
};

}  // namespace qv::device
