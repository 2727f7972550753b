// The browser sign-in: its start, its poll task, its ends and the view.
#include "companion/internal/device/device.h"
#include "companion/internal/fault/fault.h"
#include "companion/ui/copytext.h"

namespace qv::device {

using fault::Code;
using fault::MakeFault;

namespace {

std::string reasonMessage(SignInReason reason) {
  switch (reason) {
    case SignInReason::kSave:
      return std::string(copytext::FaultSentence(fault::CodeText(Code::kSave)));
    case SignInReason::kDenied:
      return std::string(copytext::Text("connectDenied"));
    case SignInReason::kExpired:
      return std::string(copytext::Text("connectExpired"));
    case SignInReason::kOffline:
      return std::string(copytext::FaultSentence(fault::CodeText(Code::kOffline)));
    // Reasons without a case of their own, kServer among them, get the server sentence.
    default:
      return std::string(copytext::FaultSentence(fault::CodeText(Code::kServer)));
  }
}

}  // namespace

// Asks the server for a sign-in, opens its page and starts pollConnect. Only an existing token is
// returned as an error; a failed request or browser call shows in View() instead. mu_ is released
// around both calls, so View and Active do not wait for them.
base::Error Device::StartConnect(const base::Context& ctx) {
  if (!o_.Tokens->Token().empty()) return MakeFault(Code::kAlreadyConnected);
  {
    std::lock_guard l(mu_);
    // minting covers the time when the request runs but the view is still kIdle; without it a
    // second call would start a second sign-in.
    if (conn_.minting || SignInActive(conn_.view.State)) {
      return {};
    }
    conn_.minting = true;
    conn_.view = ConnectView{.State = SignIn::kIdle};
  }
  auto answer = o_.Client->Connect(ctx, o_.DeviceName(), kPlatform);

  std::unique_lock l(mu_);
  conn_.minting = false;
  if (!answer) {
    o_.Log.Warn("could not start a sign-in", {{"err", answer.error()}});
    SignInReason reason = fault::NetCode(answer.error(), Code::kServer) == Code::kOffline
                              ? SignInReason::kOffline
                              : SignInReason::kServer;
    conn_.view = ConnectView{.State = SignIn::kFailed, .Reason = reason};
    return {};
  }
  // A lifetime of zero or less counts as ten minutes; 300 gives an expiry five minutes from now.
  base::Duration life = answer->ExpiresIn > 0
                            ? base::Duration(std::chrono::seconds(answer->ExpiresIn))
                            : base::Duration(std::chrono::minutes(10));
  base::Time expiry = o_.Now().Add(life);
  // gen numbers the sign-in. Starting and ending one both raise it, so work begun under 5 finds 6
  // after a cancel and leaves the newer state alone.
  int64_t gen = ++conn_.gen;
  conn_.id = answer->ConnectID;
  conn_.failures = 0;
  conn_.view = ConnectView{.State = SignIn::kWaiting,
                           .UserCode = answer->UserCode,
                           .URL = answer->URL,
                           .Expires = expiry};
  // Derived from o_.Context rather than ctx, so polling does not depend on the context of the call
  // that started it.
  auto [pollCtx, cancel] = base::Context::WithCancel(o_.Context);
  conn_.cancel = cancel;
  l.unlock();

  if (base::Error err = o_.Open(answer->URL)) {
    o_.Log.Warn("could not open the browser for the sign-in", {{"err", err}});
    std::lock_guard l2(mu_);
    // The sign-in may have been cancelled while the browser call ran. A blocked browser does not
    // stop the poll, which still starts below.
    if (conn_.gen == gen) conn_.view.State = SignIn::kBlocked;
  }

  // A positive ConnectInterval overrides the server's interval; if neither is positive, the period
  // is 2 seconds.
  base::Duration period = o_.ConnectInterval > base::Duration::zero()
                              ? o_.ConnectInterval
                              : base::Duration(std::chrono::seconds(answer->Interval));
  if (period <= base::Duration::zero()) period = std::chrono::seconds(2);
  (void)o_.Go([this, pollCtx = pollCtx, gen, id = answer->ConnectID, expiry, period] {
    pollConnect(pollCtx, gen, id, expiry, period);
  });
  return {};
}

void Device::pollConnect(base::Context ctx, int64_t gen, std::string id, base::Time expiry,
                         base::Duration period) {
  using steady = std::chrono::steady_clock;
  auto next = steady::now() + period;
  for (;;) {
    auto wait = std::chrono::duration_cast<base::Duration>(next - steady::now());
    if (wait < base::Duration::zero()) wait = base::Duration::zero();
    if (ctx.Wait(wait)) return;
    // Steps from the planned time, not from now, so request time does not stretch the rhythm: with
    // a period of 2 s, a poll due at 2 s that takes 1 s is followed by one at 4 s, not 5 s.
    next += period;
    auto st = o_.Client->ConnectStatus(ctx, id);
    if (ctx.Done()) return;
    if (!st) {
      {
        std::lock_guard l(mu_);
        if (conn_.gen == gen) {
          ++conn_.failures;
          // Set from the third failure in a row; one answered poll resets the count.
          conn_.view.Trouble = conn_.failures >= 3;
        }
      }
      o_.Log.Debug("a sign-in poll failed", {{"err", st.error()}});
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
      o_.Log.Warn("the sign-in was already collected");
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
    // Tested after the statuses, so an approval that arrives past the expiry by the local clock
    // still counts.
    if (o_.Now().After(expiry)) {
      failConnect(gen, SignInReason::kExpired);
      return;
    }
  }
}

void Device::failConnect(int64_t gen, SignInReason reason) {
  std::lock_guard l(mu_);
  if (conn_.gen == gen) endConnect(SignIn::kFailed, reason);
}

void Device::finishConnect(int64_t gen, const std::string& deviceId, const std::string& token,
                           const std::string& label) {
  {
    std::lock_guard l(mu_);
    if (conn_.gen != gen) return;
  }
  base::Error err = saveDevice(token, label);
  std::lock_guard l(mu_);
  // saveDevice ran without mu_ held here, so the sign-in may have ended meanwhile; a newer view
  // must not be overwritten.
  if (conn_.gen != gen) return;
  if (err) {
    endConnect(SignIn::kFailed, SignInReason::kSave);
    return;
  }
  endConnect(SignIn::kIdle, SignInReason::kNone);
  o_.Log.Info("this device is connected", {{"device_id", deviceId}});
}

// Call with mu_ held. Raising gen makes a poll that is still running drop its result, even if the
// cancel reaches it late.
void Device::endConnect(SignIn state, SignInReason reason) {
  ++conn_.gen;
  if (conn_.cancel) {
    conn_.cancel();
    conn_.cancel = nullptr;
  }
  conn_.id.clear();
  conn_.failures = 0;
  conn_.view = ConnectView{.State = state, .Reason = reason};
}

void Device::cancelConnect() {
  std::lock_guard l(mu_);
  endConnect(SignIn::kIdle, SignInReason::kNone);
}

void Device::CancelConnect() { cancelConnect(); }

base::Error Device::ReopenConnect() {
  std::unique_lock l(mu_);
  if (!SignInActive(conn_.view.State)) {
    return MakeFault(Code::kNoConnect);
  }
  int64_t gen = conn_.gen;
  std::string link = conn_.view.URL;
  l.unlock();
  base::Error err = o_.Open(link);
  l.lock();
  // The link was opened without the lock; a sign-in ended or replaced meanwhile keeps its own
  // state.
  if (conn_.gen != gen) return {};
  if (err) {
    o_.Log.Warn("could not open the browser for the sign-in", {{"err", err}});
    conn_.view.State = SignIn::kBlocked;
  } else {
    conn_.view.State = SignIn::kWaiting;
  }
  return {};
}

bool Device::Active() {
  std::lock_guard l(mu_);
  return SignInActive(conn_.view.State);
}

ConnectView Device::View() {
  ConnectView v;
  {
    std::lock_guard l(mu_);
    v = conn_.view;
  }
  // The text is built on the copy, after the lock is released, and only for a failed sign-in.
  v.Message.clear();
  if (v.State == SignIn::kFailed) v.Message = reasonMessage(v.Reason);
  return v;
}

}  // namespace qv::device
