// Pairing by a pasted code, the browser sign-in and unpairing.
//
// The browser sign-in's view moves idle -> (minting) -> waiting/blocked ->
// idle (paired) or failed (save, denied, expired, offline, server). Every
// end raises the generation `conn_.gen`; a poll task, a start answer or a
// reopen that finds the generation changed leaves the view alone, so a
// late answer of an older attempt never changes what the window shows.
#include "base/format.h"
#include "companion/internal/app/app.h"
#include "companion/internal/character/character.h"
#include "companion/ui/copytext.h"

namespace qv::app {

namespace {

// Save, offline and server reasons reuse the sentences of the matching fault codes, so the sign-in
// view and a returned error read alike. Any reason without a case of its own, kNone included, gets
// the server sentence.
std::string reasonMessage(SignInReason reason) {
  switch (reason) {
    case SignInReason::kSave:
      return std::string(copytext::FaultSentence(CodeText(Code::kSave)));
    case SignInReason::kDenied:
      return std::string(copytext::Text("connectDenied"));
    case SignInReason::kExpired:
      return std::string(copytext::Text("connectExpired"));
    case SignInReason::kOffline:
      return std::string(copytext::FaultSentence(CodeText(Code::kOffline)));
    default:
      return std::string(copytext::FaultSentence(CodeText(Code::kServer)));
  }
}

}  // namespace

// Ends a running browser sign-in only once the token is saved: a refused code or a failed save
// leaves that sign-in going.
base::Error App::Pair(const base::Context& ctx, const std::string& rawCode) {
  std::string code(character::TrimSpace(rawCode));
  // A code of nothing but spaces is refused here, before any request is made.
  if (code.empty()) return MakeFault(Code::kEmptyCode);
  auto dev = client_->Claim(ctx, code, deviceName(), kPlatform);
  if (!dev) {
    log_.Warn("the pairing code was not accepted", {{"err", dev.error()}});
    return MakeFault(NetCode(dev.error(), Code::kBadCode), dev.error());
  }
  if (base::Error err = saveDevice(dev->Token, dev->AccountLabel)) return err;
  cancelConnect();
  log_.Info("this device is paired", {{"device_id", dev->DeviceID}});
  return {};
}

base::Error App::saveDevice(const std::string& token, const std::string& label) {
  std::lock_guard l(mu_);
  return saveDeviceLocked(token, label);
}

// The caller holds mu_. The token is stored first, and if that fails the remembered token,
// signedOut_ and the heartbeat stay as they were. A label that cannot be written is only logged,
// because the device is paired by then.
base::Error App::saveDeviceLocked(const std::string& token, const std::string& label) {
  if (base::Error err = o_.Secret->SetToken(token)) {
    log_.Error("could not save the device token", {{"err", err}});
    return MakeFault(Code::kSave, err);
  }
  forgetToken();
  signedOut_.reset();
  pipe_->ResumeHeartbeat();
  if (base::Error err = writeLabel(label)) {
    log_.Warn("could not save the account label", {{"err", err}});
  }
  return {};
}

base::Error App::writeLabel(const std::string& label) {
  return o_.Settings->Update([&](config::Config& c) { c.AccountLabel = label; });
}

// The first value tells whether the site's side is settled; it is also true when there was no
// token to revoke. The second is the local result. The revoke is tried while the token is still
// stored, and the local clearing follows whatever came of it.
std::pair<bool, base::Error> App::Unpair(const base::Context& ctx) {
  bool revoked = true;
  if (!deviceToken().empty()) {
    auto [limited, cancel] = base::Context::WithTimeout(ctx, std::chrono::seconds(10));
    base::Error err = client_->RevokeSelf(limited);
    cancel();
    if (err) {
      log_.Warn("could not revoke the device on the site", {{"err", err}});
      revoked = false;
    }
  }
  return {revoked, clearLocal()};
}

// What is held in memory is dropped even when the stored token could not be cleared; the label is
// emptied only after that clearing worked.
base::Error App::clearLocal() {
  std::lock_guard l(mu_);
  base::Error err = o_.Secret->Clear();
  forgetToken();
  signedOut_.reset();
  if (err) {
    log_.Error("could not forget the device token", {{"err", err}});
    return MakeFault(Code::kSave, err);
  }
  if (base::Error lerr = writeLabel("")) {
    log_.Warn("could not clear the account label", {{"err", lerr}});
  }
  return {};
}

// Only an existing token gives an error here. A failed request is reported through the view as
// kFailed, and the call itself still returns no error.
base::Error App::StartConnect(const base::Context& ctx) {
  if (!deviceToken().empty()) return MakeFault(Code::kAlreadyConnected);
  {
    std::lock_guard l(mu_);
    if (conn_.minting || SignInActive(conn_.view.State)) {
      return {};
    }
    // Set under the same lock as the test above, so two quick calls cannot both ask for a sign-in
    // while mu_ is free during the request.
    conn_.minting = true;
    conn_.view = ConnectView{.State = SignIn::kIdle};
  }
  auto answer = client_->Connect(ctx, deviceName(), kPlatform);

  std::unique_lock l(mu_);
  // Cleared before the answer is looked at; left set after a failure, it would turn every later
  // start into a no-op.
  conn_.minting = false;
  if (!answer) {
    log_.Warn("could not start a sign-in", {{"err", answer.error()}});
    SignInReason reason = NetCode(answer.error(), Code::kServer) == Code::kOffline
                              ? SignInReason::kOffline
                              : SignInReason::kServer;
    conn_.view = ConnectView{.State = SignIn::kFailed, .Reason = reason};
    return {};
  }
  base::Duration life = answer->ExpiresIn > 0
                            ? base::Duration(std::chrono::seconds(answer->ExpiresIn))
                            : base::Duration(std::chrono::minutes(10));
  base::Time expiry = now_().Add(life);
  // This number marks the attempt. The poll task carries a copy and compares it before it touches
  // the view.
  int64_t gen = ++conn_.gen;
  conn_.id = answer->ConnectID;
  conn_.failures = 0;
  conn_.view = ConnectView{.State = SignIn::kWaiting,
                           .UserCode = answer->UserCode,
                           .URL = answer->URL,
                           .Expires = expiry};
  // Derived from the tasks' context and not from ctx, so polling is not tied to the context of the
  // call that started it.
  auto [pollCtx, cancel] = base::Context::WithCancel(tasks_.Context());
  conn_.cancel = cancel;
  l.unlock();

  if (base::Error err = o_.Open(answer->URL)) {
    log_.Warn("could not open the browser for the sign-in", {{"err", err}});
    std::lock_guard l2(mu_);
    // The lock was free while the browser opened, so the attempt may have ended meanwhile. A
    // blocked browser does not stop the polling below.
    if (conn_.gen == gen) conn_.view.State = SignIn::kBlocked;
  }

  // A positive ConnectInterval wins, then the answer's interval, then two seconds: with 0 and 0
  // the period is 2 s. A period of zero would make the poll loop run without a pause.
  base::Duration period = o_.ConnectInterval > base::Duration::zero()
                              ? o_.ConnectInterval
                              : base::Duration(std::chrono::seconds(answer->Interval));
  if (period <= base::Duration::zero()) period = std::chrono::seconds(2);
  (void)tasks_.Go([this, pollCtx = pollCtx, gen, id = answer->ConnectID, expiry, period] {
    pollConnect(pollCtx, gen, id, expiry, period);
  });
  return {};
}

// Polls on a timetable, so the time of a request counts towards the period: with 2 s and a request
// of 0.5 s, the next wait is 1.5 s. After a request longer than the period the wait is clamped to
// zero until the timetable has caught up.
void App::pollConnect(base::Context ctx, int64_t gen, std::string id, base::Time expiry,
                      base::Duration period) {
  using steady = std::chrono::steady_clock;
  auto next = steady::now() + period;
  for (;;) {
    auto wait = std::chrono::duration_cast<base::Duration>(next - steady::now());
    if (wait < base::Duration::zero()) wait = base::Duration::zero();
    if (ctx.Wait(wait)) return;
    next += period;
    auto st = client_->ConnectStatus(ctx, id);
    if (ctx.Done()) return;
    if (!st) {
      {
        std::lock_guard l(mu_);
        if (conn_.gen == gen) {
          ++conn_.failures;
          // Failures count in a row: the first two stay unseen, the third sets Trouble, and one
          // good answer resets both.
          conn_.view.Trouble = conn_.failures >= 3;
        }
      }
      log_.Debug("a sign-in poll failed", {{"err", st.error()}});
      continue;
    }
    {
      std::lock_guard l(mu_);
      if (conn_.gen != gen) return;
      conn_.failures = 0;
      conn_.view.Trouble = false;
    }
    const std::string& status = st->Status;
    if (status == "used") {
      log_.Warn("the sign-in was already collected");
      failConnect(gen, SignInReason::kServer);
      return;
    }
    if (status == "denied" || status == "expired") {
      failConnect(gen, status == "denied" ? SignInReason::kDenied : SignInReason::kExpired);
      return;
    }
    if (status == "approved") {
      finishConnect(gen, st->DeviceID, st->Token, st->AccountLabel);
      return;
    }
    // Looked at after the status, so an approval that comes with the last poll still counts.
    if (now_().After(expiry)) {
      failConnect(gen, SignInReason::kExpired);
      return;
    }
  }
}

void App::failConnect(int64_t gen, SignInReason reason) {
  std::lock_guard l(mu_);
  if (conn_.gen == gen) endConnect(SignIn::kFailed, reason);
}

// The generation is checked before saving, so that an ended attempt stores nothing, and again
// afterwards, because mu_ must be free for saveDevice, which takes it itself.
void App::finishConnect(int64_t gen, const std::string& deviceId, const std::string& token,
                        const std::string& label) {
  {
    std::lock_guard l(mu_);
    if (conn_.gen != gen) return;
  }
  base::Error err = saveDevice(token, label);
  std::lock_guard l(mu_);
  if (conn_.gen != gen) return;
  if (err) {
    endConnect(SignIn::kFailed, SignInReason::kSave);
    return;
  }
  endConnect(SignIn::kIdle, SignInReason::kNone);
  log_.Info("this device is connected", {{"device_id", deviceId}});
}

// The caller holds mu_. Raising the generation makes late answers of this attempt stale, and the
// cancel wakes a poll that is waiting. The new view drops the link and user code.
void App::endConnect(SignIn state, SignInReason reason) {
  ++conn_.gen;
  if (conn_.cancel) {
    conn_.cancel();
    conn_.cancel = nullptr;
  }
  conn_.id.clear();
  conn_.failures = 0;
  conn_.view = ConnectView{.State = state, .Reason = reason};
}

void App::cancelConnect() {
  std::lock_guard l(mu_);
  endConnect(SignIn::kIdle, SignInReason::kNone);
}

void App::CancelConnect() { cancelConnect(); }

base::Error App::ReopenConnect() {
  std::unique_lock l(mu_);
  if (!SignInActive(conn_.view.State)) {
    return MakeFault(Code::kNoConnect);
  }
  int64_t gen = conn_.gen;
  // Copied under the lock, since the view may be replaced while the browser opens.
  std::string link = conn_.view.URL;
  l.unlock();
  base::Error err = o_.Open(link);
  l.lock();
  if (conn_.gen != gen) return {};
  if (err) {
    log_.Warn("could not open the browser for the sign-in", {{"err", err}});
    conn_.view.State = SignIn::kBlocked;
  } else {
    conn_.view.State = SignIn::kWaiting;
  }
  return {};
}

bool App::connectActive() {
  std::lock_guard l(mu_);
  return SignInActive(conn_.view.State);
}

// The message is made from the reason on the returned copy, outside the lock; the stored view
// keeps only the reason.
ConnectView App::connectView() {
  ConnectView v;
  {
    std::lock_guard l(mu_);
    v = conn_.view;
  }
  v.Message.clear();
  if (v.State == SignIn::kFailed) v.Message = reasonMessage(v.Reason);
  return v;
}

}  // namespace qv::app
